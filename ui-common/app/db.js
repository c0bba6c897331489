// The database: opening it, its transactions, and the live tab's fence. In one browser the
// page is live in one tab at a time (live.js); a lease record in the database names that
// tab, and every write reads it in the same transaction and writes only while it names this
// tab (`writeTx`), so a tab that missed the hand-over (frozen, closing) writes nothing.
import { $, APP, NAME, STORE, newId, setStatus, up } from './core.js';

let db = null;
const setDb = (d) => { db = d; };

let warned = false;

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
      if (dbNote === DB_BLOCKED) { dbNote = ''; setTimeout(() => up.checkStatus(), 0); }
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

const LEASE = 'live';          // the lease's store, and its one record's id

const NOT_LIVE = 'NotLiveError';

const SHORT_NAME = String(APP.shortName || NAME);

const tabId = newId() + newId();

let live = false;      // this tab may write

const setLive = (v) => { live = v; };

const writes = new Set();  // writes under way: a hand-over lets them finish

const notLive = () => new DOMException(SHORT_NAME + ' is open in another tab.', NOT_LIVE);

const isNotLive = e => !!e && e.name === NOT_LIVE;

// A readwrite transaction over `stores` that first reads the lease: when it names another
// tab, nothing is written and this tab steps aside. fn(t, fail) makes the requests (more may
// follow in their callbacks, which call fail(error) to end it all with that error); the
// promise resolves, once the transaction is complete, with what fn returned (called first
// when it is a function).
function writeTx(stores, fn) {
  if (!db) return dbNote ? Promise.reject(new DOMException(dbNote, 'InvalidStateError')) : Promise.resolve(undefined);
  if (!live) return Promise.reject(notLive());
  const p = new Promise((resolve, reject) => {
    let t, out, lost = false, failed = null;
    const fail = e => { failed = failed || e; try { t.abort(); } catch (x) { /* already ended */ } };
    try {
      t = db.transaction(stores.concat(LEASE), 'readwrite');
      const r = t.objectStore(LEASE).get(LEASE);
      r.onsuccess = () => {
        const l = r.result;
        if (!l || l.tab !== tabId || l.free) { lost = true; t.abort(); return; }
        try { out = fn(t, fail); } catch (e) { fail(e); }
      };
    } catch (e) { reject(e); return; }
    t.oncomplete = () => resolve(typeof out === 'function' ? out() : out);
    t.onabort = () => {
      if (lost) { up.loseLive(); reject(notLive()); return; }
      reject(failed || t.error || new DOMException('Transaction aborted', 'AbortError'));
    };
  });
  writes.add(p);
  const gone = () => writes.delete(p);
  p.then(gone, gone);
  return p;
}

function readLease() {
  return new Promise((resolve) => {
    try {
      const r = db.transaction(LEASE, 'readonly').objectStore(LEASE).get(LEASE);
      r.onsuccess = () => resolve(r.result || null);
      r.onerror = () => resolve(null);
    } catch (e) { resolve(null); }
  });
}

function putLease(rec, onlyMine) {
  return new Promise((resolve, reject) => {
    try {
      const t = db.transaction(LEASE, 'readwrite');
      const s = t.objectStore(LEASE);
      if (onlyMine) {
        const r = s.get(LEASE);
        r.onsuccess = () => { if (r.result && r.result.tab === tabId) s.put(rec); };
      } else {
        s.put(rec);
      }
      t.oncomplete = () => resolve();
      t.onabort = () => reject(t.error);
    } catch (e) { reject(e); }
  });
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

let persisted;

export {
  LEASE, SHORT_NAME, db, dbAll, dbDel, dbGet, dbNote, dbPut, fmtBytes, isNotLive, keepStorage,
  live, openDB, persisted, putLease, readLease, setDb, setLive, showStorage, tabId, tx, writeTx,
  writes,
};
