// Word study in the reader: the word layer laid over a chapter (words, red letters,
// paragraphs, margin notes) and the word panel of a tapped word.
import { $, esc } from './base.js';
import { NAMES, chapterOf } from './text.js';
import { body, overPanel, panel, pref, setPref } from './shell.js';
import { DICT, WL, byNum, entry, layerOf, loadDict, loadWords, pairs, verseHTML } from './words.js';
import { go, view } from './reader.js';

let redOn = pref('red') !== '0';
panel.classList.toggle('nored', !redOn);

// After a chapter is drawn: the red-letter setting, then the layer laid over
// the verses once it is in (fetched now if it isn't).
function afterChapter(b, c) {
  closeWordPanel(false);
  const tools = body.querySelector('.btools');
  if (tools && !tools.querySelector('#bRed')) {
    const row = document.createElement('div');
    row.className = 'brow';
    row.innerHTML = '<label class="bred"><input type="checkbox" id="bRed"' + (redOn ? ' checked' : '') + '> Words of Jesus in red</label>';
    tools.prepend(row);
    row.querySelector('input').addEventListener('change', (e) => {
      redOn = e.target.checked;
      setPref('red', redOn ? '1' : '0');
      panel.classList.toggle('nored', !redOn);
    });
  }
  if (WL) { layChapter(b, c); return; }
  loadWords().then(() => {
    if (view.kind === 'chapter' && view.b === b && view.c === c) layChapter(b, c);
  }, () => { /* the chapter stays plain; word study is optional */ });
}

function layChapter(b, c) {
  const ch = chapterOf(b, c) || [];
  let first = true;
  ch.forEach((t, i) => {
    const p = $('bv' + (i + 1));
    const box = p && p.querySelector('.bvt');
    if (!box || box.dataset.laid) return;
    const L = layerOf(b, c, i + 1);
    if (L && L[0] && i > 0) p.classList.add('bpara');
    box.innerHTML = verseHTML(b, c, i + 1, t);
    box.dataset.laid = '1';
    const w = first && box.querySelector('.sw');
    if (w) { w.tabIndex = 0; first = false; }
  });
}

const wpanel = overPanel('wPanel', 'wpanel', 'wHead');
let wordFrom = null;   // the word the panel was opened from, for focus on close

function closeWordPanel(refocus) {
  if (wpanel.hidden) return;
  wpanel.hidden = true;
  wpanel.innerHTML = '';
  panel.querySelectorAll('.sw.on').forEach((el) => el.classList.remove('on'));
  if (refocus !== false && wordFrom && wordFrom.isConnected) wordFrom.focus();
  wordFrom = null;
}

function panelHTML(num, word, where) {
  const e = entry(num);
  const verses = byNum && byNum.get(num) ? byNum.get(num).length : 0;
  const lang = num[0] === 'H' ? 'he' : 'grc';
  let h = '<div class="whead"><h3 class="wtitle" id="wHead"><span class="wnum">' + esc(num) + '</span> ' +
    (e && e.word ? '<span class="worig" lang="' + lang + '"' + (lang === 'he' ? ' dir="rtl"' : '') + '>' + esc(e.word) + '</span>' : '') + '</h3>' +
    '<button type="button" class="bicon wclose" id="wClose" aria-label="Close word study">\u00d7</button></div>';
  if (e) {
    if (e.trans || e.pron) {
      h += '<p class="wtr">' + (e.trans ? '<span class="wtrans">' + esc(e.trans) + '</span>' : '') +
        (e.pron ? ' <span class="wpron">(' + esc(e.pron) + ')</span>' : '') + '</p>';
    }
    h += '<p class="wsaid">\u201c' + esc(word) + '\u201d' + (where ? ' in ' + esc(where) : '') + '</p>';
    h += '<p class="wdef">' + esc(e.def) + '</p>';
    if (e.renders.length) {
      const list = pairs(e.renders).map(([r, k]) => esc(r) + ' <span class="wk">' + k.toLocaleString() + '</span>').join(', ');
      h += '<p class="wren"><b>King James renderings:</b> ' + list + '</p>';
    }
  } else {
    h += '<p class="wdef">' + (DICT ? 'This number has no dictionary entry.' : 'Loading the dictionary\u2026') + '</p>';
  }
  if (verses) h += '<button type="button" class="bprimary wall" id="wAll" data-n="' + esc(num) + '">All ' + verses.toLocaleString() + ' verses with this word</button>';
  return h;
}

async function openWord(el) {
  const num = el.dataset.n;
  const p = el.closest('.bverse');
  const v = p ? +p.id.slice(2) : 0;
  const word = el.textContent.replace(/\s+/g, ' ').trim();
  const where = view.kind === 'chapter' && v ? NAMES[view.b] + ' ' + view.c + ':' + v : '';
  panel.querySelectorAll('.sw.on').forEach((x) => x.classList.remove('on'));
  el.classList.add('on');
  wordFrom = el;
  wpanel.hidden = false;
  wpanel.innerHTML = panelHTML(num, word, where);
  $('wClose').focus();
  keepInSight(el);
  if (!DICT) {
    try { await loadDict(); } catch (err) {
      if (wordFrom === el) wpanel.querySelector('.wdef').textContent = (err && err.message) || String(err);
      return;
    }
    if (wordFrom === el && !wpanel.hidden) { wpanel.innerHTML = panelHTML(num, word, where); $('wClose').focus(); keepInSight(el); }
  }
}

// Any other view drawn in the reader (back, a link, the books) takes the panel away.
new MutationObserver(() => { if (!wpanel.hidden && !(wordFrom && wordFrom.isConnected)) closeWordPanel(false); })
  .observe(body, { childList: true });

// The panel covers the lower part of the reader: the word stays above it.
function keepInSight(el) {
  const r = el.getBoundingClientRect(), top = wpanel.getBoundingClientRect().top;
  if (r.bottom > top - 8) body.scrollTop += r.bottom - top + 24;
}

// Words and note markers sit inside a verse, whose click selects it: they
// are handled first and the verse never hears of them.
panel.addEventListener('click', (e) => {
  const t = e.target;
  const w = t.closest && t.closest('.sw');
  if (w) { e.stopPropagation(); openWord(w); return; }
  const m = t.closest && t.closest('.bnm');
  if (m) {
    e.stopPropagation();
    const text = m.nextElementSibling;
    const open = text.hidden;
    text.hidden = !open;
    m.setAttribute('aria-expanded', String(open));
    return;
  }
  if (t.closest && t.closest('#wClose')) { closeWordPanel(); return; }
  const all = t.closest && t.closest('#wAll');
  if (all) {
    const num = all.dataset.n;
    closeWordPanel(false);
    go({ kind: 'search', q: num, scope: 'all' });
  }
}, true);

// One word of a chapter is in the tab order; arrows move along the words.
panel.addEventListener('keydown', (e) => {
  const w = e.target.closest && e.target.closest('.sw');
  if (!w) return;
  if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); openWord(w); return; }
  if (!['ArrowRight', 'ArrowLeft', 'Home', 'End'].includes(e.key)) return;
  const all = [...body.querySelectorAll('.sw')];
  const i = all.indexOf(w);
  const j = e.key === 'Home' ? 0 : e.key === 'End' ? all.length - 1 : i + (e.key === 'ArrowRight' ? 1 : -1);
  if (j < 0 || j >= all.length || j === i) return;
  e.preventDefault();
  all[j].focus();
});
// The word last focused (by key, click or arrow) is the chapter's tab stop.
panel.addEventListener('focusin', (e) => {
  const w = e.target.closest && e.target.closest('.sw');
  if (!w || w.tabIndex === 0) return;
  body.querySelectorAll('.sw[tabindex="0"]').forEach((x) => { x.tabIndex = -1; });
  w.tabIndex = 0;
});

// Escape closes the word panel before it would close the reader.
window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || wpanel.hidden) return;
  e.stopPropagation();
  e.preventDefault();
  closeWordPanel();
}, true);

// ---- grounding ---------------------------------------------------------------

export { afterChapter, closeWordPanel };
