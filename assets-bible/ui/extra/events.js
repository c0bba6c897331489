// Wiring: buttons, keys and links of the reader, and the empty chat's shortcuts.
import { $, APP, esc } from './base.js';
import { B, CHAPTERS, NAMES, exactBook, loadBible, parseRef } from './text.js';
import { ICON_BOOK, bibleBtn, body, emptyView, msgsBox } from './shell.js';
import { loadWords, strongsQuery } from './words.js';
import { unquoted } from './search.js';
import { loadWeb } from './web.js';
import {
  ask, back, clearSel, closeBible, copyPlain, go, isOpen, openBible, selRange, showFailure,
  toggleVerse, view,
} from './reader.js';
import { copyText, searchIn } from './parallel.js';

bibleBtn.addEventListener('click', () => openBible());
$('bClose').addEventListener('click', closeBible);
$('bBack').addEventListener('click', back);
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && isOpen()) closeBible();
});
// Up and Down move between verse numbers, so a chapter needs no Tab per verse.
body.addEventListener('keydown', (e) => {
  if ((e.key !== 'ArrowDown' && e.key !== 'ArrowUp') || !e.target.classList.contains('vn')) return;
  const all = [...body.querySelectorAll('.vn')];
  const to = all[all.indexOf(e.target) + (e.key === 'ArrowDown' ? 1 : -1)];
  if (!to) return;
  e.preventDefault();
  to.focus();
});

$('bForm').addEventListener('submit', async (e) => {
  e.preventDefault();
  const q = $('bq').value.trim();
  if (!q) return;
  try { await loadBible(); } catch (err) { showFailure(err); return; }
  if (strongsQuery(q)) {
    try { await loadWords(); } catch (err) { showFailure(err); return; }
    go({ kind: 'search', q: strongsQuery(q), scope: $('bScope').value });
    return;
  }
  const r = parseRef(q);
  if (r && (/\d/.test(q) || (r.bookOnly && exactBook(q)))) {
    if (r.bookOnly) go(CHAPTERS[r.b] === 1 ? { kind: 'chapter', b: r.b, c: 1 } : { kind: 'book', b: r.b });
    else go({ kind: 'chapter', b: r.b, c: r.c, v1: r.v1, v2: r.v2 });
    return;
  }
  const tr = searchIn();
  if (tr === 'web') { try { await loadWeb(); } catch (err) { showFailure(err); return; } }
  go({ kind: 'search', q, scope: $('bScope').value, tr });
});

$('bScope').addEventListener('change', () => {
  if (view.kind !== 'search' || !B) return;
  go({ kind: 'search', q: $('bq').value.trim() || view.q, scope: $('bScope').value, tr: view.tr }, false);
});

body.addEventListener('click', (e) => {
  const t = e.target;
  const bookBtn = t.closest('[data-book]');
  if (bookBtn) {
    const b = +bookBtn.dataset.book;
    go(CHAPTERS[b] === 1 ? { kind: 'chapter', b, c: 1 } : { kind: 'book', b });
    return;
  }
  const chBtn = t.closest('[data-chapter]');
  if (chBtn) { go({ kind: 'chapter', b: view.b, c: +chBtn.dataset.chapter }); return; }
  const link = t.closest('a[data-go]');
  if (link) {
    e.preventDefault();
    const b = +link.dataset.b;
    if (link.dataset.go === 'book') { go({ kind: 'book', b }); return; }
    const c = +link.dataset.c;
    const v = +(link.dataset.v || 0);
    const v2 = Math.max(v, +(link.dataset.v2 || 0));
    // Previous/next replace the view; a search result adds a step.
    const replace = link.classList.contains('bprev') || link.classList.contains('bnext');
    go({ kind: 'chapter', b, c, v1: v, v2: v ? v2 : 0 }, !replace);
    return;
  }
  const bk = t.closest('a[data-scope]');
  if (bk) {
    e.preventDefault();
    go({ kind: 'search', q: view.q, scope: bk.dataset.scope, tr: view.tr });
    return;
  }
  if (t.closest('#bAskCh')) {
    ask('Explain ' + NAMES[view.b] + ' chapter ' + view.c + ' (KJV) in plain English: what happens or is taught, the key verses, and what it means for readers today.',
      NAMES[view.b] + ' ' + view.c);
    return;
  }
  if (t.closest('#bAskQ')) {
    ask('What does the Bible (KJV) say about ' + unquoted(view.q) + '? Quote the most relevant verses with references and explain them briefly.',
      'Bible: ' + view.q);
    return;
  }
  const verse = t.closest('.bverse');
  if (verse && !t.closest('a') && !t.closest('.nmark')) toggleVerse(+verse.id.slice(2));
});

$('bAsk').addEventListener('click', () => {
  const r = selRange();
  if (!r) return;
  ask('Explain ' + r.label + ' (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"' + r.text + '"', r.label);
});
$('bCopy').addEventListener('click', async () => {
  const r = selRange();
  if (!r) return;
  await copyPlain(copyText(r));
  const btn = $('bCopy');
  btn.textContent = 'Copied';
  setTimeout(() => { btn.textContent = 'Copy'; }, 1200);
});
$('bClear').addEventListener('click', () => clearSel());

// Reference links in answers open the reader at that passage.
document.addEventListener('click', (e) => {
  const a = e.target.closest && e.target.closest('a.vref');
  if (!a) return;
  e.preventDefault();
  const v1 = +a.dataset.v1 || 0;
  openBible({ kind: 'chapter', b: +a.dataset.b, c: +a.dataset.c, v1, v2: +a.dataset.v2 || v1 });
});

// ---- empty-chat shortcuts ------------------------------------------------

const SHORTCUTS = [['Open the Bible', null], ['Psalm 23', [18, 23]], ['John 3', [42, 3]], ['1 Corinthians 13', [45, 13]]];

function addShortcuts() {
  const box = $('msgs');
  if (!box) return;
  const empty = emptyView(box);
  if (!empty || empty.querySelector('.bible-cta')) return;
  const row = document.createElement('div');
  row.className = 'bible-cta';
  row.innerHTML = SHORTCUTS.map(([label], i) =>
    '<button type="button" data-short="' + i + '">' + (i === 0 ? ICON_BOOK : '') + esc(label) + '</button>').join('');
  row.addEventListener('click', (e) => {
    const btn = e.target.closest('[data-short]');
    if (!btn) return;
    const to = SHORTCUTS[+btn.dataset.short][1];
    openBible(to ? { kind: 'chapter', b: to[0], c: to[1] } : { kind: 'books' });
  });
  // Below the example chips when they can be found, else at the end.
  const chips = Array.isArray(APP.chips) ? APP.chips : [];
  const chip = [...empty.querySelectorAll('button')].find((btn) => chips.includes(btn.textContent.trim()));
  const after = chip ? (chip.parentElement === empty ? chip : chip.parentElement) : null;
  if (after && after.parentElement === empty) {
    let last = after;
    if (chip.parentElement === empty) {
      while (last.nextElementSibling && last.nextElementSibling.tagName === 'BUTTON') last = last.nextElementSibling;
    }
    last.after(row);
  } else {
    empty.appendChild(row);
  }
}
if (msgsBox) new MutationObserver(addShortcuts).observe(msgsBox, { childList: true });

export { addShortcuts };
