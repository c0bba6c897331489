// Page core: configuration, state, the helpers every file uses ($, esc, api …),
// version badge, terms, engine status, shut-down, side drawer.
const APP = window.APP || {};
const STORE = String(APP.store || 'sunmere');
const KEYK = STORE + '.key';
const LOCAL = ['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
const NAME = String(APP.name || '');
const OPENER = String(APP.opener || NAME);

let chats = [];
let current = null;
let chosen = false;   // the user opened a chat (or a new one) before the start could
let controller = null;
let modelName = NAME;
let nCtx = 8192;
let statusTimer = null;
let lan = { lan: false };
window.__shutDown = false;
window.__restarting = '';

const $ = id => document.getElementById(id);
// Four plain passes beat one pass with a function call per character, and text
// without any of the four is returned as it is.
const ESC_ANY = /[&<>"]/;
const esc = s => {
  s = s == null ? '' : String(s);
  return ESC_ANY.test(s) ? s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;') : s;
};
const sleep = ms => new Promise(r => setTimeout(r, ms));

// localStorage can throw (disabled storage, sandboxed frames): never let it end a flow.
function lsGet(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function lsSet(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* best effort */ } }
function lsDel(k) { try { localStorage.removeItem(k); } catch (e) { /* best effort */ } }

// An access code is letters and digits only; anything else cannot travel in a
// header and would break every request.
const KEY_RE = /^[A-Za-z0-9]{8,64}$/;
const usableKey = k => typeof k === 'string' && KEY_RE.test(k);

// Every engine request but /health goes through here, so the phone-access
// code travels with all of them (the engine refuses even static files without it).
// A stored code that cannot be used counts as none: the engine's 401 then asks again.
function api(path, options) {
  const o = Object.assign({}, options || {});
  if (!('cache' in o)) o.cache = 'no-store';
  const h = new Headers(o.headers || {});
  const key = lsGet(KEYK);
  if (usableKey(key)) h.set('Authorization', 'Bearer ' + key);
  o.headers = h;
  return fetch(path, o);
}

function download(name, text, type) {
  const url = URL.createObjectURL(new Blob([text], { type: type + ';charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { a.remove(); URL.revokeObjectURL(url); }, 1000);
}

function fileSafe(s) {
  return String(s == null ? '' : s).replace(/[\\/:*?"<>|\r\n]+/g, ' ').trim().slice(0, 60) || 'chat';
}

function versionBadge() {
  const v = String(APP.version == null ? '' : APP.version).trim();
  if (!v) return;
  const brand = document.querySelector('.brand b');
  if (brand && !brand.querySelector('.ver')) {
    const b = document.createElement('span');
    b.className = 'ver';
    b.textContent = 'v' + v;
    b.title = NAME + ' version ' + v;
    brand.append(' ', b);
  }
  const foot = document.querySelector('footer');
  if (foot && !foot.querySelector('.ver-f')) {
    const f = document.createElement('span');
    f.className = 'ver-f';
    f.textContent = 'Version ' + v;
    foot.append(' · ', f);
  }
  tagMail(document);
}

// Mail subjects carry the version, so a question says which build it is about.
function tagMail(root) {
  const v = String(APP.version == null ? '' : APP.version).trim();
  if (!v) return;
  for (const a of root.querySelectorAll('a[href^="mailto:"]')) {
    if (a.dataset.ver) continue;
    a.dataset.ver = '1';
    const href = a.getAttribute('href');
    const q = href.indexOf('?');
    if (q < 0) continue;
    const params = href.slice(q + 1).split('&');
    const i = params.findIndex(p => /^subject=/i.test(p));
    if (i < 0) continue;
    params[i] += encodeURIComponent(' (v' + v + ')');
    a.setAttribute('href', href.slice(0, q + 1) + params.join('&'));
  }
}

function initTerms() {
  const dlg = $('terms');
  if (!dlg) return;
  if (!lsGet(STORE + '.terms')) dlg.classList.add('show');
  const agree = $('agree');
  if (agree && dlg.classList.contains('show')) agree.focus();
  if (agree) agree.addEventListener('click', () => {
    lsSet(STORE + '.terms', new Date().toISOString());
    dlg.classList.remove('show');
    $('input').focus();
  });
  const link = $('termsLink');
  if (link) link.addEventListener('click', e => { e.preventDefault(); dlg.classList.add('show'); if (agree) agree.focus(); });
}

function setStatus(kind, text) {
  $('dot').className = 'dot' + (kind ? ' ' + kind : '');
  // The status line is a live region: unchanged text is not written again, so it is not said again.
  if ($('statusText').textContent !== text) $('statusText').textContent = text;
  $('statusText').title = text;
}

let keptPlaceholder = null;
function setOffline(off) {
  const inp = $('input'), btn = $('send');
  if (off) {
    if (controller) return;
    if (!inp.disabled) keptPlaceholder = inp.placeholder;
    inp.disabled = true;
    btn.disabled = true;
    inp.placeholder = LOCAL ? 'Not running. Double-click the desktop icon to start it again.'
      : "Can't reach the computer. Check that it's on and on the same Wi-Fi.";
  } else if (inp.disabled) {
    inp.disabled = false;
    btn.disabled = false;
    inp.placeholder = keptPlaceholder == null ? 'Ask anything…' : keptPlaceholder;
  }
}

function needCode() {
  setStatus('bad', 'Enter the access code to connect.');
  askForCode();
}

function statusFailed() {
  if (window.__shutDown) return;
  if (window.__restarting) {
    setStatus('', window.__restarting);
  } else {
    setStatus('bad', LOCAL ? `${NAME} isn't running. Double-click the ${NAME} icon on your desktop.`
      : `Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.`);
    setOffline(true);
  }
  clearTimeout(statusTimer);
  statusTimer = setTimeout(checkStatus, 3000);
}

// An answer's status and JSON body, read once (null JSON when the body isn't JSON).
const readStatus = p => p.then(r => r.json().then(json => ({ status: r.status, json }), () => ({ status: r.status, json: null })));

async function checkStatus() {
  // Shut down is final for this page: nothing brings it back but a reload.
  if (window.__shutDown) return;
  clearTimeout(statusTimer);
  statusTimer = null;
  // The first check takes the answers asked for as the page began (early.js).
  const early = window.__early;
  window.__early = null;
  try {
    const up = early ? await early.health : (await fetch('/health', { cache: 'no-store' })).ok;
    if (!up) return statusFailed();
  } catch (e) {
    return statusFailed();
  }
  // The model's name and the context size are asked together: neither waits for the other.
  const asked = early ? [early.models, early.props] : [readStatus(api('/v1/models')), readStatus(api('/props'))];
  const [models, props] = await Promise.all(asked.map(p => p.catch(() => null)));
  // The real engine answers /v1/models without the code, so /props is
  // where a page without the code finds out.
  if ((models && models.status === 401) || (props && props.status === 401)) return needCode();
  try {
    const j = models && models.json;
    const m = j && Array.isArray(j.data) && j.data[0];
    if (m) modelName = String((Array.isArray(m.aliases) && m.aliases[0]) || m.id || modelName);
  } catch (e) { /* keep the name we have */ }
  try {
    const j = props && props.json;
    const g = (j && j.default_generation_settings) || {};
    const n = Number(g.n_ctx != null ? g.n_ctx : g.params && g.params.n_ctx);
    if (n > 0) nCtx = n;
  } catch (e) { /* keep the context size we have */ }
  setOffline(false);
  // A page that can no longer save keeps saying so.
  if (dbNote) setStatus('bad', dbNote);
  else setStatus('ok', LOCAL ? `${modelName} is ready — running privately on this computer`
    : `${modelName} is ready — running on your computer, over your Wi-Fi`);
  if (LOCAL) refreshLan();
}

function setLabel(btn, text) {
  const s = btn.querySelector('span');
  if (s) s.textContent = text; else btn.textContent = text;
}

async function shutDown() {
  const ask = [
    `Shut down ${NAME} and free this computer's memory?`,
    '',
    `Next, your browser will ask: Open "${OPENER}"?`,
    `Click the "Open ${OPENER}" button (not Cancel). It only shuts ${NAME} down; it doesn't reinstall anything.`,
    'Tick "Always allow" to skip that question next time.',
  ].join('\n');
  if (!confirm(ask)) return;
  const btn = $('powerBtn');
  btn.disabled = true;
  setLabel(btn, 'Shutting down…');
  location.href = APP.scheme + ':now';
  for (let i = 0; i < 40; i++) {
    await sleep(1000);
    let up = false;
    try { up = (await fetch('/health', { cache: 'no-store' })).ok; } catch (e) { up = false; }
    if (!up) {
      window.__shutDown = true;
      clearTimeout(statusTimer);
      statusTimer = null;
      setStatus('bad', `${NAME} is shut down and its memory is freed. To use it again, double-click the ${NAME} icon on your desktop.`);
      setOffline(true);
      btn.classList.add('off');
      setLabel(btn, 'Stopped');
      btn.title = `${NAME} is shut down. Double-click the desktop icon to start it again.`;
      btn.disabled = true;
      // Switching phone access would start the engine again.
      $('phoneBtn').disabled = true;
      return;
    }
  }
  btn.disabled = false;
  setLabel(btn, 'Shut down');
  alert(`${NAME} is still running. If your browser asked to open "${OPENER}", click "Open ${OPENER}". Otherwise use "Stop ${NAME}" in the Start menu.`);
}

// A dialog the user may leave at any time: its Close button or Escape hides it, and focus
// goes back to what opened it. Returns the function that shows it.
function leavableDialog(id, closeId) {
  const dlg = $(id);
  let back = null;
  const hide = () => {
    dlg.classList.remove('show');
    if (back && document.contains(back)) back.focus();
    back = null;
  };
  $(closeId).addEventListener('click', hide);
  document.addEventListener('keydown', e => {
    if (e.key !== 'Escape' || !dlg.classList.contains('show')) return;
    e.preventDefault();
    e.stopImmediatePropagation();  // one Escape closes one thing, not the reader behind it too
    hide();
  });
  return () => {
    if (!dlg.classList.contains('show')) back = document.activeElement;
    dlg.classList.add('show');
    $(closeId).focus();
  };
}

function openSide() { $('side').classList.add('open'); $('scrim').classList.add('show'); }
function closeSide() { $('side').classList.remove('open'); $('scrim').classList.remove('show'); }

async function openChat(chat) {
  current = chat || null;
  await ensureDocs(current);
  render();
}
