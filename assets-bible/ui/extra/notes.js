// Study notes in the reader: the highlight row under a selection, bookmarks, verse
// notes, saved answers, their marks in the chapter view and the Notes view. The chat
// application stores them (Sunmere.notes) and announces every change.
import { $, S, esc } from './base.js';
import { B, NAMES, chapterOf, plain, refLabel, verseText } from './text.js';
import { body } from './shell.js';
import { clearSel, go, isOpen, openBible, sel, selCtx, view } from './reader.js';

const NS = S.notes || null;
const KIND_NAME = { highlight: 'Highlight', bookmark: 'Bookmark', note: 'Note', answer: 'Saved answer' };
const KIND_PLURAL = [['all', 'All kinds'], ['highlight', 'Highlights'], ['bookmark', 'Bookmarks'], ['note', 'Notes'], ['answer', 'Saved answers']];
const COLORS = ['yellow', 'green', 'blue', 'pink'];
// Rows drawn at once: drawing is what a search over thousands of notes spends its time on.
const ROWS = 100;
let rowLimit = ROWS;
// Drawn, not emoji: a Windows or Linux font may have no colour glyph for them.
const svg = (d) => '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + d + '</svg>';
const MARK_ICON = {
  bookmark: svg('<path d="M6 3h12v18l-6-4-6 4z"/>'),
  note: svg('<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>'),
  answer: svg('<path d="M4 5h16v11H9l-5 4z"/>'),
};

let chapterIdx = null; // "b:c" -> [{ n, r }], rebuilt after a change
const textCache = new Map(); // note id -> { u, low, body }
const noteFilter = { kind: 'all', book: 'all', q: '' };
// The open note box: { id, v, editing } or a new note's { draft, v, editing }; while
// editing, `text` holds what has been typed, so a repaint never loses it.
let box = null;
let editorOf = null; // the box whose editor is on the page
let refreshing = false;

const allNotes = () => (NS ? NS.list() : []);
const noteById = (id) => allNotes().find((n) => n.id === id) || null;
const pad2 = (x) => String(x).padStart(2, '0');
const dateText = (ms) => { const d = new Date(ms); return d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate()); };
const firstVerse = (r) => r.v1 || 1;
const refOrder = (r) => (r.b * 200 + r.c) * 200 + r.v1;

function runsOf(nums) {
  const runs = [];
  for (const v of [...nums].sort((a, b) => a - b)) {
    const run = runs[runs.length - 1];
    if (run && v === run[1] + 1) run[1] = v; else runs.push([v, v]);
  }
  return runs;
}

// "John 3:16-18, 21; Romans 8:28": verses of one chapter share its name.
function refsLabel(refs) {
  let s = '';
  let prev = null;
  for (const r of refs) {
    if (prev && prev.b === r.b && prev.c === r.c && r.v1 && prev.v1) s += ', ' + r.v1 + (r.v2 > r.v1 ? '-' + r.v2 : '');
    else s += (s ? '; ' : '') + refLabel(r);
    prev = r;
  }
  return s;
}

function versesOf(r) {
  if (!B) return '';
  const out = [];
  const last = r.v1 ? r.v2 : 1;
  for (let v = firstVerse(r); v <= last && out.length < 3; v++) out.push(plain(verseText(r.b, r.c, v) || ''));
  return out.join(' ');
}

// What a note says: the words the search looks in for its snippet.
function noteBody(n) {
  if (n.kind === 'note') return n.text || '';
  if (n.kind === 'answer') return (n.question ? n.question + '\n' : '') + (n.text || '');
  if (n.kind === 'bookmark') return (n.label ? n.label + '\n' : '') + versesOf(n.refs[0]);
  return versesOf(n.refs[0]);
}

function noteText(n) {
  const u = n.updated || n.created;
  let t = textCache.get(n.id);
  if (!t || t.u !== u || (!t.loaded && B)) {
    const body = noteBody(n);
    const low = (refsLabel(n.refs) + '\n' + (n.chat || '') + '\n' + body).toLowerCase();
    t = { u, low, body, loaded: !!B };
    textCache.set(n.id, t);
  }
  return t;
}

function chapterNotes(b, c) {
  if (!chapterIdx) {
    chapterIdx = new Map();
    for (const n of allNotes()) {
      for (const r of n.refs) {
        const k = r.b + ':' + r.c;
        if (!chapterIdx.has(k)) chapterIdx.set(k, []);
        chapterIdx.get(k).push({ n, r });
      }
    }
  }
  return chapterIdx.get(b + ':' + c) || [];
}

// ---- the chapter view ----------------------------------------------------

// Colours and marks of the shown chapter, redone in place so the scroll position stays.
function paintChapter() {
  if (view.kind !== 'chapter' || !B) return;
  const { b, c } = view;
  body.querySelectorAll('.nmarks').forEach((el) => el.remove());
  for (const el of body.querySelectorAll('.bverse')) for (const k of COLORS) el.classList.remove('hl-' + k);
  const marks = new Map();
  for (const { n, r } of chapterNotes(b, c)) {
    if (n.kind === 'highlight') {
      for (let v = r.v1; v <= r.v2; v++) { const el = $('bv' + v); if (el) el.classList.add('hl-' + n.color); }
      continue;
    }
    const v = firstVerse(r);
    if (!marks.has(v)) marks.set(v, []);
    if (!marks.get(v).includes(n)) marks.get(v).push(n);
  }
  for (const [v, list] of marks) {
    const el = $('bv' + v);
    if (!el) continue;
    const span = document.createElement('span');
    span.className = 'nmarks';
    span.innerHTML = list.map((n) => {
      const name = 'Open ' + (n.kind === 'answer' ? 'saved answer' : n.kind) + ' on ' + NAMES[b] + ' ' + c + ':' + v;
      return '<button type="button" class="nmark nmark-' + n.kind + '" data-note="' + esc(n.id) + '" data-v="' + v + '" aria-label="' +
        esc(name) + '" title="' + esc(name) + '">' + MARK_ICON[n.kind] + '</button>';
    }).join('');
    el.appendChild(span);
  }
  if (box) drawBox(); else body.querySelectorAll('.nbox').forEach((el) => el.remove());
}

function boxNote() {
  return box ? (box.draft || noteById(box.id)) : null;
}

function drawBox() {
  // A repaint of the same editor keeps its focus and caret only where they were.
  const old = body.querySelector('.nbox .nbox-in');
  const again = !!old && editorOf === box;
  const focus = !again || document.activeElement === old;
  const caret = again && focus ? [old.selectionStart, old.selectionEnd] : null;
  editorOf = null;
  body.querySelectorAll('.nbox').forEach((el) => el.remove());
  const n = boxNote();
  const here = n && view.kind === 'chapter' && n.refs.some((r) => r.b === view.b && r.c === view.c);
  const at = here ? $('bv' + box.v) : null;
  if (!at) { box = null; return; }
  const el = document.createElement('div');
  el.className = 'nbox nbox-' + n.kind;
  el.setAttribute('role', 'group');
  el.setAttribute('aria-label', KIND_NAME[n.kind]);
  let h = '<div class="nbox-h"><b>' + KIND_NAME[n.kind] + '</b> \u00b7 ' + esc(refsLabel(n.refs)) +
    (n.created ? ' <span class="nbox-d">' + dateText(n.created) + '</span>' : '') + '</div>';
  const field = n.kind === 'bookmark' ? 'label' : 'text';
  if (box.editing) {
    const name = n.kind === 'bookmark' ? 'Bookmark label' : n.kind === 'answer' ? 'Answer text' : 'Note text';
    h += n.kind === 'bookmark'
      ? '<input class="nbox-in" type="text" maxlength="200" placeholder="Label (optional)" aria-label="' + name + '">'
      : '<textarea class="nbox-in" rows="5" placeholder="Write your note. Markdown works: **bold**, *italic*, lists." aria-label="' + name + '"></textarea>';
    h += '<div class="nbox-t"><button type="button" class="bprimary" data-act="save">Save</button><button type="button" data-act="cancel">Cancel</button></div>';
  } else {
    if (n.kind === 'answer') {
      h += '<p class="nbox-q"><b>Question:</b> ' + esc(n.question || '') + '</p>' +
        (n.chat ? '<p class="nbox-from">From the chat \u201c' + esc(n.chat) + '\u201d</p>' : '');
    }
    if (n.kind === 'bookmark') h += '<p class="nbox-label">' + (n.label ? esc(n.label) : '<span class="nbox-none">No label</span>') + '</p>';
    else h += '<div class="nbox-md md">' + (S.md ? S.md(n.text || '') : esc(n.text || '')) + '</div>';
    h += '<div class="nbox-t"><button type="button" data-act="edit">' + (n.kind === 'bookmark' ? 'Edit label' : 'Edit') + '</button>' +
      '<button type="button" data-act="delete">Delete</button><button type="button" data-act="close">Close</button></div>';
  }
  el.innerHTML = h;
  at.after(el);
  if (box.editing) {
    const inp = el.querySelector('.nbox-in');
    const mine = box;
    inp.value = mine.text !== undefined ? mine.text : n[field] || '';
    inp.addEventListener('input', () => { mine.text = inp.value; });
    editorOf = mine;
    if (focus) inp.focus();
    if (caret) inp.setSelectionRange(caret[0], caret[1]);
  }
}

function openBox(id, v, editing) {
  box = { id, v, editing: !!editing };
  drawBox();
}

async function boxAction(act, el) {
  const n = boxNote();
  if (!n) return;
  if (act === 'close' || (act === 'cancel' && box.draft)) { box = null; drawBox(); return; }
  if (act === 'cancel') { box.editing = false; delete box.text; drawBox(); return; }
  if (act === 'edit') { box.editing = true; delete box.text; drawBox(); return; }
  if (act === 'delete') {
    if (n.kind !== 'bookmark' && !confirm('Delete this ' + (n.kind === 'answer' ? 'saved answer' : 'note') + "? This can't be undone.")) return;
    await NS.save([], [n.id]);
    return;
  }
  if (act === 'save') {
    const value = el.closest('.nbox').querySelector('.nbox-in').value;
    const field = n.kind === 'bookmark' ? 'label' : 'text';
    // A note needs words; an emptied note keeps what it said.
    const text = n.kind === 'bookmark' ? value.trim() : value.trim() ? value : n.text;
    if (!text && n.kind !== 'bookmark') { if (box.draft) { box = null; drawBox(); } return; }
    // The editor stays until the note is stored: a refused write keeps the draft to try again.
    const was = box;
    was.text = value;
    // Changed where it is stored: only the edited words replace what the database holds.
    const now = Date.now();
    const rec = await NS.change(n.id, (had) => Object.assign(had || Object.assign({}, n), { [field]: text, updated: now }));
    if (box === was) { box = { id: rec.id, v: was.v, editing: false }; drawBox(); }
  }
}

// ---- the selection's row -------------------------------------------------

const markRow = document.createElement('div');
markRow.className = 'bmarkrow';
markRow.setAttribute('role', 'group');
markRow.setAttribute('aria-label', 'Mark these verses');
markRow.innerHTML = COLORS.map((k) => '<button type="button" class="hlb hl-' + k + '" data-hl="' + k + '" aria-label="Highlight ' + k +
    '" title="Highlight ' + k + '"></button>').join('') +
  '<button type="button" class="hlb hl-none" data-hl="" aria-label="Remove highlight" title="Remove highlight"></button>' +
  '<button type="button" data-mark="bookmark">Bookmark</button><button type="button" data-mark="note">Add note</button>';
if (NS) $('bBar').appendChild(markRow);

function selRefs() {
  if (!sel.size || !selCtx) return [];
  return runsOf(sel).map(([a, z]) => ({ b: selCtx.b, c: selCtx.c, v1: a, v2: z }));
}

// A verse has at most one colour: the chosen verses leave the highlights they were in,
// whose other verses keep theirs.
async function highlight(color) {
  const refs = selRefs();
  if (!refs.length) return;
  const { b, c } = refs[0];
  const picked = new Set(sel);
  const now = Date.now();
  const puts = [];
  const dels = [];
  for (const n of allNotes()) {
    const r = n.refs[0];
    if (n.kind !== 'highlight' || r.b !== b || r.c !== c) continue;
    const vs = [];
    for (let v = r.v1; v <= r.v2; v++) vs.push(v);
    if (!vs.some((v) => picked.has(v))) continue;
    dels.push(n.id);
    for (const [a, z] of runsOf(vs.filter((v) => !picked.has(v)))) {
      puts.push(Object.assign({}, n, { id: NS.newId(), refs: [{ b, c, v1: a, v2: z }], updated: now }));
    }
  }
  if (color) for (const r of refs) puts.push({ id: NS.newId(), kind: 'highlight', color, refs: [r], created: now, updated: now });
  clearSel();
  await NS.save(puts, dels);
}

function addMark(kind) {
  const refs = selRefs();
  if (!refs.length) return;
  const now = Date.now();
  const last = refs[refs.length - 1];
  const v = refs[0].v1;
  clearSel();
  if (kind === 'note') {
    box = { draft: { id: NS.newId(), kind: 'note', refs, text: '', created: now, updated: now }, v: last.v2, editing: true };
    drawBox();
    return;
  }
  const rec = { id: NS.newId(), kind: 'bookmark', refs, label: '', created: now, updated: now };
  box = { id: rec.id, v, editing: true };
  return NS.save([rec], []);
}

markRow.addEventListener('click', (e) => {
  const t = e.target.closest('button');
  if (!t) return;
  if (t.dataset.hl !== undefined) highlight(t.dataset.hl).catch(() => {});
  else addMark(t.dataset.mark);
});

body.addEventListener('click', (e) => {
  const m = e.target.closest('.nmark');
  if (m) {
    e.preventDefault();
    if (box && box.id === m.dataset.note && !box.editing) { box = null; drawBox(); return; }
    openBox(m.dataset.note, +m.dataset.v);
    return;
  }
  const act = e.target.closest('.nbox [data-act]');
  if (act) { boxAction(act.dataset.act, act).catch(() => {}); return; }
  const row = e.target.closest('[data-open]');
  if (row) { e.preventDefault(); openRow(row.dataset.open); return; }
  if (e.target.closest('#nExport')) exportNotes();
  if (e.target.closest('#nMore')) { rowLimit += ROWS; renderNotes(); }
});

// ---- search results ------------------------------------------------------

function paintResults() {
  if (view.kind !== 'search') return;
  const hl = new Map();
  for (const n of allNotes()) {
    if (n.kind !== 'highlight') continue;
    const r = n.refs[0];
    for (let v = r.v1; v <= r.v2; v++) hl.set(r.b + ':' + r.c + ':' + v, n.color);
  }
  for (const a of body.querySelectorAll('.bres')) {
    for (const k of COLORS) a.classList.remove('hl-' + k);
    const k = hl.get(a.dataset.b + ':' + a.dataset.c + ':' + a.dataset.v);
    if (k) a.classList.add('hl-' + k);
  }
}

// ---- the Notes view ------------------------------------------------------

function filtered() {
  const terms = noteFilter.q.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const book = noteFilter.book === 'all' ? -1 : +noteFilter.book;
  const out = [];
  for (const n of allNotes()) {
    if (noteFilter.kind !== 'all' && n.kind !== noteFilter.kind) continue;
    if (book >= 0 && !n.refs.some((r) => r.b === book)) continue;
    if (terms.length) {
      const low = noteText(n).low;
      if (!terms.every((t) => low.includes(t))) continue;
    }
    out.push(n);
  }
  out.sort((a, b) => b.created - a.created);
  return { rows: out, terms };
}

function preview(n) {
  const t = noteText(n).body.replace(/\s+/g, ' ').trim();
  return esc(t.length > 140 ? t.slice(0, 140) + '\u2026' : t);
}

function drawNotes() {
  $('bTitle').textContent = 'Notes';
  // The list is what the database holds: read again, it is drawn once more (sunmere:notes).
  if (NS && NS.refresh && !refreshing) { refreshing = true; NS.refresh().finally(() => { refreshing = false; }); }
  const books = [...new Set(allNotes().flatMap((n) => n.refs.map((r) => r.b)))].sort((a, b) => a - b);
  if (noteFilter.book !== 'all' && !books.includes(+noteFilter.book)) books.push(+noteFilter.book);
  body.innerHTML = '<div class="nctl">' +
    '<input id="nq" type="search" placeholder="Search notes" aria-label="Search notes" autocomplete="off">' +
    '<select id="nKind" aria-label="Show">' + KIND_PLURAL.map(([v, l]) => '<option value="' + v + '">' + l + '</option>').join('') + '</select>' +
    '<select id="nBook" aria-label="Book"><option value="all">All books</option>' +
      books.sort((a, b) => a - b).map((b) => '<option value="' + b + '">' + esc(NAMES[b]) + '</option>').join('') + '</select>' +
    '<button type="button" id="nExport" title="Save the notes shown as a Markdown file">Export</button>' +
    '</div><div id="nList" class="nlist"></div>';
  $('nq').value = noteFilter.q;
  $('nKind').value = noteFilter.kind;
  $('nBook').value = noteFilter.book;
  const refilter = (key, el) => () => { noteFilter[key] = $(el).value; rowLimit = ROWS; renderNotes(); };
  $('nq').addEventListener('input', refilter('q', 'nq'));
  $('nKind').addEventListener('change', refilter('kind', 'nKind'));
  $('nBook').addEventListener('change', refilter('book', 'nBook'));
  renderNotes();
  body.scrollTop = 0;
}

function renderNotes() {
  const list = $('nList');
  if (!list) return;
  const { rows, terms } = filtered();
  const any = allNotes().length > 0;
  let h = '';
  if (!rows.length) {
    h = '<p class="bnote">' + (any ? 'No notes match.' :
      'Nothing saved yet. Select verses to highlight them, bookmark them or add a note; under an answer, \u201cSave to notes\u201d keeps it here.') + '</p>';
  } else {
    h = '<p class="bcount"><b>' + rows.length.toLocaleString() + '</b>' + (rows.length === 1 ? ' item' : ' items') +
      (rows.length > rowLimit ? ' \u00b7 showing the newest ' + rowLimit : '') + '</p>';
    for (const n of rows.slice(0, rowLimit)) {
      const snip = terms.length && S.snippet ? S.snippet(noteText(n).body, terms) : '';
      const kind = n.kind === 'highlight' ? '<span class="nswatch hl-' + n.color + '"></span>Highlight' : KIND_NAME[n.kind];
      const where = n.refs.length ? refsLabel(n.refs) : (n.chat || 'Saved answer');
      h += '<a href="#" class="nrow nrow-' + n.kind + '" data-open="' + esc(n.id) + '"><span class="nrow-h"><span class="nrow-k">' + kind +
        '</span><b>' + esc(where) + '</b><span class="nrow-d">' + dateText(n.created) + '</span></span>' +
        (n.kind === 'answer' && n.chat && n.refs.length ? '<span class="nrow-c">' + esc(n.chat) + '</span>' : '') +
        '<span class="nrow-t">' + (snip || preview(n)) + '</span></a>';
    }
    if (rows.length > rowLimit) h += '<button type="button" class="nmore" id="nMore">Show more</button>';
  }
  list.innerHTML = h;
}

function openRow(id) {
  const n = noteById(id);
  if (!n) return;
  if (!n.refs.length) {
    // A saved answer that cites no verse has no chapter to open: show it in the list.
    const row = body.querySelector('[data-open="' + CSS.escape(id) + '"] .nrow-t');
    if (row && S.md) { row.innerHTML = S.md(n.text || ''); row.classList.add('md'); }
    return;
  }
  const r = n.refs[0];
  const v1 = r.v1;
  const v2 = r.v1 ? r.v2 : 0;
  box = n.kind === 'highlight' ? null : { id: n.id, v: firstVerse(r), editing: false };
  go({ kind: 'chapter', b: r.b, c: r.c, v1, v2 });
}

function notesMarkdown(list) {
  const groups = new Map();
  const loose = [];
  for (const n of list) {
    if (!n.refs.length) { loose.push(n); continue; }
    const first = n.refs.reduce((a, r) => (refOrder(r) < refOrder(a) ? r : a));
    if (!groups.has(first.b)) groups.set(first.b, []);
    groups.get(first.b).push({ n, at: refOrder(first) });
  }
  const item = (n) => {
    const where = n.refs.length ? refsLabel(n.refs) + ' \u00b7 ' : '';
    let s = '### ' + where + (n.kind === 'highlight' ? 'Highlight (' + n.color + ')' : n.kind === 'bookmark' && n.label ? 'Bookmark: ' + n.label : KIND_NAME[n.kind]) + '\n\n';
    if (n.kind === 'highlight' || n.kind === 'bookmark') s += '> ' + versesOf(n.refs[0]) + '\n\n';
    if (n.kind === 'answer') {
      s += '**Question:** ' + (n.question || '').replace(/\s+/g, ' ').trim() + '\n\n';
      s += '*' + (n.chat ? 'From the chat \u201c' + n.chat + '\u201d, ' : '') + dateText(n.created) + '*\n\n';
    }
    if (n.kind === 'note' || n.kind === 'answer') s += (n.text || '').trim() + '\n\n';
    return s;
  };
  let md = '# Bible notes\n\n';
  for (const b of [...groups.keys()].sort((a, z) => a - z)) {
    md += '## ' + NAMES[b] + '\n\n';
    for (const { n } of groups.get(b).sort((x, y) => x.at - y.at || x.n.created - y.n.created)) md += item(n);
  }
  if (loose.length) {
    md += '## Not tied to a verse\n\n';
    for (const n of loose.sort((x, y) => x.created - y.created)) md += item(n);
  }
  return md.replace(/\n+$/, '\n');
}

function exportNotes() {
  const md = notesMarkdown(filtered().rows);
  const url = URL.createObjectURL(new Blob([md], { type: 'text/markdown;charset=utf-8' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = 'Bible notes ' + dateText(Date.now()) + '.md';
  a.style.display = 'none';
  document.body.appendChild(a);
  a.click();
  setTimeout(() => { a.remove(); URL.revokeObjectURL(url); }, 1000);
}

// ---- saved answers -------------------------------------------------------

function citedRefs(bubble) {
  const seen = new Set();
  const out = [];
  for (const a of bubble.querySelectorAll('a.vref')) {
    const b = +a.dataset.b;
    const c = +a.dataset.c;
    let v1 = +a.dataset.v1 || 0;
    let v2 = v1 ? Math.max(v1, +a.dataset.v2 || v1) : 0;
    const n = (chapterOf(b, c) || []).length;
    if (n && v1 > n) continue;
    if (n && v2 > n) v2 = n;
    const k = b + ':' + c + ':' + v1 + ':' + v2;
    if (seen.has(k)) continue;
    seen.add(k);
    out.push({ b, c, v1, v2 });
  }
  return out;
}

const isSaved = (m, src) => allNotes().some((n) => n.kind === 'answer' && n.text === m.content && n.chatId === src.chatId);
const saveButtons = new WeakMap(); // button -> its answer

function showSaved(btn, saved) {
  btn.innerHTML = MARK_ICON.bookmark + '<span>' + (saved ? 'Saved to notes' : 'Save to notes') + '</span>';
  btn.disabled = saved;
}

// A saved answer deleted in the Notes view (or a backup restored) changes the buttons
// in place: the chat keeps its scroll position and focus.
function syncSaveButtons() {
  for (const btn of document.querySelectorAll('#msgs .save-note')) {
    const m = saveButtons.get(btn);
    if (m && !btn.dataset.saving) showSaved(btn, isSaved(m, NS.answerSource(m)));
  }
}

// The chat adds its tool row right after the decorate hooks, so the button joins it a moment later.
function offerSave(bubble, m) {
  if (!NS || !m || m.streaming || !m.content) return;
  queueMicrotask(() => {
    const row = bubble.querySelector('.tools');
    if (!row || row.querySelector('.save-note')) return;
    const btn = document.createElement('button');
    btn.type = 'button';
    btn.className = 'tool save-note';
    btn.title = 'Keep this answer in your notes, under the verses it cites';
    saveButtons.set(btn, m);
    showSaved(btn, isSaved(m, NS.answerSource(m)));
    btn.addEventListener('click', async () => {
      const now = Date.now();
      const s = NS.answerSource(m);
      btn.disabled = true;
      btn.dataset.saving = '1';
      try {
        await NS.save([{ id: NS.newId(), kind: 'answer', refs: citedRefs(bubble), text: m.content, question: s.question,
          chat: s.chat, chatId: s.chatId, created: now, updated: now }], []);
        showSaved(btn, true);
      } catch (e) { btn.disabled = false; } finally { delete btn.dataset.saving; }
    });
    const stats = row.querySelector('.stats');
    row.insertBefore(btn, stats);
  });
}

// ---- wiring --------------------------------------------------------------

if (NS) {
  const notesBtn = document.createElement('button');
  notesBtn.type = 'button';
  notesBtn.id = 'notesBtn';
  notesBtn.className = 'notes-btn';
  notesBtn.title = 'Your highlights, bookmarks, notes and saved answers';
  notesBtn.innerHTML = '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 3h12v18l-6-4-6 4z"/></svg>Notes';
  const tools = document.querySelector('#side .side-tools');
  if (tools) tools.before(notesBtn); else document.body.appendChild(notesBtn);
  notesBtn.addEventListener('click', () => openBible(view.kind === 'notes' ? undefined : { kind: 'notes' }));

  window.addEventListener('sunmere:notes', () => {
    chapterIdx = null;
    syncSaveButtons();
    if (!isOpen() || !B) return;
    if (view.kind === 'chapter') paintChapter();
    else if (view.kind === 'search') paintResults();
    else if (view.kind === 'notes') renderNotes();
  });
}

export {
  NS, drawNotes, filtered, noteFilter, notesMarkdown, offerSave, paintChapter, paintResults,
};
