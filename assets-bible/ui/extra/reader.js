// Reader: its state and views (books, a book, a chapter, a search, history), the parts
// other files add (readerParts), asking the chat about verses, verse selection.
import { $, S, esc } from './base.js';
import {
  B, CHAPTERS, NAMES, OT_COUNT, chapterOf, loadBible, plain, show, verseText,
} from './text.js';
import { body, panel } from './shell.js';
import { mark, search, unquoted } from './search.js';
import { stopChapterListen } from './listen.js';
import { webSearch, webText } from './web.js';

// What other files add to the reader (main.js fills it): their views by kind, what follows
// a chapter's drawing (each given the book, chapter and verses) and a search's, and the
// entries above the book list.
const readerParts = { views: {}, chapter: [], search: [], books: [] };

let view = { kind: 'books' };
const setView = (v) => { view = v; };
let history = [];
let drawnOnce = false;
const sel = new Set();
let selCtx = null;

const isOpen = () => panel.classList.contains('open');
const finePointer = () => !!(window.matchMedia && window.matchMedia('(pointer: fine)').matches);

function showFailure(e) {
  body.innerHTML = '<p class="bnote err">' + esc((e && e.message) || String(e)) + '</p>';
}

let opener = null;
async function openBible(v) {
  if (S.closeSide) S.closeSide();
  if (!isOpen()) opener = document.activeElement;
  panel.classList.add('open');
  document.body.classList.add('bible-open');
  if (v) {
    history = drawnOnce ? [view] : [];
    view = v;
  }
  if (!v && finePointer()) $('bq').focus();
  // A keyboard that opened the reader continues inside it.
  else if (!panel.contains(document.activeElement)) panel.focus({ preventScroll: true });
  try {
    await loadBible();
  } catch (e) {
    showFailure(e);
    return;
  }
  draw();
}

function closeBible() {
  panel.classList.remove('open');
  document.body.classList.remove('bible-open');
  stopChapterListen();
  // Focus goes back to what opened the reader, when it was inside it.
  const active = document.activeElement;
  if ((!active || active === document.body || panel.contains(active)) && opener && document.contains(opener)) opener.focus();
  opener = null;
}

function go(v, push) {
  if (push !== false && drawnOnce) history.push(view);
  view = v;
  draw();
}

function back() {
  if (!history.length) return;
  view = history.pop();
  draw();
}

const chapterLink = (b, c, label, cls) =>
  '<a href="#" class="' + cls + '" data-go="chapter" data-b="' + b + '" data-c="' + c + '">' + esc(label) + '</a>';

function navRow(b, c) {
  let prev = '';
  let next = '';
  if (c > 1) prev = chapterLink(b, c - 1, '\u2039 ' + NAMES[b] + ' ' + (c - 1), 'bprev');
  else if (b > 0) prev = chapterLink(b - 1, CHAPTERS[b - 1], '\u2039 ' + NAMES[b - 1] + ' ' + CHAPTERS[b - 1], 'bprev');
  if (c < CHAPTERS[b]) next = chapterLink(b, c + 1, NAMES[b] + ' ' + (c + 1) + ' \u203a', 'bnext');
  else if (b < 65) next = chapterLink(b + 1, 1, NAMES[b + 1] + ' 1 \u203a', 'bnext');
  return '<nav class="bnav"><span class="bnav-l">' + prev + '</span>' +
    '<a href="#" class="bgrid-link" data-go="book" data-b="' + b + '">' + esc(NAMES[b]) + ' chapters</a>' +
    '<span class="bnav-r">' + next + '</span></nav>';
}

function draw() {
  if (!B) return;
  stopChapterListen();
  drawnOnce = true;
  clearSel(true);
  // The focused link or button is about to be replaced: the keyboard stays in the reader.
  const lost = body.contains(document.activeElement);
  $('bBack').hidden = !history.length;
  if (view.kind === 'book') drawBook();
  else if (view.kind === 'chapter') drawChapter();
  else if (view.kind === 'search') drawSearch();
  else if (Object.hasOwn(readerParts.views, view.kind)) readerParts.views[view.kind]();
  else drawBooks();
  if (lost && !body.contains(document.activeElement)) panel.focus({ preventScroll: true });
}

function drawBooks() {
  $('bTitle').textContent = 'Bible';
  const grid = (from, to) => '<div class="bbooks">' + NAMES.slice(from, to).map((n, i) =>
    '<button type="button" class="bbook-btn" data-book="' + (from + i) + '">' + esc(n) + '</button>').join('') + '</div>';
  body.innerHTML = readerParts.books.map((f) => f()).join('') + '<h3 class="bhd">Old Testament</h3>' + grid(0, OT_COUNT) +
    '<h3 class="bhd">New Testament</h3>' + grid(OT_COUNT, 66) +
    '<p class="bnote">Tap a book, then a chapter. Tap verse numbers to select verses and ask the AI about them.</p>';
  body.scrollTop = 0;
}

function drawBook() {
  const b = view.b;
  const n = CHAPTERS[b];
  $('bTitle').textContent = NAMES[b];
  let cells = '';
  for (let c = 1; c <= n; c++) cells += '<button type="button" class="bch-btn" data-chapter="' + c + '">' + c + '</button>';
  body.innerHTML = '<h3 class="bhd">' + esc(NAMES[b]) + ' \u00b7 ' + n + ' chapters</h3><div class="bchapters">' + cells + '</div>';
  body.scrollTop = 0;
}

const LANGS = ['Modern English (plain)', 'Spanish', 'Vietnamese', 'Chinese (Simplified)', 'Chinese (Traditional)',
  'Korean', 'Tagalog', 'Hindi', 'Arabic', 'French', 'Portuguese', 'German', 'Russian', 'Ukrainian', 'Japanese',
  'Indonesian', 'Italian', 'Polish', 'Persian (Farsi)', 'Urdu', 'Swahili', 'Haitian Creole'];

function drawChapter() {
  const { b, c } = view;
  const ch = chapterOf(b, c) || [];
  const label = NAMES[b] + ' ' + c;
  $('bTitle').textContent = label;
  const verses = ch.map((t, i) => '<p class="bverse" id="bv' + (i + 1) + '"><button type="button" class="vn" aria-label="Select verse ' +
    (i + 1) + '">' + (i + 1) + '</button> <span class="bvt">' + show(t) + '</span></p>').join('');
  body.innerHTML = navRow(b, c) +
    '<h2 class="bchead"><span class="bchead-book">' + esc(NAMES[b]) + '</span><span class="bchead-num">' + c + '</span></h2>' +
    '<div class="blisten" id="bListen"></div>' +
    '<div class="bverses">' + verses + '</div>' +
    '<button type="button" class="bprimary bask-ch" id="bAskCh">Ask AI to explain ' + esc(label) + '</button>' +
    '<div class="btools">' +
      '<div class="brow"><label for="bLang">Translate this chapter</label><select id="bLang">' +
        LANGS.map((l) => '<option>' + esc(l) + '</option>').join('') + '</select>' +
        '<button type="button" id="bTr">Translate</button></div>' +
      '<div class="btr" id="bTrOut" hidden></div>' +
      '<div class="brow"><span class="brow-l">Save this chapter</span>' +
        '<button type="button" id="bPdf" title="Opens a print window: choose Save as PDF">Save as PDF</button>' +
        '<button type="button" id="bTxt" title="Downloads a .txt file that opens in Notepad">Save as text</button></div>' +
      '<p class="bsmall">Saving includes the translation shown above, if any.</p>' +
    '</div>' + navRow(b, c);
  for (const f of readerParts.chapter) f(b, c, ch);
  const first = view.v1 || 0;
  const last = first ? (view.v2 || first) : 0;
  for (let v = first; first && v <= last; v++) {
    const el = $('bv' + v);
    if (el) el.classList.add('hit');
  }
  const target = first ? $('bv' + first) : null;
  if (target) {
    requestAnimationFrame(() => {
      body.scrollTop = Math.max(0, target.offsetTop - body.clientHeight / 2 + target.offsetHeight / 2);
    });
  } else {
    body.scrollTop = 0;
  }
}

const SCOPE_NAMES = { all: 'the whole Bible', ot: 'the Old Testament', nt: 'the New Testament' };
const scopeName = (s) => SCOPE_NAMES[s] || NAMES[+s] || 'the whole Bible';
const LIMIT = 300;

function drawSearch() {
  const { q, scope } = view;
  const inWeb = view.tr === 'web';
  $('bq').value = q;
  $('bScope').value = String(scope);
  $('bTitle').textContent = 'Search';
  const found = inWeb ? webSearch(q, scope) : search(q, scope);
  const n = found.length;
  let html = '<p class="bcount"><b>' + n.toLocaleString() + '</b>' + (n === 1 ? ' verse' : ' verses') +
    ' for \u201c' + esc(q.replace(/[\u201c\u201d]/g, '')) + '\u201d in ' + esc(scopeName(scope)) + (inWeb ? ' (WEB)' : '') + (n > LIMIT ? ' \u00b7 showing the first ' + LIMIT : '') + '</p>';
  const perBook = new Map();
  for (const e of found) perBook.set(e.b, (perBook.get(e.b) || 0) + 1);
  if (perBook.size > 1) {
    html += '<div class="bbylist">' + [...perBook].map(([b, k]) =>
      '<a href="#" class="bbk" data-scope="' + b + '">' + esc(NAMES[b]) + ' <span>' + k.toLocaleString() + '</span></a>').join('') + '</div>';
  }
  if (n) {
    html += '<div class="bresults">' + found.slice(0, LIMIT).map((e) =>
      '<a href="#" class="bres" data-go="chapter" data-b="' + e.b + '" data-c="' + e.c + '" data-v="' + e.v + '"><b>' +
      esc(NAMES[e.b] + ' ' + e.c + ':' + e.v) + '</b> ' + (inWeb ? mark(webText(e.b, e.c, e.v), q) : mark(verseText(e.b, e.c, e.v), q, e)) + '</a>').join('') + '</div>';
    html += '<button type="button" class="bprimary bask-q" id="bAskQ">Ask AI what the Bible says about \u201c' +
      esc(unquoted(q)) + '\u201d</button>';
  } else {
    html += '<p class="bnote">No verses found. The King James Version uses older words; try another word (for example \u201ccharity\u201d for love, \u201cfear not\u201d for afraid), fewer words, or the whole Bible.</p>';
  }
  body.innerHTML = html;
  for (const f of readerParts.search) f();
  body.scrollTop = 0;
}

// ---- asking the chat -----------------------------------------------------

function ask(text, title) {
  if (S.busy && S.busy()) {
    alert('The AI is still answering. Wait for it to finish, or press Stop.');
    return false;
  }
  closeBible();
  clearSel();
  return S.send(text, title);
}

// ---- verse selection -----------------------------------------------------

function toggleVerse(v) {
  if (view.kind !== 'chapter') return;
  if (!selCtx || selCtx.b !== view.b || selCtx.c !== view.c) { sel.clear(); selCtx = { b: view.b, c: view.c }; }
  if (sel.has(v)) sel.delete(v); else sel.add(v);
  const el = $('bv' + v);
  if (el) el.classList.toggle('sel', sel.has(v));
  updateBar();
}

function selRange() {
  if (!sel.size || !selCtx) return null;
  const nums = [...sel].sort((a, b) => a - b);
  const runs = [];
  for (const v of nums) {
    const run = runs[runs.length - 1];
    if (run && v === run[1] + 1) run[1] = v; else runs.push([v, v]);
  }
  const label = NAMES[selCtx.b] + ' ' + selCtx.c + ':' + runs.map(([a, z]) => (a === z ? String(a) : a + '-' + z)).join(', ');
  const text = nums.map((v) => v + ' ' + plain(verseText(selCtx.b, selCtx.c, v))).join(' ');
  return { label, text };
}

function updateBar() {
  const r = selRange();
  $('bBar').hidden = !r;
  $('bSel').textContent = r ? r.label : '';
}

function clearSel(redraw) {
  sel.clear();
  $('bBar').hidden = true;
  $('bSel').textContent = '';
  if (!redraw) panel.querySelectorAll('.bverse.sel').forEach((el) => el.classList.remove('sel'));
}

async function copyPlain(text) {
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    try { await navigator.clipboard.writeText(text); return; } catch (e) { /* fall back below */ }
  }
  const ta = document.createElement('textarea');
  ta.value = text;
  ta.setAttribute('readonly', '');
  ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
  document.body.appendChild(ta);
  ta.select();
  try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
  ta.remove();
}

export {
  LANGS, ask, back, clearSel, closeBible, copyPlain, draw, drawBooks, go, history, isOpen,
  openBible, readerParts, sel, selCtx, selRange, setView, showFailure, toggleVerse, view,
};
