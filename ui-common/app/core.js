// Page core: configuration, state, the helpers every file uses ($, esc, api …),
// version badge, terms, the status line, side drawer. Imports nothing: every
// file may use it as it loads.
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
let lan = { lan: false };
// The files that change these do it here: a module can't assign a name it imports.
const setChats = (v) => { chats = v; };
const setCurrent = (v) => { current = v; };
const setChosen = (v) => { chosen = v; };
const setController = (v) => { controller = v; };
const setLan = (v) => { lan = v; };
// The engine's life as this page knows it: shut down from here (final for the page), or
// restarting for phone access (the status line says so meanwhile).
const engine = { shutDown: false, restarting: '' };

// Calls from a lower file up to a higher one, set by the higher file (start.js wires
// render): a file never imports one above it.
const up = {
  render() {},          // the whole page drawn again (start.js)
  checkStatus() {},     // the engine's status asked again (status.js)
  loseLive() {},        // another tab has the page (live.js)
  answerEnded() {},     // a streaming answer stopped and saved (compose.js)
  readAgain() {},       // what the database holds, read again after "Use here" (storage.js)
  redrawKeepingPlace() {},  // the growing answer drawn again (messages.js)
};
// The page drawn again: the chat list, the files' chips, the mode, the memory meter and the
// open chat's messages.
function render() { up.render(); }

const $ = id => document.getElementById(id);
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

function setLabel(btn, text) {
  const s = btn.querySelector('span');
  if (s) s.textContent = text; else btn.textContent = text;
}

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

function newId() {
  return Date.now().toString(36) + (Math.random().toString(36).slice(2) + '00000').slice(0, 5);
}

function autosize() {
  const inp = $('input');
  inp.style.height = 'auto';
  inp.style.height = Math.min(200, inp.scrollHeight) + 'px';
}

export {
  $, APP, KEYK, LOCAL, NAME, OPENER, STORE, api, autosize, chats, chosen, closeSide, controller,
  current, download, engine, fileSafe, initTerms, lan, leavableDialog, lsDel, lsGet, lsSet, newId,
  openSide, render, setChats, setChosen, setController, setCurrent, setLabel, setLan, setOffline,
  setStatus, sleep, tagMail, up, usableKey, versionBadge,
};
