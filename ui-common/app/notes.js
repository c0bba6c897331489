// Study notes: highlights, bookmarks, verse notes and saved answers, kept in the
// database's `notes` store beside the chats, and reading plans, kept there as records of
// their own kind (no new store, so no schema change). The edition script draws them; this
// file only stores them, checks them for restore and tells extensions when they change.
import { chats, newId } from './core.js';
import { db, dbAll, dbNote, isNotLive, writeTx } from './db.js';
import { chatsRead } from './chats.js';

const NOTE_KINDS = ['highlight', 'bookmark', 'note', 'answer'];
const HL_COLORS = ['yellow', 'green', 'blue', 'pink'];
let notes = [];
let notesRead = false;  // the stored notes are in memory
const setNotes = (v) => { notes = v; };

const isInt = (x, lo, hi) => Number.isInteger(x) && x >= lo && x <= hi;
const optText = x => x == null || typeof x === 'string';

// A place in the text: book index, chapter, first and last verse (0 and 0: the whole chapter).
function goodRef(r) {
  return !!r && typeof r === 'object' && isInt(r.b, 0, 65) && isInt(r.c, 1, 150)
    && isInt(r.v1, 0, 176) && isInt(r.v2, r.v1, 176) && (r.v1 > 0 || r.v2 === 0);
}

// A reading plan: which plan, the local date of its first day, the days read (1-based).
function goodPlan(n) {
  return !!n && typeof n === 'object' && !Array.isArray(n) && n.kind === 'plan'
    && typeof n.id === 'string' && !!n.id && typeof n.plan === 'string' && !!n.plan
    && typeof n.start === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(n.start)
    && Array.isArray(n.read) && n.read.length <= 10000 && n.read.every(d => isInt(d, 1, 10000))
    && Array.isArray(n.refs) && !n.refs.length
    && Number.isFinite(n.created) && (n.updated == null || Number.isFinite(n.updated));
}
const isPlan = n => n.kind === 'plan';

// A memory verse: one passage of up to five verses of a chapter, its box of the review
// schedule (0 to 5) and the local date it is due; `seen`, the date of the last review.
function goodMemory(n) {
  const stamp = x => typeof x === 'string' && /^\d{4}-\d{2}-\d{2}$/.test(x);
  return !!n && typeof n === 'object' && !Array.isArray(n) && n.kind === 'memory'
    && typeof n.id === 'string' && !!n.id && Array.isArray(n.refs) && n.refs.length === 1 && goodRef(n.refs[0])
    && n.refs[0].v1 > 0 && n.refs[0].v2 - n.refs[0].v1 < 5 && isInt(n.box, 0, 5) && stamp(n.due) && (n.seen == null || stamp(n.seen))
    && Number.isFinite(n.created) && (n.updated == null || Number.isFinite(n.updated));
}
const isMemory = n => n.kind === 'memory';

// A note as the page writes it; a backup's notes must all pass before any is written.
function goodNote(n) {
  if (n && n.kind === 'plan') return goodPlan(n);
  if (n && n.kind === 'memory') return goodMemory(n);
  if (!n || typeof n !== 'object' || Array.isArray(n)) return false;
  if (typeof n.id !== 'string' || !n.id || !NOTE_KINDS.includes(n.kind)) return false;
  if (!Array.isArray(n.refs) || !n.refs.every(goodRef)) return false;
  if (!Number.isFinite(n.created) || !(n.updated == null || Number.isFinite(n.updated))) return false;
  if (!optText(n.text) || !optText(n.label) || !optText(n.question) || !optText(n.chat) || !optText(n.chatId)) return false;
  if (n.kind === 'highlight') return HL_COLORS.includes(n.color) && n.refs.length === 1;
  if (n.kind === 'note' || n.kind === 'answer') return typeof n.text === 'string';
  return n.refs.length > 0;
}

function notesChanged(change, saved, deleted) {
  try {
    window.dispatchEvent(new CustomEvent('sunmere:notes', { detail: { change, saved, deleted } }));
  } catch (e) { /* a listener's failure is its own */ }
}

async function loadNotes() {
  let list = [];
  if (db) {
    try { list = await dbAll('notes'); } catch (e) { list = []; }
  }
  notes = list.filter(goodNote);
  notesRead = true;
  notesChanged('load', notes.map(n => n.id), []);
}

// Writes and deletes in one transaction, so a recoloured highlight never shows half done.
function writeNotes(puts, dels) {
  return writeTx(['notes'], t => {
    const s = t.objectStore('notes');
    for (const id of dels) s.delete(id);
    for (const n of puts) s.put(n);
  });
}

const copyNote = n => Object.assign({}, n, { refs: n.refs.map(r => ({ b: r.b, c: r.c, v1: r.v1, v2: r.v2 })) },
  Array.isArray(n.read) ? { read: n.read.slice() } : {});

const noteFailed = e => alert(dbNote || `Your browser could not save your notes (${(e && e.name) || 'storage error'}). Try deleting old chats or files, or use Back up chats.`);

// Saves and deletes notes; memory follows only when the database took them.
async function saveNotes(puts, dels) {
  puts = (puts || []).map(copyNote);
  dels = (dels || []).map(String);
  for (const n of puts) if (!goodNote(n)) throw new Error('not a note');
  // Until the stored notes are read the database may not be open, and the read would
  // replace what memory holds: a note saved that early waits for it, as a chat does.
  await chatsRead();
  try {
    await writeNotes(puts, dels);
  } catch (e) {
    if (!isNotLive(e)) noteFailed(e);
    throw e;
  }
  followNotes(puts, dels);
}

function followNotes(puts, dels) {
  const gone = new Set(dels.concat(puts.map(n => n.id)));
  notes = notes.filter(n => !gone.has(n.id)).concat(puts);
  notesChanged('save', puts.map(n => n.id), dels.filter(id => !puts.some(n => n.id === id)));
}

// Changes one stored note where it is stored: fn(stored) gets the record the database holds
// (undefined when there is none) inside the writing transaction and gives the record to
// write, null to delete it, or undefined to leave it as it is; memory follows. A view that
// is behind can so never drop what another change stored (read days, a note's words).
// Resolves to the record now stored (null when none).
async function changeNote(id, fn) {
  id = String(id);
  await chatsRead();
  let result;
  try {
    await writeTx(['notes'], (t, fail) => {
      const s = t.objectStore('notes');
      const r = s.get(id);
      r.onsuccess = () => {
        try {
          const had = r.result && goodNote(r.result) ? r.result : undefined;
          let next = fn(had ? copyNote(had) : undefined);
          if (next === undefined) { result = had || null; return; }
          if (next === null) { s.delete(id); result = null; return; }
          next = copyNote(Object.assign({}, next, { id }));
          if (!goodNote(next)) throw new Error('not a note');
          s.put(next);
          result = next;
        } catch (e) { fail(e); }
      };
    });
  } catch (e) {
    if (!isNotLive(e)) noteFailed(e);
    throw e;
  }
  if (result) followNotes([result], []);
  else if (notes.some(n => n.id === id)) followNotes([], [id]);
  return result;
}

// The notes as stored now, read again from the database (the Notes view opens with them).
async function refreshNotes() {
  await chatsRead();
  if (!db) return;
  let list;
  try { list = await dbAll('notes'); } catch (e) { return; }
  notes = list.filter(goodNote);
  notesChanged('load', notes.map(n => n.id), []);
}

// The chat an answer belongs to, and the question it answers.
function answerSource(m) {
  for (const c of chats) {
    const i = (c.messages || []).indexOf(m);
    if (i < 0) continue;
    let q = '';
    for (let k = i - 1; k >= 0; k--) if (c.messages[k].role === 'user') { q = c.messages[k].content; break; }
    return { chatId: c.id, chat: c.title || '', question: q };
  }
  return { chatId: '', chat: '', question: '' };
}

const notesAPI = {
  kinds: NOTE_KINDS,
  colors: HL_COLORS,
  // Study notes only: the plans are listed apart, so a reader of notes never meets one.
  list: () => notes.filter(n => !isPlan(n) && !isMemory(n)),
  plans: () => notes.filter(isPlan),
  memory: () => notes.filter(isMemory),
  save: saveNotes,
  // change(id, fn): read and change one stored record in one transaction (see changeNote).
  change: changeNote,
  // Whether the stored notes have been read: until then nothing should offer to change them.
  ready: () => notesRead,
  // Reads the stored notes again; resolves once memory holds them.
  refresh: refreshNotes,
  newId: () => newId(),
  answerSource,
};

export {
  goodMemory, goodNote, goodPlan, isMemory, isPlan, loadNotes, notes, notesAPI, notesChanged,
  setNotes,
};
