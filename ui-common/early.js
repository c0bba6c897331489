// Runs first, in the page's head: the engine's status is asked before the rest of the page
// is parsed, and the answers are read as they come. The chat's first status check then finds
// them waiting instead of asking after the page's layout and scripts (core.js, checkStatus).
// A phone opened from the QR code carries its code in the address: that first check asks itself.
(function () {
  'use strict';
  window.__early = null;
  try {
    if (/k=/.test(location.hash)) return;
    const store = String((window.APP && window.APP.store) || 'sunmere');
    let key = null;
    try { key = localStorage.getItem(store + '.key'); } catch (e) { key = null; }
    // The same rule as the chat's requests: a code that can't travel in a header isn't sent.
    const headers = /^[A-Za-z0-9]{8,64}$/.test(key || '') ? { Authorization: 'Bearer ' + key } : {};
    const read = (path) => fetch(path, { cache: 'no-store', headers }).then((r) =>
      r.json().then((json) => ({ status: r.status, json }), () => ({ status: r.status, json: null })));
    const early = {
      health: fetch('/health', { cache: 'no-store' }).then((r) => r.ok),
      models: read('/v1/models'),
      props: read('/props'),
    };
    // Nobody may be waiting yet: a failure is read by the status check, not reported here.
    for (const k in early) early[k].catch(() => {});
    window.__early = early;
  } catch (e) {
    window.__early = null;
  }
})();
