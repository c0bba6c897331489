// Word search over the whole text, with ranking and highlight marks.
import { flat, show } from './text.js';
import { candidates } from './index.js';
import { inScope, terms } from './terms.js';
import { numberHTML, strongsQuery, wordSearch } from './words.js';

const reEsc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The query without its quotes, straight or curly, for the header and the question.
const unquoted = (q) => String(q).replace(/["\u201c\u201d]/g, '');

const wordRe = (w, prefix) => new RegExp('\\b' + reEsc(w) + (prefix ? '' : '\\b'));

function search(q, scope) {
  if (!flat) return [];
  const num = strongsQuery(q);
  if (num) return wordSearch(num, scope);
  const { phrases, words } = terms(q);
  if (!phrases.length && !words.length) return [];
  const res = words.map((w) => wordRe(w, w.length > 3));
  const out = [];
  const only = candidates(words.map((w) => ({ word: w, prefix: w.length > 3 })).concat(phrases.map((p) => ({ phrase: p }))), true);
  for (const e of only ? only.map((i) => flat[i]) : flat) {
    if (!inScope(e.b, scope)) continue;
    let ok = true;
    for (const p of phrases) if (!e.t.includes(p)) { ok = false; break; }
    if (ok) for (const r of res) if (!r.test(e.t)) { ok = false; break; }
    if (ok) out.push(e);
  }
  return out;
}

// A typed word as a pattern for the shown text, where names keep their æ and hyphens.
const namePattern = (w) => w.split('').map((ch, i) => reEsc(ch) + (/[a-z]/.test(ch) && /[a-z]/.test(w[i + 1] || '') ? '-?' : '')).join('').replace(/a-\?e/g, '(?:ae|\u00e6)');

// Highlights the query in a verse drawn with show(). Tags and entities are
// matched first so that nothing inside them is marked; a phrase may run
// across the italic tags of a supplied word.
function mark(text, q, at) {
  const num = strongsQuery(q);
  if (num && at) return numberHTML(at, num);
  const html = show(text);
  const { phrases, words } = terms(q);
  const alts = phrases.map((p) => p.split(/\s+/).map(reEsc).join('(?:\\s|</?i>)+'))
    .concat(words.slice().sort((a, b) => b.length - a.length)
      .map((w) => '\\b' + namePattern(w) + (w.length > 3 ? '[a-z]*' : '\\b')));
  if (!alts.length) return html;
  const re = new RegExp('(<[^>]*>|&[#a-z0-9]+;)|(' + alts.join('|') + ')', 'gi');
  return html.replace(re, (m, tag) => {
    if (tag) return m;
    return ('<mark>' + m.replace(/<\/?i>/g, '</mark>$&<mark>') + '</mark>').replace(/<mark><\/mark>/g, '');
  });
}

// One stem for a word's King James and modern forms: -eth, -est, -ing, -ed, plurals, a
// final e, a doubled last letter. Both sides are stemmed, so near misses meet.
const stemCache = new Map();

function stem(w) {
  let s = stemCache.get(w);
  if (s === undefined) {
    s = stemWord(w);
    if (RANK.forms) stemCache.set(w, s);
  }
  return s;
}

function stemWord(w) {
  if (!RANK.forms) return w.replace(/['\u2019]s?$/, '');
  let s = w.replace(/['\u2019]s?$/, '');
  const n = s.length;
  if (n > 5 && /(eth|est)$/.test(s)) s = s.slice(0, -3);
  else if (n > 5 && s.endsWith('ing')) s = s.slice(0, -3);
  else if (n > 5 && s.endsWith('edst')) s = s.slice(0, -4);
  else if (n > 4 && s.endsWith('ed')) s = s.slice(0, -2);
  else if (n > 4 && s.endsWith('ies')) s = s.slice(0, -3) + 'y';
  else if (n > 4 && /(ches|shes|sses|xes)$/.test(s)) s = s.slice(0, -2);
  else if (n > 3 && s.endsWith('s') && !/(ss|us|is)$/.test(s)) s = s.slice(0, -1);
  if (s.length > 3 && /([b-df-hj-km-rt-z])\1$/.test(s)) s = s.slice(0, -1);
  if (s.length > 3 && s.endsWith('e')) s = s.slice(0, -1);
  return s;
}

// Each idea can be switched off, so the grounding bench can weigh it (--without=).
const RANK = { forms: true, bridge: true, names: true, windows: true, books: true, naves: true, web: true, alone: true, within: true };

export { RANK, mark, search, stem, unquoted, wordRe };
