// The start and what follows it: the stored chats read (the database opened, the live tab
// claimed, legacy moves), read again after "Use here", backup and restore.
import {
  $, NAME, STORE, chats, current, download, fileSafe, lsDel, lsGet, lsSet, newId, render,
  setChats, setStatus, up,
} from './core.js';
import {
  db, dbAll, dbGet, dbNote, dbPut, isNotLive, keepStorage, openDB, setDb, setLive, showStorage,
  tx, writeTx, writes,
} from './db.js';
import {
  byUpdated, chatsRead, docCache, goodMessage, idxCache, openChat, setChatsLoaded, setInfo,
  stripChat, tidyChat,
} from './chats.js';
import { away, claimLive } from './live.js';
import {
  goodMemory, goodNote, goodPlan, isMemory, isPlan, loadNotes, notes, notesChanged, setNotes,
} from './notes.js';
import { askingSettings, takeAskingSettings } from './asking.js';
import { setListDrawn } from './list.js';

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
  try { setDb(await openDB()); } catch (e) { setDb(null); }
  // The tab that had the page hands it over before anything is read.
  try { await claimLive(); } catch (e) { setLive(true); }
  let read = [];
  if (db) {
    try { read = await dbAll('chats'); } catch (e) { read = []; }
  }
  // A chat made while these were read (a question asked, files dropped) is kept as it is in
  // memory: it may be streaming, and it is newer than any copy of it the database holds.
  const made = new Set(chats.map(c => String(c.id)));
  setChats(chats.concat(read.filter(c => c && !made.has(String(c.id)))));
  await moveLegacy();
  try { await repairDocInfo(); } catch (e) { /* the next start tries again */ }
  await loadNotes();
  keepStorage();
  if (!db && !dbNote) setStatus('', "Chats can't be saved in this browser window (private mode?).");
  chats.forEach(tidyChat);
  chats.sort(byUpdated);
  setChatsLoaded(true);
}

// What the database holds now, once this tab has the page again ("Use here").
async function readAgain() {
  const open = current && current.id;
  let read = [];
  try { read = await dbAll('chats'); } catch (e) { read = []; }
  setChats(read.filter(c => c && c.id != null).map(tidyChat).sort(byUpdated));
  await loadNotes();
  docCache.clear();
  idxCache.clear();
  setListDrawn(null);
  await openChat(chats.find(c => c.id === open) || null);
  showStorage();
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
    setNotes(notes.concat(addNotes));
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

up.readAgain = readAgain;

// The side panel's "Back up chats" and "Restore".
function initBackup() {
  $('backupBtn').addEventListener('click', backup);
  $('restoreBtn').addEventListener('click', () => $('restoreFile').click());
  $('restoreFile').addEventListener('change', e => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) restoreFrom(f);
  });
}

export { initBackup, loadAll };
