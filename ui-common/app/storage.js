// Chat storage: the IndexedDB database, legacy moves, storage figures, backup and restore.
// Uses the page core.
let db = null;
const docCache = new Map();
const idxCache = new Map();
let persisted;
let warned = false;

function newId() {
  return Date.now().toString(36) + (Math.random().toString(36).slice(2) + '00000').slice(0, 5);
}

// Set when the database can no longer be used by this page: what the status line says instead
// of "is ready", and what every save that fails for it says.
let dbNote = '';
const DB_LOST = 'This page was updated in another tab: reload it to keep saving.';
const DB_BLOCKED = "This page was updated, but an older copy of it is still open in another tab: close that tab, then reload this one to keep saving.";
const BLOCKED_WAIT = 10000;

function dbGone(text) {
  db = null;
  dbNote = text;
  setStatus('bad', text);
}

function openDB() {
  return new Promise((resolve, reject) => {
    let req, gaveUp = false, timer = null;
    try { req = indexedDB.open(STORE + '.db', 3); } catch (e) { reject(e); return; }
    req.onupgradeneeded = () => {
      const d = req.result;
      // Version 2 adds the notes, version 3 the live tab's lease; the stores already there are left as they are.
      for (const s of ['chats', 'docs', 'notes', LEASE]) if (!d.objectStoreNames.contains(s)) d.createObjectStore(s, { keyPath: 'id' });
    };
    // Another tab holds the old version open: say so, and after a while go on without saving
    // rather than leave the page waiting for that tab.
    req.onblocked = () => {
      dbNote = DB_BLOCKED;
      setStatus('bad', DB_BLOCKED);
      clearTimeout(timer);
      timer = setTimeout(() => { gaveUp = true; dbGone(DB_BLOCKED); reject(new Error('blocked')); }, BLOCKED_WAIT);
    };
    req.onsuccess = () => {
      clearTimeout(timer);
      const d = req.result;
      // Too late: the page already runs without it, and said so.
      if (gaveUp) { d.close(); return; }
      // The older tab let go in time: the status line goes back to the engine's.
      if (dbNote === DB_BLOCKED) { dbNote = ''; setTimeout(checkStatus, 0); }
      // Another page wants a newer schema: step aside, and every later save says so.
      d.onversionchange = () => { d.close(); if (db === d) dbGone(DB_LOST); };
      resolve(d);
    };
    req.onerror = () => { clearTimeout(timer); reject(req.error); };
  });
}

// Writes go through writeTx (live.js), which checks in the same transaction that this tab
// is the live one.
function tx(store, mode, fn) {
  if (mode === 'readwrite') {
    return writeTx([store], t => {
      let result;
      const r = fn(t.objectStore(store));
      r.onsuccess = () => { result = r.result; };
      return () => result;
    });
  }
  if (!db) return dbNote ? Promise.reject(new DOMException(dbNote, 'InvalidStateError')) : Promise.resolve(undefined);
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
let lostWarned = false;
function dbPut(store, value) {
  return tx(store, 'readwrite', s => s.put(value)).catch(e => {
    // Another tab has the page, and this one says so over the whole page.
    if (isNotLive(e)) return;
    if (dbNote) {
      if (!lostWarned) { lostWarned = true; alert(dbNote); }
      return;
    }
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
  // Before the stored chats are read the database may not be open yet: the save waits.
  if (!chatsLoaded) return chatsRead().then(() => dbPut('chats', stripChat(chat)));
  return dbPut('chats', stripChat(chat));
}

// Resolves once the stored chats are read (the start sequence, `started`). Whatever writes
// chats or reads them all (a question, dropped files, backup, restore) waits for it.
function chatsRead() {
  if (chatsLoaded) return Promise.resolve();
  return Promise.resolve(started).then(() => {}, () => {});
}

// chatsRead, or an AbortError when the signal (Stop) comes first.
function untilRead(signal) {
  if (chatsLoaded) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const stop = () => reject(new DOMException('Stopped', 'AbortError'));
    if (signal.aborted) { stop(); return; }
    signal.addEventListener('abort', stop, { once: true });
    chatsRead().then(resolve);
  });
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

// A chat as the page uses it, whatever an older version stored.
function tidyChat(c) {
  if (!Array.isArray(c.docIds)) c.docIds = [];
  if (!Array.isArray(c.messages)) c.messages = [];
  c.id = String(c.id);
  return c;
}

async function loadAll() {
  try { db = await openDB(); } catch (e) { db = null; }
  // The tab that had the page hands it over before anything is read.
  try { await claimLive(); } catch (e) { live = true; }
  let read = [];
  if (db) {
    try { read = await dbAll('chats'); } catch (e) { read = []; }
  }
  // A chat made while these were read (a question asked, files dropped) is kept as it is in
  // memory: it may be streaming, and it is newer than any copy of it the database holds.
  const made = new Set(chats.map(c => String(c.id)));
  chats = chats.concat(read.filter(c => c && !made.has(String(c.id))));
  await moveLegacy();
  try { await repairDocInfo(); } catch (e) { /* the next start tries again */ }
  await loadNotes();
  keepStorage();
  if (!db && !dbNote) setStatus('', "Chats can't be saved in this browser window (private mode?).");
  chats.forEach(tidyChat);
  chats.sort(byUpdated);
  chatsLoaded = true;
}

// What the database holds now, once this tab has the page again ("Use here").
async function readAgain() {
  const open = current && current.id;
  let read = [];
  try { read = await dbAll('chats'); } catch (e) { read = []; }
  chats = read.filter(c => c && c.id != null).map(tidyChat).sort(byUpdated);
  await loadNotes();
  docCache.clear();
  idxCache.clear();
  listDrawn = null;
  await openChat(chats.find(c => c.id === open) || null);
  showStorage();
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

// Every record of the stores, read in one transaction: the backup is what the database
// holds at one moment, not this tab's copy.
function readStores(names) {
  return new Promise((resolve, reject) => {
    const out = {};
    let t;
    try {
      t = db.transaction(names, 'readonly');
      for (const n of names) { const r = t.objectStore(n).getAll(); r.onsuccess = () => { out[n] = r.result || []; }; }
    } catch (e) { reject(e); return; }
    t.oncomplete = () => resolve(out);
    t.onabort = () => reject(t.error || new DOMException('Transaction aborted', 'AbortError'));
  });
}

async function backup() {
  if (away) return;
  await chatsRead();
  // Saves already started are read with the rest; a write this tab can't make is no backup's.
  await Promise.all([...writes].map(p => p.catch(() => {})));
  let list = chats, noteList = notes, docs = [], failed = null;
  if (db) {
    try {
      const got = await readStores(['chats', 'notes']);
      list = got.chats.filter(c => c && c.id != null).map(tidyChat).sort(byUpdated);
      noteList = got.notes.filter(goodNote);
    } catch (e) {
      alert(`Your browser could not read your chats (${(e && e.name) || 'storage error'}), so no backup was made.`);
      return;
    }
  }
  const ids = new Set();
  for (const c of list) for (const id of c.docIds || []) ids.add(id);
  try { docs = (await dbAll('docs')).filter(d => ids.has(d.id)); } catch (e) { docs = []; failed = e; }
  for (const [id, d] of docCache) if (ids.has(id) && !docs.some(x => x.id === id)) docs.push(d);
  const now = new Date();
  // Plans and memory verses go in lists of their own: a page from before them restores the rest and skips them.
  const body = JSON.stringify({ app: NAME, format: 1, saved: now.toISOString(), chats: list.map(stripChat), docs,
    notes: noteList.filter(n => !isPlan(n) && !isMemory(n)), plans: noteList.filter(isPlan), memory: noteList.filter(isMemory), settings: askingSettings() });
  download(fileSafe(NAME) + ' chats ' + now.toISOString().slice(0, 10) + '.json', body, 'application/json');
  // The chats are still worth having, but the user must know the file texts are missing.
  if (failed && docs.length < ids.size) {
    alert(`The backup holds your chats but not the text of their files: your browser could not read them (${(failed && failed.name) || 'storage error'}).`);
  }
}

// A message as the backup writes it; anything else would break drawing the chat.
function goodMessage(m) {
  return !!m && typeof m === 'object' && !Array.isArray(m) && (m.role === 'user' || m.role === 'assistant')
    && typeof m.content === 'string'
    && (m.reasoning == null || typeof m.reasoning === 'string')
    && (m.sources == null || Array.isArray(m.sources))
    && (m.stats == null || typeof m.stats === 'string')
    && (m.context == null || typeof m.context === 'string')
    && (m.sent == null || goodSent(m.sent))
    && goodVersions(m);
}

// What a question was sent with, by reference (compose.js).
function goodSent(s) {
  return !!s && typeof s === 'object' && !Array.isArray(s)
    && (s.files == null || ['full', 'broad', 'best'].includes(s.files))
    && (s.at == null || (Array.isArray(s.at) && s.at.every(p => Array.isArray(p) && p.length === 2
      && typeof p[0] === 'string' && Number.isInteger(p[1]) && p[1] >= -1)))
    && (s.ext == null || (Array.isArray(s.ext) && s.ext.every(goodExtEntry)));
}
// An extension's text, or what it makes the text from: { x: its name, keep } (the
// extension checks keep itself when it makes the text).
const goodExtEntry = e => typeof e === 'string' || (!!e && typeof e === 'object' && !Array.isArray(e)
  && typeof e.x === 'string' && !!e.x && e.keep !== undefined && Object.keys(e).length === 2);

// Other versions of a message: the same role, each with the thread that followed it.
function goodVersions(m) {
  if (m.versions == null) return true;
  return Array.isArray(m.versions) && m.versions.every(v => goodMessage(v) && v.role === m.role
    && (v.after == null || (Array.isArray(v.after) && v.after.every(goodMessage))))
    && (m.shown == null || (Number.isInteger(m.shown) && m.shown >= 0 && m.shown <= m.versions.length));
}

// Restore writes all of it in one transaction, or nothing. What the database already holds
// is read in that same transaction and never overwritten. Gives what was added.
function putAll(docs, list, noteList) {
  const added = { chats: [], notes: [] };
  if (!db) {
    if (dbNote) return Promise.reject(new DOMException(dbNote, 'InvalidStateError'));
    const have = new Set(chats.map(c => c.id)), haveNotes = new Set(notes.map(n => n.id));
    return Promise.resolve({ chats: list.filter(c => !have.has(c.id)), notes: noteList.filter(n => !haveNotes.has(n.id)) });
  }
  return writeTx(['docs', 'chats', 'notes'], (t, fail) => {
    const put = (name, recs, into) => {
      const s = t.objectStore(name);
      const r = s.getAllKeys();
      r.onsuccess = () => {
        const have = new Set(r.result.map(String));
        try {
          for (const x of recs) if (!have.has(String(x.id))) { s.put(x); if (into) into.push(x); }
        } catch (e) { fail(e); }
      };
    };
    put('docs', docs, null);
    put('chats', list, added.chats);
    put('notes', noteList, added.notes);
    return added;
  });
}

async function restoreFrom(file) {
  if (away) return;
  await chatsRead();
  let j;
  const files = new Map();
  let add = [];
  let addNotes = [];
  try {
    j = JSON.parse(await file.text());
    if (!j || typeof j !== 'object' || !Array.isArray(j.chats)) throw new Error('not a backup');
    if (j.notes != null && (!Array.isArray(j.notes) || !j.notes.every(goodNote))) {
      alert(`The notes in that backup are damaged, so nothing was restored.`);
      return;
    }
    if (j.plans != null && (!Array.isArray(j.plans) || !j.plans.every(goodPlan))) {
      alert(`The reading plans in that backup are damaged, so nothing was restored.`);
      return;
    }
    if (j.memory != null && (!Array.isArray(j.memory) || !j.memory.every(goodMemory))) {
      alert(`The memory verses in that backup are damaged, so nothing was restored.`);
      return;
    }
    const seenNotes = new Set();
    addNotes = (j.notes || []).concat(j.plans || [], j.memory || []).filter(n => !seenNotes.has(n.id) && seenNotes.add(n.id));
    if (j.docs != null && !Array.isArray(j.docs)) throw new Error('malformed files');
    // The whole file is checked before anything is written.
    for (const c of j.chats) {
      if (!c || typeof c !== 'object' || Array.isArray(c)) throw new Error('malformed chat');
      if (c.messages && (!Array.isArray(c.messages) || !c.messages.every(goodMessage))) throw new Error('malformed chat');
    }
    for (const d of (j.docs || [])) {
      if (!d || d.id == null || d.id === '' || typeof d.text !== 'string') continue;
      const rec = Object.assign({}, d, { id: String(d.id) });
      files.set(rec.id, rec);
    }
    const here = new Set();
    for (const c of j.chats) {
      if (!c.messages) continue;
      const id = c.id != null && c.id !== '' ? String(c.id) : newId();
      if (here.has(id)) continue;
      here.add(id);
      const info = c.docInfo && typeof c.docInfo === 'object' ? Object.assign({}, c.docInfo) : {};
      const docIds = (Array.isArray(c.docIds) ? c.docIds : []).map(String).filter(x => files.has(x) || info[x]);
      const chat = stripChat(Object.assign({}, c, { id, docIds, docInfo: info }));
      for (const x of docIds) if (files.has(x)) setInfo(chat, files.get(x));
      add.push(chat);
    }
  } catch (e) {
    alert(`That file isn't a chat backup from ${NAME}.`);
    return;
  }
  let took;
  try {
    // Files, chats and notes already here are never overwritten.
    took = await putAll([...files.values()], add, addNotes);
  } catch (e) {
    if (isNotLive(e)) return;
    alert(dbNote ? 'Nothing was restored. ' + dbNote : `Nothing was restored: your browser could not save the chats (${(e && e.name) || 'storage error'}). Try deleting old chats or files, then restore again.`);
    return;
  }
  add = took.chats;
  addNotes = took.notes;
  chats.push(...add);
  chats.sort(byUpdated);
  if (addNotes.length) {
    notes = notes.concat(addNotes);
    notesChanged('restore', addNotes.map(n => n.id), []);
  }
  // Old backups carry no settings, and leave these as they are.
  const settingsLine = takeAskingSettings(j.settings);
  render();
  showStorage();
  const added = add.length;
  const extra = j.chats.length - added;
  // Only a backup that carries notes (or plans) mentions them.
  const addedNotes = addNotes.filter(n => !isPlan(n) && !isMemory(n)).length;
  const addedPlans = addNotes.filter(isPlan).length;
  const addedMemory = addNotes.filter(isMemory).length;
  const noteLine = Array.isArray(j.notes) && j.notes.length
    ? (addedNotes === 1 ? ' Restored 1 note.' : ` Restored ${addedNotes} notes.`) : '';
  const planLine = Array.isArray(j.plans) && j.plans.length
    ? (addedPlans === 1 ? ' Restored 1 reading plan.' : ` Restored ${addedPlans} reading plans.`) : '';
  const memoryLine = Array.isArray(j.memory) && j.memory.length
    ? (addedMemory === 1 ? ' Restored 1 memory verse.' : ` Restored ${addedMemory} memory verses.`) : '';
  alert((added === 1 ? 'Restored 1 chat.' : `Restored ${added} chats.`) + (extra > 0 ? ` ${extra} were already here.` : '') + noteLine + planLine + memoryLine + settingsLine);
}
