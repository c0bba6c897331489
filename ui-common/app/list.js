// Chat list: drawing the list, search with snippets, the row actions (rename, export as
// Markdown, print, delete). The row's buttons draw their icons from the style sheet (.act
// masks): with a thousand chats, an SVG in every button was most of the list's drawing
// time.
import { esc } from './html.js';
import {
  $, NAME, STORE, chats, closeSide, controller, current, download, fileSafe, lsGet, lsSet, render,
  setChats,
} from './core.js';
import { db, dbDel, live, showStorage } from './db.js';
import { chatsLoaded, docCache, docName, idxCache, openChat, saveChat, started } from './chats.js';
import { ICONS } from './markdown.js';
import { printChat } from './print.js';

const ROW_ACTS = [['rename', 'Rename'], ['export', 'Save this chat as a file'], ['print', 'Print chat'], ['delete', 'Delete']];
const rowActs = '<span class="acts">' + ROW_ACTS.map(([act, tip]) =>
  '<button type="button" class="act" data-act="' + act + '" title="' + tip + '" aria-label="' + tip + '"></button>').join('') + '</span>';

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

function listRow(id, title, files, active, snip) {
  // The row itself is no button: a button may not hold the action buttons. The title is.
  return '<div class="conv' + (active ? ' active' : '') + '" data-id="' + esc(id) + '">'
    + '<div class="conv-top">'
    + (files ? '<span class="has-files" title="Has files">' + ICONS.clip + '</span>' : '')
    + '<button type="button" class="conv-open"' + (active ? ' aria-current="true"' : '') + '><span class="conv-title">'
    + esc(title || 'New chat') + '</span></button>' + rowActs + '</div>'
    + (snip ? '<div class="snip">' + snip + '</div>' : '')
    + '</div>';
}

// The list as last drawn, kept so the next start can draw it before the chats are read
// (reading a thousand chats takes the database a second or more). The first rows are
// enough for that moment: more than a screen holds, and the whole list follows.
const LIST_KEY = STORE + '.list';
const KEPT_ROWS = 100;
let listKept = null;

let listDrawn = null;
const setListDrawn = (v) => { listDrawn = v; };
function drawList(box, h) {
  // Drawing the same list again would cost a thousand rows for nothing.
  if (listDrawn === h && box.firstChild) return;
  box.innerHTML = h;
  listDrawn = h;
}

function drawKeptList() {
  let rows = null;
  try { rows = JSON.parse(lsGet(LIST_KEY)); } catch (e) { rows = null; }
  if (!Array.isArray(rows) || !rows.length) return;
  let h = '';
  // A copy kept by an earlier version may hold every row.
  for (const r of rows.slice(0, KEPT_ROWS)) if (Array.isArray(r) && typeof r[0] === 'string') h += listRow(r[0], String(r[1] || ''), !!r[2], false, '');
  drawList($('convs'), h);
}

// Only the live tab keeps it: another tab's chats may be older than the stored ones.
function keepList() {
  if (!chatsLoaded || !db || !live) return;
  const kept = keptText();
  if (kept !== listKept) { listKept = kept; lsSet(LIST_KEY, kept); }
}
const keptText = () => JSON.stringify(chats.slice(0, KEPT_ROWS).map(c => [c.id, c.title || '', (c.docIds || []).length ? 1 : 0]));

// Each chat's searchable text in lower case, made again only when the chat has changed:
// a keystroke in the search would otherwise lower-case every chat there is.
const lowTexts = new WeakMap();
function lowText(c) {
  const sig = (c.updated || 0) + '|' + (c.title || '') + '|' + c.messages.map(m => (m.content || '').length).join(',')
    + '|' + (c.docIds || []).join(',');
  const had = lowTexts.get(c);
  if (had && had.sig === sig) return had.low;
  const low = chatText(c).toLowerCase();
  lowTexts.set(c, { sig, low });
  return low;
}

// Lower-cases every chat's text ahead, in idle slices, so the first keystroke of a search
// costs no more than the next ones.
function warmSearch() {
  if (typeof requestIdleCallback !== 'function') return;
  let i = 0;
  const step = (deadline) => {
    while (i < chats.length && deadline.timeRemaining() > 1) lowText(chats[i++]);
    if (i < chats.length) requestIdleCallback(step);
  };
  requestIdleCallback(step);
}

function renderList() {
  // The kept copy stays until the chats it stands for are read.
  if (!chatsLoaded && listDrawn !== null) return;
  const box = $('convs');
  const terms = $('search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  let h = '';
  for (const c of chats) {
    let snip = '';
    if (terms.length) {
      const all = lowText(c);
      if (!terms.every(t => all.includes(t))) continue;
      const said = c.messages.map(m => m.content || '').join('  ');
      snip = snippet(said || chatText(c), terms);
    }
    h += listRow(c.id, c.title, (c.docIds || []).length, c === current, snip);
  }
  drawList(box, h || '<div class="none">' + (terms.length ? 'No chats match your search.' : 'Your chats are saved here, on this device.') + '</div>');
  // Kept from the chats themselves, whatever the search shows.
  keepList();
}

function chatMarkdown(chat) {
  let s = '# ' + (chat.title || 'Chat') + '\n\n*' + NAME + ' · saved ' + new Date().toLocaleString() + '*\n\n';
  const names = (chat.docIds || []).map(id => docName(chat, id)).filter(Boolean);
  if (names.length) s += 'Files: ' + names.join(', ') + '\n\n';
  for (const m of chat.messages) s += '## ' + (m.role === 'user' ? 'You' : NAME) + '\n\n' + (m.content || '') + '\n\n';
  return s;
}

async function chatAction(action, chat) {
  if (action === 'rename') {
    const t = prompt('Rename chat', chat.title || '');
    if (t == null) return;
    chat.title = t.trim().slice(0, 80) || chat.title;
    saveChat(chat);
    renderList();
  } else if (action === 'export') {
    download(fileSafe(chat.title || 'chat') + '.md', chatMarkdown(chat), 'text/markdown');
  } else if (action === 'print') {
    printChat(chat);
  } else if (action === 'delete') {
    const ids = (chat.docIds || []).slice();
    const what = chat.title ? '"' + chat.title + '"' : 'this chat';
    if (!confirm('Delete ' + what + (ids.length ? ' and its files' : '') + "? This can't be undone.")) return;
    // An answer still streaming into it stops; out of the list first, so its end never saves it again.
    if (controller && chat.messages.some(m => m.streaming)) controller.abort();
    const at = chats.indexOf(chat);
    setChats(chats.filter(c => c !== chat));
    try {
      await dbDel('chats', chat.id);
    } catch (e) {
      // Not deleted: it stays listed, with its files, and says so.
      if (at >= 0 && !chats.includes(chat)) chats.splice(Math.min(at, chats.length), 0, chat);
      saveChat(chat); // what a stopped answer had written
      renderList();
      alert(`Your browser could not delete this chat (${(e && e.name) || 'storage error'}). It is still in your list.`);
      return;
    }
    idxCache.delete(chat.id);
    for (const id of ids) docCache.delete(id);
    // A file record left behind by a failed delete is harmless: no chat lists it.
    for (const id of ids) { try { await dbDel('docs', id); } catch (e) { /* see above */ } }
    if (current === chat) await openChat(null); else render();
    showStorage();
  }
}

function initList() {
  const box = $('convs');
  const choose = (id, act) => {
    // A row of the kept list, clicked before the chats are read, acts once they are.
    if (!chatsLoaded) { started.then(() => choose(id, act)); return; }
    const chat = chats.find(c => c.id === id);
    if (!chat) return;
    if (act) { chatAction(act, chat); return; }
    if (controller) return;
    closeSide();
    openChat(chat);
  };
  const pick = e => {
    const row = e.target.closest('.conv');
    if (!row) return;
    const act = e.target.closest('.act');
    choose(row.dataset.id, act ? act.dataset.act : '');
  };
  drawKeptList();
  // The title and action buttons answer Enter and Space with a click of their own.
  box.addEventListener('click', pick);
  $('search').addEventListener('input', renderList);
}

export { initList, renderList, setListDrawn, snippet, warmSearch };
