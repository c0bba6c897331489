// Quote marks in finished answers: each checked quotation marked, its popover with what
// differs, and a copy of an answer that leaves the marks out.
// The verses with the words the quote changed or left out marked.
import { S, esc } from './base.js';
import { B, loadBible, refLabel } from './text.js';
import { markWordClaims } from './words.js';
import { Q_DIFF, Q_NONE, Q_OK, checkCached, findQuotes } from './quotes.js';

function diffHTML(res) {
  const marked = new Set();
  if (!res.far) for (const s of res.steps) if (s.t === 'changed' || s.t === 'left') marked.add(res.vs[s.v]);
  let h = '';
  let k = 0;
  for (const { v, t } of res.verses) {
    if (res.verses.length > 1) h += '<sup>' + v + '</sup>';
    let pos = 0, open = false;
    for (; k < res.vs.length && res.vs[k].v === v; k++) {
      const w = res.vs[k];
      const on = marked.has(w);
      if (open && !on) { h += '</mark>'; open = false; }
      h += esc(t.slice(pos, w.s));
      if (on && !open) { h += '<mark>'; open = true; }
      h += esc(w.raw);
      pos = w.e;
    }
    if (open) h += '</mark>';
    h += esc(t.slice(pos)) + ' ';
  }
  return h.trim();
}

// The differences in words, as "“one and only” for “only begotten”".
function changesText(res) {
  const parts = [];
  let q = [], v = [];
  const flush = () => {
    if (q.length && v.length) parts.push('\u201c' + q.join(' ') + '\u201d for \u201c' + v.join(' ') + '\u201d');
    else if (q.length) parts.push('\u201c' + q.join(' ') + '\u201d added');
    else if (v.length) parts.push('\u201c' + v.join(' ') + '\u201d left out');
    q = []; v = [];
  };
  for (const s of res.steps) {
    if (s.t === 'same' || s.t === 'skipped') { flush(); continue; }
    if (s.q !== undefined) q.push(res.q[s.q].raw);
    if (s.v !== undefined) v.push(res.vs[s.v].raw);
  }
  flush();
  const more = parts.length > 6 ? '; and ' + (parts.length - 6) + ' more' : '';
  return 'The quote has ' + parts.slice(0, 6).join('; ') + more + '.';
}

function markHTML(res) {
  const sr = (t) => '<span class="qsr">' + esc(t) + '</span>';
  if (res.state === 'ok') return '<span class="qmark qok" title="' + esc(Q_OK) + '"><span aria-hidden="true">\u2713</span>' + sr(Q_OK) + '</span>';
  if (res.state === 'none') return '<span class="qmark qwarn" title="' + esc(Q_NONE) + '"><span aria-hidden="true">\u26a0</span>' + sr(Q_NONE) + '</span>';
  const label = refLabel({ b: res.b, c: res.c, v1: res.v1, v2: res.v2 });
  return '<button type="button" class="qmark qwarn" aria-expanded="false" title="' + esc(Q_DIFF) + '">' +
    '<span aria-hidden="true">\u26a0</span>' + sr(Q_DIFF) + '</button>' +
    '<span class="qpop" role="note" hidden><span class="qpop-h">' + esc(label) + ', King James text</span>' +
    '<span class="qpop-t">' + diffHTML(res) + '</span>' +
    '<span class="qpop-d">' + esc(res.far ? 'The quoted words are not in ' + (res.verses.length > 1 ? 'these verses.' : 'this verse.') : changesText(res)) + '</span></span>';
}

let waiting = false;
function markQuotes(bubble, message) {
  if (message && message.streaming) return;
  const root = bubble.querySelector('.md');
  if (!root) return;
  if (!B) {
    // checked once the text is in memory
    if (!waiting) {
      waiting = true;
      loadBible().then(() => { if (typeof S.render === 'function') S.render(); }, () => {}).finally(() => { waiting = false; });
    }
    return;
  }
  for (const r of findQuotes(root)) {
    const res = checkCached(r);
    if (!res) continue;
    const span = document.createElement('span');
    span.className = 'qcheck';
    span.innerHTML = markHTML(res);
    r.a.after(span);
  }
  markWordClaims(root);
}

function closeQuotePops(except) {
  for (const p of document.querySelectorAll('.qcheck .qpop:not([hidden])')) {
    if (p === except) continue;
    p.hidden = true;
    const btn = p.previousElementSibling;
    if (btn) btn.setAttribute('aria-expanded', 'false');
  }
}

// Keeps an open comparison inside the answer's width.
function placePop(pop) {
  pop.style.left = '';
  const box = pop.closest('.bubble') || document.body;
  const r = pop.getBoundingClientRect(), edge = box.getBoundingClientRect();
  const shift = Math.max(r.right - edge.right, 0);
  const room = r.left - edge.left;
  if (shift > 0) pop.style.left = -Math.min(shift, Math.max(room, 0)) + 'px';
}

document.addEventListener('click', (e) => {
  const btn = e.target.closest && e.target.closest('.qcheck button.qmark');
  if (!btn) {
    if (!(e.target.closest && e.target.closest('.qpop'))) closeQuotePops(null);
    return;
  }
  e.preventDefault();
  const pop = btn.nextElementSibling;
  const open = pop.hidden;
  closeQuotePops(pop);
  pop.hidden = !open;
  btn.setAttribute('aria-expanded', String(open));
  if (open) placePop(pop);
});
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || !document.querySelector('.qcheck .qpop:not([hidden])')) return;
  const inPop = document.activeElement && document.activeElement.closest && document.activeElement.closest('.qcheck');
  closeQuotePops(null);
  if (inPop) inPop.querySelector('button.qmark')?.focus();
});

// The marks are not part of the answer: a copied selection leaves them out.
document.addEventListener('copy', (e) => {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || !e.clipboardData) return;
  const range = sel.getRangeAt(0);
  const frag = range.cloneContents();
  if (!frag.querySelector('.qcheck')) return;
  for (const q of frag.querySelectorAll('.qcheck')) q.remove();
  const box = document.createElement('div');
  box.appendChild(frag);
  box.style.cssText = 'position:fixed;left:-9999px;top:0;white-space:pre-wrap';
  document.body.appendChild(box);
  const plainText = box.innerText;
  box.remove();
  box.style.cssText = '';
  e.clipboardData.setData('text/plain', plainText);
  e.clipboardData.setData('text/html', box.innerHTML);
  e.preventDefault();
});

export { markQuotes };
