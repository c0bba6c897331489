// The chat application: one script, the same for every edition. What an
// edition adds comes from window.APP and from extension objects registered
// through window.Sunmere (see the end of this file).
(function () {
'use strict';

// ---------------------------------------------------------------- page core

const APP = window.APP || {};
const STORE = String(APP.store || 'sunmere');
const KEYK = STORE + '.key';
const LOCAL = ['127.0.0.1', 'localhost', '[::1]', '::1'].includes(location.hostname);
const NAME = String(APP.name || '');
const OPENER = String(APP.opener || NAME);

let chats = [];
let current = null;
let controller = null;
let modelName = NAME;
let nCtx = 8192;
let statusTimer = null;
let lan = { lan: false };
window.__shutDown = false;
window.__restarting = '';

const $ = id => document.getElementById(id);
const esc = s => (s == null ? '' : String(s)).replace(/[&<>"]/g,
  c => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
const sleep = ms => new Promise(r => setTimeout(r, ms));

// localStorage can throw (disabled storage, sandboxed frames): never let it end a flow.
function lsGet(k) { try { return localStorage.getItem(k); } catch (e) { return null; } }
function lsSet(k, v) { try { localStorage.setItem(k, v); } catch (e) { /* best effort */ } }
function lsDel(k) { try { localStorage.removeItem(k); } catch (e) { /* best effort */ } }

// Every engine request but /health goes through here, so the phone-access
// code travels with all of them (the engine refuses even static files without it).
function api(path, options) {
  const o = Object.assign({}, options || {});
  if (!('cache' in o)) o.cache = 'no-store';
  const h = new Headers(o.headers || {});
  const key = lsGet(KEYK);
  if (key) h.set('Authorization', 'Bearer ' + key);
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
  if (agree) agree.addEventListener('click', () => {
    lsSet(STORE + '.terms', new Date().toISOString());
    dlg.classList.remove('show');
    $('input').focus();
  });
  const link = $('termsLink');
  if (link) link.addEventListener('click', e => { e.preventDefault(); dlg.classList.add('show'); });
}

function setStatus(kind, text) {
  $('dot').className = 'dot' + (kind ? ' ' + kind : '');
  $('statusText').textContent = text;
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

async function checkStatus() {
  clearTimeout(statusTimer);
  statusTimer = null;
  try {
    const h = await fetch('/health', { cache: 'no-store' });
    if (!h.ok) return statusFailed();
  } catch (e) {
    return statusFailed();
  }
  try {
    const r = await api('/v1/models');
    if (r.status === 401) return needCode();
    const j = await r.json();
    const m = j && Array.isArray(j.data) && j.data[0];
    if (m) modelName = String((Array.isArray(m.aliases) && m.aliases[0]) || m.id || modelName);
  } catch (e) { /* keep the name we have */ }
  try {
    const r = await api('/props');
    // The real engine answers /v1/models without the code, so /props is
    // where a page without the code finds out.
    if (r.status === 401) return needCode();
    const j = await r.json();
    const g = (j && j.default_generation_settings) || {};
    const n = Number(g.n_ctx != null ? g.n_ctx : g.params && g.params.n_ctx);
    if (n > 0) nCtx = n;
  } catch (e) { /* keep the context size we have */ }
  setOffline(false);
  setStatus('ok', LOCAL ? `${modelName} is ready — running privately on this computer`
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
      return;
    }
  }
  btn.disabled = false;
  setLabel(btn, 'Shut down');
  alert(`${NAME} is still running. If your browser asked to open "${OPENER}", click "Open ${OPENER}". Otherwise use "Stop ${NAME}" in the Start menu.`);
}

function openSide() { $('side').classList.add('open'); $('scrim').classList.add('show'); }
function closeSide() { $('side').classList.remove('open'); $('scrim').classList.remove('show'); }

async function openChat(chat) {
  current = chat || null;
  await ensureDocs(current);
  render();
}

// ---------------------------------------------------------------- chat storage

let db = null;
const docCache = new Map();
const idxCache = new Map();
let persisted;
let warned = false;

function newId() {
  return Date.now().toString(36) + (Math.random().toString(36).slice(2) + '00000').slice(0, 5);
}

function openDB() {
  return new Promise((resolve, reject) => {
    let req;
    try { req = indexedDB.open(STORE + '.db', 1); } catch (e) { reject(e); return; }
    req.onupgradeneeded = () => {
      const d = req.result;
      for (const s of ['chats', 'docs']) if (!d.objectStoreNames.contains(s)) d.createObjectStore(s, { keyPath: 'id' });
    };
    req.onsuccess = () => {
      const d = req.result;
      // Another page wants a newer schema: step aside and run without storage.
      d.onversionchange = () => { d.close(); db = null; };
      resolve(d);
    };
    req.onerror = () => reject(req.error);
  });
}

function tx(store, mode, fn) {
  if (!db) return Promise.resolve(undefined);
  return new Promise((resolve, reject) => {
    let t, result;
    try {
      t = db.transaction(store, mode);
      const r = fn(t.objectStore(store));
      r.onsuccess = () => { result = r.result; };
    } catch (e) { reject(e); return; }
    t.oncomplete = () => resolve(result);
    t.onerror = () => reject(t.error);
    t.onabort = () => reject(t.error || new DOMException('Transaction aborted', 'AbortError'));
  });
}

const dbAll = store => tx(store, 'readonly', s => s.getAll()).then(r => r || []);
const dbGet = (store, id) => tx(store, 'readonly', s => s.get(id)).catch(() => undefined);
const dbDel = (store, id) => tx(store, 'readwrite', s => s.delete(id));
function dbPut(store, value) {
  return tx(store, 'readwrite', s => s.put(value)).catch(e => {
    if (warned) return;
    warned = true;
    alert(`Your browser could not save this chat (${(e && e.name) || 'storage error'}). Try deleting old chats or files, or use Back up chats.`);
  });
}

function stripChat(chat) {
  return Object.assign({}, chat, {
    messages: (chat.messages || []).map(m => { const c = Object.assign({}, m); delete c.streaming; return c; }),
  });
}

function saveChat(chat) {
  if (!chat) return Promise.resolve();
  chat.updated = Date.now();
  return dbPut('chats', stripChat(chat));
}

function setInfo(chat, file) {
  if (!chat.docInfo || typeof chat.docInfo !== 'object') chat.docInfo = {};
  chat.docInfo[file.id] = { name: file.name, chars: file.chars };
}
function docName(chat, id) {
  const i = chat && chat.docInfo && chat.docInfo[id];
  return (i && i.name) || '';
}

async function ensureDocs(chat) {
  const ids = chat ? (chat.docIds || []) : [];
  for (const k of [...docCache.keys()]) if (!ids.includes(k)) docCache.delete(k);
  for (const k of [...idxCache.keys()]) if (!chat || k !== chat.id) idxCache.delete(k);
  for (const id of ids) {
    if (docCache.has(id)) continue;
    const d = await dbGet('docs', id);
    if (d) docCache.set(id, d);
  }
}

const byUpdated = (a, b) => (b.updated || 0) - (a.updated || 0);

// Versions 1.0 to 1.2 kept chats in localStorage; move them once.
async function moveLegacy() {
  const key = STORE + '.chats.v1';
  const raw = lsGet(key);
  if (raw == null) return;
  try {
    const list = JSON.parse(raw);
    if (!Array.isArray(list)) return;
    const now = Date.now();
    const have = new Set(chats.map(c => String(c.id)));
    const moved = [];
    list.forEach((o, i) => {
      if (!o || !o.messages) return;
      const hasId = o.id != null && o.id !== '';
      const id = hasId ? String(o.id) : newId();
      if (have.has(id)) return;
      have.add(id);
      const n = Number(o.id);
      const created = hasId && Number.isFinite(n) ? n : now;
      moved.push({ id, title: o.title || 'Chat', messages: o.messages, docIds: [], docInfo: {}, created, updated: created - i });
    });
    // Without a database the old list stays where it is: removing it would lose those chats.
    if (!db) { chats.push(...moved); return; }
    for (const c of moved) await tx('chats', 'readwrite', s => s.put(c));
    chats.push(...moved);
    lsSet(key + '.moved', raw);
    lsDel(key);
  } catch (e) { /* a corrupt old list stays in place */ }
}

// Version 1.3.0 saved files without docInfo.
async function repairDocInfo() {
  for (const c of chats) {
    const ids = Array.isArray(c.docIds) ? c.docIds : [];
    if (!ids.length || ids.every(id => c.docInfo && c.docInfo[id])) continue;
    for (const id of ids) {
      if (c.docInfo && c.docInfo[id]) continue;
      const d = await dbGet('docs', id);
      if (d) setInfo(c, d);
    }
    c.docIds = ids.filter(id => c.docInfo && c.docInfo[id]);
    await dbPut('chats', stripChat(c));
  }
}

async function loadAll() {
  try { db = await openDB(); } catch (e) { db = null; }
  if (db) {
    try { chats = await dbAll('chats'); } catch (e) { chats = []; }
  }
  await moveLegacy();
  try { await repairDocInfo(); } catch (e) { /* the next start tries again */ }
  keepStorage();
  if (!db) setStatus('', "Chats can't be saved in this browser window (private mode?).");
  for (const c of chats) {
    if (!Array.isArray(c.docIds)) c.docIds = [];
    if (!Array.isArray(c.messages)) c.messages = [];
    c.id = String(c.id);
  }
  chats.sort(byUpdated);
}

async function keepStorage() {
  try {
    const st = navigator.storage;
    if (st && st.persist) persisted = (await st.persisted()) || (await st.persist());
  } catch (e) { /* not offered here */ }
  showStorage();
}

function fmtBytes(n) {
  if (n < 1e6) return Math.max(1, Math.round(n / 1e3)) + ' KB';
  if (n < 1e9) return (n < 1e7 ? (n / 1e6).toFixed(1) : String(Math.round(n / 1e6))) + ' MB';
  return (n / 1e9).toFixed(1) + ' GB';
}

async function showStorage() {
  const el = $('storeInfo');
  try {
    if (!db || !navigator.storage || !navigator.storage.estimate) throw new Error('no estimate');
    const e = await navigator.storage.estimate();
    el.textContent = `Storage used: ${fmtBytes(e.usage || 0)} on this device. `
      + (persisted === true ? 'Kept safe by your browser.' : persisted === false ? 'Use Back up now and then to keep a copy.' : '');
    el.title = 'Chats and files are saved in this browser only. Clearing browsing data (cookies and site data) erases them; Back up chats saves a copy.';
    el.hidden = false;
  } catch (e) {
    el.hidden = true;
  }
}

async function backup() {
  const ids = new Set();
  for (const c of chats) for (const id of c.docIds || []) ids.add(id);
  let docs = [];
  try { docs = (await dbAll('docs')).filter(d => ids.has(d.id)); } catch (e) { docs = []; }
  for (const [id, d] of docCache) if (ids.has(id) && !docs.some(x => x.id === id)) docs.push(d);
  const now = new Date();
  const body = JSON.stringify({ app: NAME, format: 1, saved: now.toISOString(), chats: chats.map(stripChat), docs });
  download(fileSafe(NAME) + ' chats ' + now.toISOString().slice(0, 10) + '.json', body, 'application/json');
}

async function restoreFrom(file) {
  try {
    const j = JSON.parse(await file.text());
    if (!j || typeof j !== 'object' || !Array.isArray(j.chats)) throw new Error('not a backup');
    const files = new Map();
    for (const d of (j.docs == null ? [] : j.docs)) {
      if (!d || d.id == null || d.id === '' || typeof d.text !== 'string') continue;
      const rec = Object.assign({}, d, { id: String(d.id) });
      files.set(rec.id, rec);
      if (!(await dbGet('docs', rec.id))) await dbPut('docs', rec);
    }
    const here = new Set(chats.map(c => String(c.id)));
    let added = 0;
    for (const c of j.chats) {
      if (!c || !c.messages) continue;
      if (!Array.isArray(c.messages)) throw new Error('malformed chat');
      const id = c.id != null && c.id !== '' ? String(c.id) : newId();
      if (here.has(id)) continue;
      here.add(id);
      const info = c.docInfo && typeof c.docInfo === 'object' ? Object.assign({}, c.docInfo) : {};
      const docIds = (Array.isArray(c.docIds) ? c.docIds : []).map(String).filter(x => files.has(x) || info[x]);
      const chat = stripChat(Object.assign({}, c, { id, docIds, docInfo: info }));
      for (const x of docIds) if (files.has(x)) setInfo(chat, files.get(x));
      chats.push(chat);
      await dbPut('chats', chat);
      added++;
    }
    chats.sort(byUpdated);
    render();
    showStorage();
    const extra = j.chats.length - added;
    alert((added === 1 ? 'Restored 1 chat.' : `Restored ${added} chats.`) + (extra > 0 ? ` ${extra} were already here.` : ''));
  } catch (e) {
    alert(`That file isn't a chat backup from ${NAME}.`);
  }
}

// ---------------------------------------------------------------- composer and streaming

const GROUND = "You can't create, attach or send files. When someone asks for a PDF, Word file or other document, write the full content here in the chat, then tell them to click Save as PDF (or Copy) under your answer."
  + ' When asked to gather, list or hand off the questions and answers from this chat, include every one of them in order, keep the user\'s questions word for word, and keep each answer\'s facts and numbers unless asked to shorten.'
  + ' Never leave fill-in placeholders such as [Recipient Name], [Your Name] or [Date]: leave that detail out, or ask for it first.'
  + " Don't add notes about where your information came from unless the user asks or you are quoting their files.";

function promptBudget() {
  const reserve = $('think').checked ? 3072 : 1536;
  return Math.max(2000, Math.floor((nCtx - reserve) * 3.2));
}

// The file block of the system prompt, from a pickContext result.
function filesPrompt(pick) {
  let s = '\n\nThe user added files to this chat. '
    + (pick.full ? 'Their full text is below.'
      : pick.broad ? 'Below are excerpts spread across the files (they are too long to include completely).'
        : 'Below are the parts of the files that best match the question.')
    + " When your answer uses them, name the file (and page, slide or sheet when shown) once. If a question is about the files but they don't contain the answer, say so briefly. If a question isn't about the files, just answer it and don't mention the files. Never comment on whether the files are real, fictional or test documents."
    + (pick.full ? '' : " If the user needs something these excerpts don't cover, suggest a more specific question.")
    + '\n';
  for (const p of pick.parts) {
    s += '\n<<<FILE: ' + p.name + (p.where ? ' — ' + p.where : '') + '>>>\n' + p.text + '\n<<<END FILE>>>\n';
  }
  return s;
}

function buildMessages(chat, ai) {
  const budget = promptBudget();
  let sys = String(APP.system || '') + " Today's date is " + new Date().toDateString() + '.' + '\n\n' + GROUND;
  const sources = [];
  const hist = chat.messages.filter(m => m !== ai && m.content);
  const asks = hist.filter(m => m.role === 'user');
  const last = asks[asks.length - 1];
  if (last) {
    // File passages come from pickContext once attached files are in (it may not exist yet).
    if ((chat.docIds || []).length && typeof pickContext === 'function') {
      const prev = asks[asks.length - 2];
      const pick = pickContext(chat, last.content + (prev ? ' ' + prev.content : ''), Math.floor(budget * 0.62), last.content);
      if (pick && pick.parts && pick.parts.length) {
        sources.push(...(pick.used || []));
        sys += filesPrompt(pick);
      }
    }
    const hooks = exts().filter(x => x && typeof x.context === 'function');
    const allowance = hooks.length ? Math.floor(budget * 0.25 / hooks.length) : 0;
    for (const x of hooks) {
      try {
        const r = x.context(last.content, allowance);
        if (r && typeof r.text === 'string' && r.text) {
          sys += '\n\n' + r.text;
          if (Array.isArray(r.used)) sources.push(...r.used.map(String));
        }
      } catch (e) { /* a broken hook adds nothing */ }
    }
  }
  let room = budget - sys.length;
  const kept = [];
  for (let i = hist.length - 1; i >= 0; i--) {
    let c = String(hist[i].content);
    if (c.length > room) {
      if (kept.length) break;
      c = c.slice(0, Math.max(500, room)) + "\n\n[message shortened to fit the AI's memory]";
    }
    kept.unshift({ role: hist[i].role, content: c });
    room -= c.length;
  }
  return { messages: [{ role: 'system', content: sys }, ...kept], sources };
}

function setBusy(b) {
  const s = $('send');
  s.textContent = b ? 'Stop' : 'Send';
  s.classList.toggle('stop', !!b);
}

function autosize() {
  const inp = $('input');
  inp.style.height = 'auto';
  inp.style.height = Math.min(200, inp.scrollHeight) + 'px';
}

// One server-sent-events line into the answer; gives the number of fragments it carried.
function takeLine(line, ai) {
  if (!line.startsWith('data:')) return 0;
  const payload = line.slice(5).trim();
  if (payload === '[DONE]') return 0;
  let j;
  try { j = JSON.parse(payload); } catch (e) { return 0; }
  const d = j && Array.isArray(j.choices) && j.choices[0] && j.choices[0].delta;
  if (!d) return 0;
  let n = 0;
  if (d.content != null) { n++; if (d.content) ai.content += d.content; }
  if (d.reasoning_content != null) { n++; if (d.reasoning_content) ai.reasoning += d.reasoning_content; }
  return n;
}

// Only the growing answer changes while it streams: when it is the last row
// drawn, its bubble alone is rebuilt (a long chat's full redraw costs far more
// than the 60 ms between redraws); otherwise the whole page is redrawn.
function redrawAnswer(ai) {
  const rows = $('msgs').children;
  const last = rows[rows.length - 1];
  if (last && last.msg === ai) last.replaceChildren(aiBubble(ai));
  else render();
}

// A reader who scrolled up to read stays put while the answer grows.
function redrawKeepingPlace(ai) {
  const log = $('log');
  const near = log.scrollHeight - log.scrollTop - log.clientHeight <= 120;
  const top = log.scrollTop;
  redrawAnswer(ai);
  log.scrollTop = near ? log.scrollHeight : top;
}

function isNetworkError(e) {
  const msg = String((e && e.message) || '');
  if (/failed to fetch|networkerror|load failed/i.test(msg)) return true;
  return !!e && e.name === 'TypeError' && /network|fetch/i.test(msg);
}

async function send(text, title) {
  if (controller) return;
  if (!current) {
    const now = Date.now();
    current = { id: newId(), title: String(title || text).slice(0, 60), messages: [], docIds: [], docInfo: {}, created: now, updated: now };
    chats.unshift(current);
  } else if (/^Files: /.test(current.title || '') && !current.messages.length) {
    current.title = String(title || text).slice(0, 60);
  }
  const chat = current;
  const ai = { role: 'assistant', content: '', reasoning: '', sources: [], streaming: true };
  chat.messages.push({ role: 'user', content: text }, ai);
  chats = [chat, ...chats.filter(c => c !== chat)];
  saveChat(chat);
  render();

  controller = new AbortController();
  setBusy(true);
  const t0 = performance.now();
  let frags = 0;
  try {
    if ((chat.docIds || []).length) await ensureDocs(chat);
    const built = buildMessages(chat, ai);
    ai.sources = built.sources;
    const r = await api('/v1/chat/completions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ stream: true, messages: built.messages, chat_template_kwargs: { enable_thinking: $('think').checked } }),
      signal: controller.signal,
    });
    if (r.status === 401) {
      askForCode();
      throw new Error('Enter the access code to connect.');
    }
    if (!r.ok) {
      let msg = '';
      try { const j = await r.json(); msg = String((j && j.error && j.error.message) || ''); } catch (e) { msg = ''; }
      if (/context|too long|exceed/i.test(msg)) throw new Error("That was too much for the AI's memory. Start a new chat, remove a file, or ask a shorter question.");
      throw new Error(`The AI engine answered with an error (${r.status}).` + (msg ? ' ' + msg : ''));
    }
    const reader = r.body.getReader();
    const dec = new TextDecoder();
    let buf = '';
    let drawn = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      let from = 0, nl;
      while ((nl = buf.indexOf('\n', from)) >= 0) {
        frags += takeLine(buf.slice(from, nl).trim(), ai);
        from = nl + 1;
      }
      buf = buf.slice(from);
      if (current === chat && performance.now() - drawn > 60) {
        drawn = performance.now();
        redrawKeepingPlace(ai);
      }
    }
    const secs = Math.max(0.001, (performance.now() - t0) / 1000);
    ai.stats = `${(frags / secs).toFixed(1)} tokens/sec · ${secs.toFixed(1)}s`;
  } catch (e) {
    if (!(e && e.name === 'AbortError')) {
      const net = isNetworkError(e);
      const warn = net
        ? (LOCAL ? `${NAME} isn't running, so this message wasn't sent. Double-click the ${NAME} icon on your desktop to start it, then try again.`
          : `Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.`)
        : (String((e && e.message) || '') || `Could not reach the local AI. Double-click the ${NAME} icon to start it.`);
      ai.content += (ai.content ? '\n\n' : '') + '⚠️ ' + warn;
      if (net) checkStatus();
    }
  } finally {
    ai.content = ai.content.replace(/^\s+/, '');
    delete ai.streaming;
    controller = null;
    setBusy(false);
    // A chat deleted while its answer streamed must not come back.
    if (chats.includes(chat)) await saveChat(chat);
    render();
  }
}

function initComposer() {
  const form = $('form'), inp = $('input');
  // Browsers restore form controls on reload; thinking starts off on every load.
  $('think').checked = false;
  form.addEventListener('submit', e => {
    e.preventDefault();
    if (controller) { controller.abort(); return; }
    const text = inp.value.trim();
    if (!text) return;
    inp.value = '';
    autosize();
    send(text);
  });
  inp.addEventListener('input', autosize);
  inp.addEventListener('keydown', e => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    if (window.matchMedia && matchMedia('(pointer: coarse)').matches) return;
    e.preventDefault();
    form.requestSubmit();
  });
  $('newBtn').addEventListener('click', () => {
    if (controller) return;
    closeSide();
    openChat(null);
    inp.focus();
  });
}

// ---------------------------------------------------------------- Markdown and message view

function inline(s) {
  return s
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>')
    .replace(/(?<!\*)\*([^*\n]+)\*/g, '<i>$1</i>')
    .replace(/\[([^\]]+)\]\((https?:[^\s)]+)\)/g, '<a href="$2" target="_blank" rel="noopener">$1</a>');
}

const TABLE_SEP = /^\|?\s*:?-/;
function tableHTML(rows) {
  const keep = rows.filter(r => !TABLE_SEP.test(r));
  if (!keep.length) return '';
  const cells = r => {
    let s = r;
    if (s.startsWith('|')) s = s.slice(1);
    if (s.endsWith('|')) s = s.slice(0, -1);
    return s.split('|').map(c => inline(c.trim()));
  };
  const head = '<tr>' + cells(keep[0]).map(c => '<th>' + c + '</th>').join('') + '</tr>';
  const body = keep.slice(1).map(r => '<tr>' + cells(r).map(c => '<td>' + c + '</td>').join('') + '</tr>').join('');
  return '<div class="tbl"><table><thead>' + head + '</thead>' + (body ? '<tbody>' + body + '</tbody>' : '') + '</table></div>';
}

function mdText(seg) {
  let out = '';
  let para = [], list = null, items = [], table = [];
  const closePara = () => { if (para.length) out += '<p>' + para.map(inline).join('<br>') + '</p>'; para = []; };
  const closeList = () => {
    if (list) out += '<' + list + '>' + items.map(x => '<li>' + inline(x) + '</li>').join('') + '</' + list + '>';
    list = null; items = [];
  };
  const closeTable = () => { if (table.length) out += tableHTML(table); table = []; };
  const openList = kind => { if (list !== kind) { closeList(); list = kind; } };
  for (const line of esc(seg).split('\n')) {
    const t = line.trim();
    if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
      closePara(); closeList(); table.push(t); continue;
    }
    closeTable();
    let m;
    if ((m = /^#{1,4}\s+(.*)$/.exec(line))) {
      closePara(); closeList(); out += '<h3>' + inline(m[1].trim()) + '</h3>';
    } else if ((m = /^\s*[-*•]\s+(.*)$/.exec(line))) {
      closePara(); openList('ul'); items.push(m[1]);
    } else if ((m = /^\s*\d+[.)]\s+(.*)$/.exec(line))) {
      closePara(); openList('ol'); items.push(m[1]);
    } else if (!t) {
      closePara(); closeList();
    } else {
      closeList(); para.push(line);
    }
  }
  closePara(); closeList(); closeTable();
  return out;
}

function md(src) {
  const segs = String(src == null ? '' : src).split('```');
  let out = '';
  segs.forEach((s, i) => {
    if (i % 2 === 0) { out += mdText(s); return; }
    let code = s;
    const nl = code.indexOf('\n');
    if (nl >= 0) code = code.slice(nl + 1);
    code = code.replace(/\n$/, '');
    out += '<pre><code>' + esc(code) + '</code></pre>';
  });
  return out;
}

const ICONS = {
  copy: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15V5a2 2 0 0 1 2-2h10"/></svg>',
  pdf: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M7 14h10v7H7z"/></svg>',
  txt: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M4 21h16"/></svg>',
  clip: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9"/></svg>',
};

// Open "Thinking…" sections stay open across the streaming redraws.
const openThoughts = new WeakSet();

function toolButton(icon, text, title, onClick) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'tool';
  b.innerHTML = ICONS[icon] + '<span>' + esc(text) + '</span>';
  if (title) b.title = title;
  b.addEventListener('click', () => onClick(b));
  return b;
}

function aiBubble(m) {
  const b = document.createElement('div');
  b.className = 'bubble ai' + (m.streaming ? ' streaming' : '');
  let h = '';
  if (m.reasoning) {
    h += '<details class="think"' + (openThoughts.has(m) ? ' open' : '') + '><summary>Thinking…</summary><div class="think-body">' + esc(m.reasoning) + '</div></details>';
  }
  if (m.content) h += '<div class="md">' + md(m.content) + '</div>';
  else if (!m.reasoning) h += '<span class="muted wait">…</span>';
  b.innerHTML = h;
  const d = b.querySelector('details.think');
  if (d) d.addEventListener('toggle', () => { if (d.open) openThoughts.add(m); else openThoughts.delete(m); });
  if (m.content) {
    for (const x of exts()) {
      if (!x || typeof x.decorate !== 'function') continue;
      try { x.decorate(b, m); } catch (e) { /* a broken hook leaves the bubble as it is */ }
    }
  }
  if (!m.streaming && Array.isArray(m.sources) && m.sources.length) {
    const u = document.createElement('div');
    u.className = 'used';
    u.innerHTML = 'Used: ' + m.sources.map(s => '<span class="pill">' + esc(s) + '</span>').join(' ');
    b.appendChild(u);
  }
  if (m.content && !m.streaming) {
    const row = document.createElement('div');
    row.className = 'tools';
    row.appendChild(toolButton('copy', 'Copy', '', btn => {
      copyText(m.content);
      setLabel(btn, 'Copied');
      setTimeout(() => setLabel(btn, 'Copy'), 1200);
    }));
    row.appendChild(toolButton('pdf', 'Save as PDF', 'Opens a print window: choose Save as PDF', () => savePDF(m.content)));
    row.appendChild(toolButton('txt', 'Save as text', 'Downloads a .txt file that opens in Notepad', () => saveText(m.content)));
    if (m.stats) {
      const s = document.createElement('span');
      s.className = 'stats';
      s.textContent = m.stats;
      row.appendChild(s);
    }
    b.appendChild(row);
  }
  return b;
}

function emptyView(box) {
  const hasFiles = !!(current && (current.docIds || []).length);
  let h = '<div class="empty">';
  if (APP.icon) h += '<img class="logo" src="' + esc(APP.icon) + '" alt="">';
  h += '<h1>How can I help?</h1>';
  if (APP.tagline) h += '<p class="tagline">' + esc(APP.tagline) + '</p>';
  const chips = Array.isArray(APP.chips) ? APP.chips : [];
  if (chips.length) h += '<div class="chips">' + chips.map((c, i) => '<button type="button" class="chip" data-i="' + i + '">' + esc(c) + '</button>').join('') + '</div>';
  if (!hasFiles) h += '<p class="tip">Tip: click the paperclip or drop a PDF, Word, Excel or text file here to ask questions about it.</p>';
  h += (APP.emptyExtra ? String(APP.emptyExtra) : '') + '</div>';
  box.innerHTML = h;
  tagMail(box);
  for (const b of box.querySelectorAll('.chip')) {
    b.addEventListener('click', () => {
      const t = String(chips[Number(b.dataset.i)]);
      const inp = $('input');
      inp.value = t + (t.endsWith(':') ? ' ' : '');
      inp.focus();
      autosize();
    });
  }
}

function render() {
  renderList();
  renderFiles();
  const box = $('msgs');
  box.innerHTML = '';
  if (!current || !current.messages.length) {
    emptyView(box);
    return;
  }
  const frag = document.createDocumentFragment();
  for (const m of current.messages) {
    const row = document.createElement('div');
    row.msg = m;
    if (m.role === 'user') {
      row.className = 'msg user';
      const b = document.createElement('div');
      b.className = 'bubble user';
      b.textContent = m.content;
      row.appendChild(b);
    } else {
      row.className = 'msg ai';
      row.appendChild(aiBubble(m));
    }
    frag.appendChild(row);
  }
  box.appendChild(frag);
  const log = $('log');
  log.scrollTop = log.scrollHeight;
}

// File chips of the open chat; drawn here once attached files arrive.
function renderFiles() {
  const f = $('files');
  if (f) f.innerHTML = '';
}

async function copyText(s) {
  if (navigator.clipboard && window.isSecureContext) {
    try { await navigator.clipboard.writeText(s); return; } catch (e) { /* fall back below */ }
  }
  const ta = document.createElement('textarea');
  ta.value = s;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.top = '-1000px';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  ta.select();
  try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
  ta.remove();
}

function plainText(content) {
  return String(content == null ? '' : content).split('\n')
    .filter(l => !/^\s*```/.test(l))
    .map(l => {
      l = l.replace(/^#{1,6}\s+/, '')
        .replace(/^\s*[-*]\s+/, '- ')
        .replace(/\*\*|__/g, '')
        .replace(/(?<!\*)\*([^*\n]+)\*/g, '$1')
        .replace(/`([^`]*)`/g, '$1')
        .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '$1 ($2)');
      if (/^\|?\s*:?-{3,}/.test(l)) return '';
      const t = l.trim();
      if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
        return t.slice(1, -1).split('|').map(c => c.trim()).join('   ');
      }
      return l;
    }).join('\n');
}

function titleFor(content, title) {
  const h = /^#{1,4}\s+(.+)$/m.exec(String(content || ''));
  const t = title || (h && h[1].trim()) || (current && current.title) || NAME;
  return fileSafe(String(t).replace(/[*`]/g, ''));
}

function saveText(content, title) {
  const body = plainText(content).replace(/\n{3,}/g, '\n\n').trim()
    + '\n\n' + NAME + ' - ' + new Date().toLocaleDateString() + '\n';
  download(titleFor(content, title) + '.txt', '\ufeff' + body.replace(/\r?\n/g, '\r\n'), 'text/plain');
}

const PRINT_CSS = 'body{font:12pt/1.5 "Segoe UI",Arial,sans-serif;color:#111;margin:0}'
  + 'h3{font-size:14pt;margin:1.2em 0 .4em}p,ul,ol{margin:.5em 0}'
  + 'pre{white-space:pre-wrap;background:#f4f4f4;padding:8px;border-radius:4px}'
  + 'table{border-collapse:collapse;margin:.6em 0}th,td{border:1px solid #bbb;padding:4px 8px;text-align:left}'
  + 'a{color:#111}@page{margin:18mm}.foot{margin-top:2em;font-size:9pt;color:#666}';

function savePDF(content, title) {
  const f = document.createElement('iframe');
  f.setAttribute('aria-hidden', 'true');
  f.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;';
  document.body.appendChild(f);
  const doc = f.contentWindow.document;
  doc.open();
  doc.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + esc(titleFor(content, title)) + '</title><style>' + PRINT_CSS + '</style></head><body>'
    + md(content) + '<div class="foot">' + esc(NAME + ' · ' + new Date().toLocaleDateString()) + '</div></body></html>');
  doc.close();
  setTimeout(() => {
    try { f.contentWindow.focus(); f.contentWindow.print(); } catch (e) { /* printing refused */ }
  }, 250);
  setTimeout(() => f.remove(), 60000);
}

// ---------------------------------------------------------------- chat list

function chatText(c) {
  return (c.title || '') + '\n' + c.messages.map(m => m.content || '').join('\n') + '\n'
    + (c.docIds || []).map(id => docName(c, id)).join('\n');
}

function snippet(text, terms) {
  const low = text.toLowerCase();
  let pos = -1, len = 0;
  for (const t of terms) {
    const i = low.indexOf(t);
    if (i >= 0 && (pos < 0 || i < pos)) { pos = i; len = t.length; }
  }
  if (pos < 0) return '';
  const from = Math.max(0, pos - 12);
  const ex = text.slice(from, pos + len + 50).replace(/\s+/g, ' ');
  // Mark characters first, then escape runs, so highlighting never touches markup.
  const lowEx = ex.toLowerCase();
  const hit = new Uint8Array(ex.length);
  for (const t of terms) {
    for (let i = lowEx.indexOf(t); i >= 0; i = lowEx.indexOf(t, i + 1)) hit.fill(1, i, i + t.length);
  }
  let out = '', i = 0;
  while (i < ex.length) {
    let j = i;
    while (j < ex.length && hit[j] === hit[i]) j++;
    out += hit[i] ? '<mark>' + esc(ex.slice(i, j)) + '</mark>' : esc(ex.slice(i, j));
    i = j;
  }
  return (from > 0 ? '…' : '') + out + '…';
}

function renderList() {
  const box = $('convs');
  const terms = $('search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  let h = '';
  for (const c of chats) {
    let snip = '';
    if (terms.length) {
      const all = chatText(c).toLowerCase();
      if (!terms.every(t => all.includes(t))) continue;
      const said = c.messages.map(m => m.content || '').join('  ');
      snip = snippet(said || chatText(c), terms);
    }
    h += '<div class="conv' + (c === current ? ' active' : '') + '" role="button" tabindex="0" data-id="' + esc(c.id) + '">'
      + '<div class="conv-top">'
      + ((c.docIds || []).length ? '<span class="has-files" title="Has files">' + ICONS.clip + '</span>' : '')
      + '<span class="conv-title">' + esc(c.title || 'New chat') + '</span></div>'
      + (snip ? '<div class="snip">' + snip + '</div>' : '')
      + '</div>';
  }
  box.innerHTML = h || '<div class="none">' + (terms.length ? 'No chats match your search.' : 'Your chats are saved here, on this device.') + '</div>';
}

function initList() {
  const box = $('convs');
  const pick = e => {
    const row = e.target.closest('.conv');
    if (!row || controller) return;
    const chat = chats.find(c => c.id === row.dataset.id);
    if (!chat) return;
    closeSide();
    openChat(chat);
  };
  box.addEventListener('click', pick);
  box.addEventListener('keydown', e => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pick(e); } });
  $('search').addEventListener('input', renderList);
  $('backupBtn').addEventListener('click', backup);
  $('restoreBtn').addEventListener('click', () => $('restoreFile').click());
  $('restoreFile').addEventListener('change', e => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) restoreFrom(f);
  });
}

// ---------------------------------------------------------------- access code and phone panel

const KEY_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';

function randomKey(n) {
  const len = n || 20;
  const bytes = crypto.getRandomValues(new Uint8Array(len));
  let s = '';
  for (const b of bytes) s += KEY_ALPHABET[b % KEY_ALPHABET.length];
  return s;
}

function takeFragmentKey() {
  const m = /k=([A-Za-z0-9]{8,64})/.exec(location.hash);
  if (!m) return;
  lsSet(KEYK, m[1]);
  history.replaceState(null, '', location.pathname);
}

function askForCode() {
  const dlg = $('codeModal');
  if (dlg.classList.contains('show')) return;
  dlg.classList.add('show');
  $('codeInput').focus();
}

function submitCode() {
  const v = $('codeInput').value.trim();
  if (!v) return;
  lsSet(KEYK, v);
  $('codeModal').classList.remove('show');
  checkStatus();
}

async function refreshLan() {
  try {
    const r = await api('lan.json');
    if (r.ok) {
      const j = await r.json();
      if (j && typeof j === 'object') lan = j;
    }
  } catch (e) { /* keep the last known state */ }
  const b = $('phoneBtn');
  b.classList.toggle('on', !!lan.lan);
  b.title = lan.lan ? 'Phone access is on — click for the QR code' : 'Use this AI from your phone or another computer on your Wi-Fi';
}

function lanPort() { return lan.port || location.port || 80; }

function phoneURL() {
  const ips = Array.isArray(lan.ips) ? lan.ips : [];
  return ips.length ? 'http://' + ips[0] + ':' + lanPort() + '/' : '';
}

function qrSVG(text) {
  try {
    const q = window.qrcode(0, 'M');
    q.addData(text);
    q.make();
    return q.createSvgTag({ cellSize: 4, margin: 2, scalable: true });
  } catch (e) {
    return '';
  }
}

const B = s => '<b>' + esc(s) + '</b>';

function renderPhone(state) {
  const body = $('phoneBody');
  let h;
  if (state === 'wait-on' || state === 'wait-off') {
    h = '<p class="wait-line"><span class="spin" aria-hidden="true"></span>' + (state === 'wait-on' ? 'Turning on' : 'Turning off') + ' phone access… this takes about 10–30 seconds.</p>'
      + '<div class="warn">If your browser asks to open ' + B(OPENER) + ', click ' + B('Open ' + OPENER) + " (it doesn't reinstall anything)."
      + (state === 'wait-on' ? ' If Windows asks whether to allow ' + B('llama-server') + ' on networks, tick ' + B('Private networks') + ' and click ' + B('Allow') + '.' : '')
      + '</div>';
    body.innerHTML = h;
    return;
  }
  if (!lan.lan) {
    h = '<p>Chat with ' + esc(NAME) + ' from your phone, tablet or another computer on the ' + B('same Wi-Fi') + '. The AI still runs on this computer, and nothing goes over the internet.</p>'
      + "<ul class=\"points\"><li>You'll get a QR code to scan with your phone's camera.</li><li>A private access code keeps other people on the Wi-Fi out.</li><li>Use it on your home or office Wi-Fi, not public Wi-Fi.</li></ul>"
      + '<div class="row"><button type="button" class="ok" id="lanOn">Turn on phone access</button></div>';
    body.innerHTML = h;
    $('lanOn').addEventListener('click', turnOn);
    return;
  }
  const url = phoneURL();
  if (!url) {
    body.innerHTML = "<p>Phone access is on, but this computer doesn't seem to be connected to a Wi-Fi or wired network. Connect to your Wi-Fi and reopen this panel.</p>"
      + '<div class="row"><button type="button" class="ghost" id="lanOff">Turn off phone access</button></div>';
    $('lanOff').addEventListener('click', turnOff);
    return;
  }
  const key = lsGet(KEYK) || '';
  const others = (lan.ips || []).slice(1).map(ip => 'http://' + ip + ':' + lanPort() + '/');
  h = '<div class="qr-row"><div class="qr">' + qrSVG(url + '#k=' + key) + '</div>'
    + '<div class="steps"><div><b>1.</b> Connect your phone to the same Wi-Fi.</div><div><b>2.</b> Open the camera and point it at the code.</div><div><b>3.</b> Tap the link that appears.</div></div></div>'
    + "<p>Or type this address in the phone's browser:</p>"
    + '<div class="url">' + esc(url) + '</div>'
    + '<p>Access code: <span class="pin">' + esc(key) + '</span></p>'
    + (others.length ? '<p class="more">If that doesn\'t load, try: ' + others.map(esc).join(', ') + '</p>' : '')
    + "<div class=\"warn\">Not loading on the phone? Check it's on the same Wi-Fi (not mobile data), and that Windows allowed " + B('llama-server') + ' on Private networks. ' + esc(NAME) + ' has to stay running on this computer.</div>'
    + '<div class="row"><button type="button" class="ghost" id="lanOff">Turn off phone access</button></div>';
  body.innerHTML = h;
  $('lanOff').addEventListener('click', turnOff);
}

async function waitLan(want) {
  window.__restarting = want ? 'Restarting with phone access…' : 'Restarting without phone access…';
  for (let i = 0; i < 90; i++) {
    await sleep(1000);
    try {
      const r = await api('lan.json');
      if (!r.ok) continue;
      const j = await r.json();
      const h = await fetch('/health', { cache: 'no-store' });
      if (j && j.lan === want && h.ok) {
        lan = j;
        window.__restarting = '';
        checkStatus();
        return true;
      }
    } catch (e) { /* try again */ }
  }
  window.__restarting = '';
  checkStatus();
  return false;
}

async function turnOn() {
  if (controller) { alert('Please wait for the current answer to finish.'); return; }
  const code = randomKey();
  lsSet(KEYK, code);
  renderPhone('wait-on');
  location.href = APP.scheme + ':lan-on-' + code;
  if (await waitLan(true)) {
    refreshLan();
    renderPhone();
    return;
  }
  $('phoneBody').innerHTML = "<p>Phone access didn't turn on. If your browser asked to open " + B(OPENER) + ', click ' + B('Open ' + OPENER) + ' and try again.</p>'
    + '<div class="row"><button type="button" class="ok" id="lanOn">Try again</button></div>';
  $('lanOn').addEventListener('click', turnOn);
}

async function turnOff() {
  if (controller) { alert('Please wait for the current answer to finish.'); return; }
  renderPhone('wait-off');
  location.href = APP.scheme + ':lan-off';
  const ok = await waitLan(false);
  refreshLan();
  if (ok) { renderPhone(); return; }
  $('phoneBody').innerHTML = "<p>Couldn't turn it off. If your browser asked to open " + B(OPENER) + ', click ' + B('Open ' + OPENER) + ', or use ' + B('Shut down') + '.</p>';
}

function initPhone() {
  $('phoneBtn').addEventListener('click', async () => {
    await refreshLan();
    renderPhone();
    $('phone').classList.add('show');
  });
  $('phoneClose').addEventListener('click', () => $('phone').classList.remove('show'));
  $('codeOk').addEventListener('click', submitCode);
  $('codeInput').addEventListener('keydown', e => { if (e.key === 'Enter') { e.preventDefault(); submitCode(); } });
}

// ---------------------------------------------------------------- extension interface

const EXTS = [];
let started = null;
function exts() {
  const list = EXTS.slice();
  const slot = window.SunmereExt;
  if (slot && !list.includes(slot)) list.push(slot);
  return list;
}

function publish() {
  window.Sunmere = {
    api,
    esc,
    md,
    render,
    autosize,
    savePDF,
    saveText,
    extend(ext) { if (ext && !EXTS.includes(ext)) EXTS.push(ext); },
    addon(id) { return (Array.isArray(APP.addons) ? APP.addons : []).find(a => a && a.id === id) || null; },
    send(text, title) {
      if (controller) return false;
      send(text, title);
      return true;
    },
    busy: () => !!controller,
    closeSide,
  };
  // Inspection handle for the page's own tests and benchmarks; nothing on the page uses it.
  Object.defineProperty(window, '__page', {
    value: Object.freeze({
      buildMessages, md, inline, plainText, titleFor, fileSafe, fmtBytes, esc, newId, randomKey, phoneURL,
      render, redrawAnswer, openChat, send, dbPut, snippet, checkStatus, setOffline,
      whenStarted: () => started,
      state: () => ({ chats, current, busy: !!controller, modelName, nCtx, lan, db: !!db, persisted }),
    }),
  });
}

// ---------------------------------------------------------------- start

versionBadge();
takeFragmentKey();
initTerms();
initList();
$('menuBtn').addEventListener('click', () => ($('side').classList.contains('open') ? closeSide() : openSide()));
$('scrim').addEventListener('click', closeSide);
initComposer();
initPhone();
$('powerBtn').addEventListener('click', shutDown);
if (!LOCAL) {
  $('powerBtn').hidden = true;
  $('phoneBtn').hidden = true;
}
publish();

started = (async () => {
  await loadAll();
  await openChat(chats[0] || null);
  checkStatus();
  showStorage();
})();
})();
