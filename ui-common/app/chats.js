// Chat records as stored: saving one, waiting for the stored chats to be read, the
// files' text a chat needs, and the checks a restored chat must pass.
import { current, render, setCurrent } from './core.js';
import { dbGet, dbPut } from './db.js';

const docCache = new Map();

const idxCache = new Map();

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

// A chat as the page uses it, whatever an older version stored.
function tidyChat(c) {
  if (!Array.isArray(c.docIds)) c.docIds = [];
  if (!Array.isArray(c.messages)) c.messages = [];
  c.id = String(c.id);
  return c;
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

let chatsLoaded = false;

const setChatsLoaded = (v) => { chatsLoaded = v; };

let started = null;

const setStarted = (v) => { started = v; };

// The chat shown: its files' text read first, then drawn.
async function openChat(chat) {
  setCurrent(chat || null);
  await ensureDocs(current);
  render();
}

export {
  byUpdated, chatsLoaded, chatsRead, docCache, docName, ensureDocs, goodMessage, idxCache,
  openChat, saveChat, setChatsLoaded, setInfo, setStarted, started, stripChat, tidyChat,
  untilRead,
};
