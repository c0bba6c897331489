// Word study as data: the word layer (Strong's numbers, words of Jesus, paragraph starts,
// margin notes) and the Hebrew and Greek dictionary, each a file of its own fetched the
// first time something needs it, never at page start; search by number, the dictionary
// block for grounding and the word-claim marks. The reader's word panel is wordpanel.js.
import { S, esc, groundOn } from './base.js';
import {
  B, BLOCKS, NAMES, OT_COUNT, extractRefs, fetchGz, flat, loadBible, once, plain, refMatches,
  show, verseText,
} from './text.js';
import { STOP, inScope, terms } from './terms.js';

const WORDS_FILE = 'kjv-words.json.gz';
const DICT_FILE = 'strongs.json.gz';
const NUM_RE = /^\s*([GH])\s?0*([1-9]\d{0,3})\s*$/i;

let WL = null;          // the layer's verses: WL[b][c - 1][v - 1] = [para, words, red, notes]
let byNum = null;       // 'G25' -> flat indices of the verses that carry it
let DICT = null;        // { H: [...], G: [...] }, entry n at index n - 1
let wordsLoading = null;
let dictLoading = null;

function loadWords() {
  if (WL) return Promise.resolve(WL);
  return once(() => wordsLoading, (p) => { wordsLoading = p; }, async () => {
    await loadBible();
    const data = await fetchGz(WORDS_FILE, 'word study data');
    if (!Array.isArray(data.v) || data.v.length !== NAMES.length) throw new Error('The word study data is damaged.');
    const idx = new Map();
    let k = 0;
    data.v.forEach((chapters, b) => {
      const own = b < OT_COUNT ? 'H' : 'G', other = b < OT_COUNT ? 'G' : 'H';
      for (const verses of chapters) {
        for (const e of verses) {
          const w = e[1];
          if (w) {
            for (let i = 2; i < w.length; i += 3) {
              const key = (w[i] > 0 ? own : other) + Math.abs(w[i]);
              let list = idx.get(key);
              if (!list) idx.set(key, (list = []));
              if (list[list.length - 1] !== k) list.push(k);
            }
          }
          k++;
        }
      }
    });
    byNum = idx;
    WL = data.v;
    return WL;
  });
}

function loadDict() {
  if (DICT) return Promise.resolve(DICT);
  return once(() => dictLoading, (p) => { dictLoading = p; }, async () => {
    const data = await fetchGz(DICT_FILE, 'word study data');
    if (!Array.isArray(data.H) || !Array.isArray(data.G)) throw new Error('The dictionary data is damaged.');
    DICT = data;
    return DICT;
  });
}

// "g26", "H 0430" -> "G26", "H430"; anything else -> null.
function strongsQuery(q) {
  const m = NUM_RE.exec(String(q));
  return m ? m[1].toUpperCase() + m[2] : null;
}

function entry(num) {
  if (!DICT || !num) return null;
  const list = DICT[num[0]];
  const e = list && list[+num.slice(1) - 1];
  if (!e) return null;
  return { num, word: e[0], trans: e[1], pron: e[2], def: e[3], renders: e[4] || [] };
}

const layerOf = (b, c, v) => (WL && WL[b] && WL[b][c - 1] && WL[b][c - 1][v - 1]) || null;

// The tagged words of a verse: [{s, e, n: 'G25'}], offsets in its text.
function wordsIn(b, c, v) {
  const L = layerOf(b, c, v);
  const out = [];
  if (!L || !L[1]) return out;
  const own = b < OT_COUNT ? 'H' : 'G', other = b < OT_COUNT ? 'G' : 'H';
  let end = 0;
  const w = L[1];
  for (let i = 0; i < w.length; i += 3) {
    const s = end + w[i];
    end = s + w[i + 1];
    out.push({ s, e: end, n: (w[i + 2] > 0 ? own : other) + Math.abs(w[i + 2]) });
  }
  return out;
}

const pairs = (flatList) => { const out = []; for (let i = 0; i + 1 < (flatList || []).length; i += 2) out.push([flatList[i], flatList[i + 1]]); return out; };
const said = (t, w) => plain(t.slice(w.s, w.e)).replace(/\s+/g, ' ').trim();

// The verse text with its layer as HTML: words of Jesus in span.wj, tagged
// words as word-study buttons (or what tag() gives), margin-note markers,
// supplied words in italics. Elements are closed and reopened where they
// cross, so the HTML always nests.
function layHTML(t, words, red, notes, tag) {
  const n = t.length;
  const wordAt = new Int32Array(n + 1).fill(-1);
  words.forEach((w, i) => { for (let x = w.s; x < w.e && x < n; x++) wordAt[x] = i; });
  const redAt = new Uint8Array(n + 1);
  for (const [a, z] of red) for (let x = a; x < z && x < n; x++) redAt[x] = 1;
  const noteAt = new Map();
  for (const [at, text] of notes) { if (!noteAt.has(at)) noteAt.set(at, []); noteAt.get(at).push(text); }
  let h = '', R = 0, W = -1, I = false, depth = 0, close = '';
  const shut = (level) => {
    if (I) { h += '</i>'; I = false; }
    if (level <= 1 && W >= 0) { h += close; W = -1; }
    if (level <= 0 && R) { h += '</span>'; R = 0; }
  };
  for (let x = 0; x <= n; x++) {
    if (noteAt.has(x)) {
      shut(1);
      for (const text of noteAt.get(x)) {
        h += '<button type="button" class="bnm" aria-expanded="false" aria-label="Margin note" title="' + esc(text) + '">*</button>' +
          '<span class="bnm-t" role="note" hidden>' + esc(text) + '</span>';
      }
    }
    if (x === n) break;
    const ch = t[x];
    if (ch === '[') { depth++; continue; }
    if (ch === ']') { depth = Math.max(0, depth - 1); continue; }
    const r = redAt[x], w = wordAt[x], it = depth > 0;
    if (r !== R) shut(0);
    else if (w !== W) shut(1);
    else if (it !== I) shut(2);
    if (r && !R) { h += '<span class="wj">'; R = 1; }
    if (w >= 0 && W !== w) { const tg = tag(words[w]); h += tg[0]; close = tg[1]; W = w; }
    if (it && !I) { h += '<i>'; I = true; }
    h += esc(ch);
  }
  shut(0);
  return h;
}

// A verse of the reader: plain until the layer is in.
function verseHTML(b, c, v, t) {
  const L = layerOf(b, c, v);
  if (!L) return show(t);
  return layHTML(t, wordsIn(b, c, v), pairs(L[2]), pairs(L[3]), (w) => {
    const word = said(t, w);
    return ['<span class="sw" role="button" tabindex="-1" data-n="' + w.n + '" aria-label="' + esc('Word study: ' + word) + '">', '</span>'];
  });
}

// A search result for a number: the words with that number marked.
function numberHTML(e, num) {
  const t = verseText(e.b, e.c, e.v);
  const L = layerOf(e.b, e.c, e.v);
  if (!L) return show(t);
  return layHTML(t, wordsIn(e.b, e.c, e.v).filter((w) => w.n === num), [], [], () => ['<mark>', '</mark>']);
}

function wordSearch(num, scope) {
  if (!byNum || !flat) return [];
  return (byNum.get(num) || []).map((k) => flat[k]).filter((e) => e && inScope(e.b, scope));
}

// ---- the reader ------------------------------------------------------------

const WORD_Q = /\b(?:mean|means|meaning|meant|definition|define|greek|hebrew|aramaic|original(?:ly)?|translated|lexicon|strong['\u2019]?s|etymology)\b/i;
const META = new Set(('mean means meaning meant definition define greek hebrew aramaic original originally translated lexicon ' +
  'strong strongs etymology word words term language here really actually exactly used use').split(' '));
const isWordQuestion = (q) => WORD_Q.test(String(q));

// The words a word question asks about: what is left without references,
// common words and the words of asking ("mean", "Greek").
function askedWords(query) {
  if (!isWordQuestion(query)) return [];
  let q = String(query);
  for (const m of refMatches(q).reverse()) q = q.slice(0, m.index) + ' ' + q.slice(m.index + m.text.length);
  return terms(q).words.map((w) => w.replace(/'/g, '')).filter((w) => w.length > 2 && !STOP.has(w) && !META.has(w));
}

const foldLatin = (s) => String(s).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().replace(/[^a-z]/g, '');

// Ensures what the prompt's grounding needs is in memory before it is built:
// the text for any question while "Use the Bible" is on (a question sent
// before the idle load finished would go without verses), and the layer and
// the dictionary for a question about a word. The chat waits for it, or for Stop.
function prepare(query) {
  if (!groundOn()) return undefined;
  const forWords = () => ((WL && DICT) || !askedWords(query).length ? undefined : Promise.all([loadWords(), loadDict()]));
  if (B) { const p = forWords(); return p && p.catch(() => {}); }
  return loadBible().then(forWords).catch(() => {});
}

// The dictionary entries of the words the question asks about, found in the
// verses given to the model ("charity" in 1 Corinthians 13) or by their
// transliteration ("agape"). null for other questions.
const MAX_ENTRIES = 6;
function wordContext(query, verses, room) {
  if (!WL || !DICT) return null;
  const asked = askedWords(query);
  if (!asked.length) return null;
  const found = new Map();   // num -> {words: Set, refs: []}
  const note = (num, word, ref) => {
    if (!found.has(num)) found.set(num, { words: new Set(), refs: [] });
    const f = found.get(num);
    f.words.add(word);
    if (ref && !f.refs.includes(ref) && f.refs.length < 3) f.refs.push(ref);
  };
  const hits = (a, s) => a === s || (a.length >= 4 && s.startsWith(a)) || (s.length >= 4 && a.startsWith(s));
  // With a reference in the question, the words are the ones in that passage.
  const refs = extractRefs(query);
  const inRefs = ({ b, c, v }) => refs.some((r) => r.b === b && r.c === c && v >= r.v1 && v <= r.v2);
  for (const { b, c, v } of refs.length ? verses.filter(inRefs) : verses) {
    const t = verseText(b, c, v);
    for (const w of wordsIn(b, c, v)) {
      const word = said(t, w).toLowerCase();
      const words = word.split(/[^a-z’']+/).filter(Boolean);
      if (asked.some((a) => words.some((s) => hits(a, s)))) note(w.n, word, NAMES[b] + ' ' + c + ':' + v);
    }
  }
  for (const a of asked) {
    for (const L of ['G', 'H']) {
      DICT[L].forEach((e, i) => { if (e && e[1] && foldLatin(e[1]) === a) note(L + (i + 1), a, ''); });
    }
  }
  if (!found.size) return null;
  const lines = [];
  const used = [];
  const keep = [];
  let left = room;
  for (const [num, f] of [...found].slice(0, MAX_ENTRIES)) {
    const line = wordLine(num, [...f.words], f.refs);
    if (!line || line.length + 1 > left) continue;
    lines.push(line);
    used.push('Strong\u2019s ' + num);
    keep.push([num, [...f.words], f.refs.slice()]);
    left -= line.length + 1;
  }
  if (!lines.length) return null;
  return { text: wordsBlock(lines), used, keep };
}

// An entry's line: the dictionary's words, and which words of the question (and
// verses) it is for. null when the dictionary has no such entry.
function wordLine(num, words, refs) {
  const e = entry(num);
  if (!e) return null;
  const ren = pairs(e.renders).slice(0, 8).map(([r]) => r).join(', ');
  return num + ' ' + e.word + (e.trans ? ' (' + e.trans + (e.pron ? ', ' + e.pron : '') + ')' : '') +
    ', for \u201c' + words.join('\u201d, \u201c') + '\u201d' + (refs.length ? ' in ' + refs.join('; ') : '') +
    ': ' + e.def + (ren ? ' King James renderings: ' + ren + '.' : '');
}
const wordsBlock = (lines) => 'Hebrew and Greek words behind the words asked about, from Strong\u2019s public-domain dictionary (cite the number, e.g. G26, when you use an entry):\n<<<WORDS>>>\n' +
  lines.join('\n') + '\n<<<END WORDS>>>';

// The block again from its entries ([number, words, verses], a question's `keep`), or
// null when they are malformed or the dictionary lacks one (or isn't loaded).
function wordsRemake(list) {
  const strs = (a) => Array.isArray(a) && a.length <= 50 && a.every((x) => typeof x === 'string');
  if (!Array.isArray(list) || !list.length || list.length > MAX_ENTRIES) return null;
  const lines = [];
  for (const k of list) {
    if (!Array.isArray(k) || k.length !== 3 || typeof k[0] !== 'string' || strongsQuery(k[0]) !== k[0] || !strs(k[1]) || !strs(k[2])) return null;
    const line = wordLine(k[0], k[1], k[2]);
    if (!line) return null;
    lines.push(line);
  }
  return wordsBlock(lines);
}

// ---- word claims in answers -------------------------------------------------

const W_OK = 'Matches the dictionary';
const W_DIFF = 'Differs from the dictionary';
// A number written as a Strong's claim: "agape (G26)"; or bare beside its word,
// "ahab H157", "G26 agape", "G26, agape", where the word must be a transliteration
// or original word of the dictionary, so "the G20 nations" and "G7 leaders" are no claims.
const CLAIM_WORD = "(?<![\\p{L}\\u02bc\\u2019'-])([\\p{L}\\u02bc\\u2019'-]{2,})";
const CLAIM_NUM = '([GH])\\s?0*([1-9]\\d{0,3})';
const CLAIM_RE = new RegExp(CLAIM_WORD + '\\s*\\(\\s*' + CLAIM_NUM + '\\s*\\)' +
  '|' + CLAIM_WORD + '[\\s,:\\u2014\\u2013-]+' + CLAIM_NUM + '(?![\\p{L}\\d])' +
  '|\\b' + CLAIM_NUM + '\\s*[:,\\u2014\\u2013-]?\\s*\\(?\\s*' + CLAIM_WORD.slice(CLAIM_WORD.indexOf(')') + 1), 'gu');
const NOT_A_WORD = new Set('is in the and or of for as a an means meaning word which that this strong strongs greek hebrew'.split(' '));

// How a word can be written for an entry: its transliteration and original
// word folded to plain letters, and its King James renderings.
// Its spellings: the transliteration and the original word, whole and each
// of their spellings ("'âhab 'âhêb" is two).
function spellings(e) {
  const out = new Set();
  const foldOrig = (w) => w.normalize('NFD').replace(/[\u0300-\u036f\u0591-\u05c7]/g, '').toLowerCase();
  const tr = e.trans.replace(/[’'‛ʼ]/g, '');
  for (const t of [tr, ...tr.split(/\s+/)]) {
    const f = foldLatin(t);
    if (f) { out.add(f); out.add(f.replace(/iy/g, 'i').replace(/w/g, 'v')); }
  }
  for (const o of [e.word.replace(/\s+/g, ''), ...e.word.split(/\s+/)]) if (foldOrig(o)) out.add(foldOrig(o));
  return out;
}
function forms(e) {
  const out = spellings(e);
  for (const [r] of pairs(e.renders)) for (const w of r.split(/\s+/)) out.add(foldLatin(w));
  return out;
}
let formIndex = null;     // folded form -> numbers that have it
function numbersFor(form) {
  if (!formIndex) {
    formIndex = new Map();
    for (const L of ['G', 'H']) {
      DICT[L].forEach((raw, i) => {
        const e = raw && entry(L + (i + 1));
        if (!e) return;
        for (const f of forms(e)) { if (!formIndex.has(f)) formIndex.set(f, []); formIndex.get(f).push(e.num); }
      });
    }
  }
  return formIndex.get(form) || [];
}
let spellIndex = null;    // 'G' or 'H' + each entry's spellings
function spelled(w, letter) {
  if (!spellIndex) {
    spellIndex = new Set();
    for (const L of ['G', 'H']) {
      DICT[L].forEach((raw, i) => {
        const e = raw && entry(L + (i + 1));
        if (!e) return;
        for (const f of spellings(e)) spellIndex.add(L + f);
      });
    }
  }
  return spellIndex.has(letter + w);
}
// A bare number is a claim only beside a word the dictionary spells: its own
// (with the slack of near) or another entry's of the same language.
function bareClaim(word, num) {
  const e = entry(num);
  const w = foldAny(word);
  if (!e || !w) return false;
  return spelled(w, num[0]) || [...spellings(e)].some((f) => near(f, w));
}
const near = (a, b) => {
  if (Math.abs(a.length - b.length) > 1 || a.length < 4) return a === b;
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  return a.slice(i + (a.length >= b.length ? 1 : 0)) === b.slice(i + (b.length >= a.length ? 1 : 0));
};
const foldAny = (w) => {
  const latin = foldLatin(w);
  return latin || w.normalize('NFD').replace(/[\u0300-\u036f\u0591-\u05c7]/g, '').toLowerCase();
};

// One claim: 'ok', {state: 'differs', ...} or null (nothing to say).
function checkClaim(word, num) {
  const e = entry(num);
  if (!e) return null;
  const w = foldAny(word);
  if (!w || NOT_A_WORD.has(w)) return null;
  const mine = forms(e);
  if (mine.has(w) || [...mine].some((f) => near(f, w))) return { state: 'ok', e };
  const others = numbersFor(w).filter((n) => n !== num && n[0] === num[0]);
  if (!others.length) return null;
  return { state: 'differs', e, word, others: others.slice(0, 3) };
}

function claimMark(res, num) {
  const sr = (t) => '<span class="qsr">' + esc(t) + '</span>';
  const e = res.e;
  const name = e.word + (e.trans ? ' (' + e.trans + ')' : '');
  if (res.state === 'ok') {
    return '<span class="qmark qok" title="' + esc(W_OK + ': ' + num + ' ' + name) + '"><span aria-hidden="true">\u2713</span>' + sr(W_OK) + '</span>';
  }
  const other = res.others.map((n) => { const o = entry(n); return n + ' ' + o.word + (o.trans ? ' (' + o.trans + ')' : ''); }).join(', ');
  return '<button type="button" class="qmark qwarn" aria-expanded="false" title="' + esc(W_DIFF) + '">' +
    '<span aria-hidden="true">\u26a0</span>' + sr(W_DIFF) + '</button>' +
    '<span class="qpop" role="note" hidden><span class="qpop-h">' + esc(num) + ' in the dictionary</span>' +
    '<span class="qpop-t">' + esc(num + ' is ' + name + ': ' + e.def) + '</span>' +
    '<span class="qpop-d">' + esc('\u201c' + res.word + '\u201d is ' + other + '.') + '</span></span>';
}

let dictWaiting = false;
// Marks "agape (G26)" and "G5368 phileo" in a finished answer, after the
// quote marks. Text in links, code and the reasoning summary is left alone.
function markWordClaims(root) {
  const blocks = [...root.querySelectorAll(BLOCKS)].filter((bl) => !bl.querySelector(BLOCKS));
  for (const block of blocks) {
    const nodes = [];
    let text = '';
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        for (let el = node.parentElement; el && el !== block; el = el.parentElement) {
          if (/^(A|CODE|PRE|SUMMARY)$/.test(el.tagName) || el.classList.contains('qcheck')) return NodeFilter.FILTER_REJECT;
        }
        return NodeFilter.FILTER_ACCEPT;
      },
    });
    while (walker.nextNode()) { nodes.push({ node: walker.currentNode, s: text.length }); text += walker.currentNode.nodeValue; }
    if (!/[GH]\s?\d/.test(text)) continue;
    if (!DICT) {
      if (!dictWaiting) {
        dictWaiting = true;
        loadDict().then(() => { if (typeof S.render === 'function') S.render(); }, () => {}).finally(() => { dictWaiting = false; });
      }
      return;
    }
    const marks = [];
    const re = new RegExp(CLAIM_RE.source, 'gu');
    let m;
    while ((m = re.exec(text))) {
      const word = m[1] || m[4] || m[9];
      const num = (m[2] || m[5] || m[7]).toUpperCase() + (m[3] || m[6] || m[8]);
      // a bare code that is no claim ("The G20"): the number may still begin one ("G20 … ")
      if (!m[1] && !bareClaim(word, num)) { re.lastIndex = m.index + 1; continue; }
      const res = checkClaim(word, num);
      if (res) marks.push({ at: m.index + m[0].length, html: claimMark(res, num) });
    }
    // From the end, so that earlier offsets stay valid.
    for (const mk of marks.reverse()) {
      let hold = nodes[0];
      for (const n of nodes) if (n.s < mk.at) hold = n;
      const off = mk.at - hold.s;
      const after = off < hold.node.nodeValue.length ? hold.node.splitText(off) : null;
      const span = document.createElement('span');
      span.className = 'qcheck wclaim';
      span.innerHTML = mk.html;
      hold.node.parentNode.insertBefore(span, after || hold.node.nextSibling);
    }
  }
}

export {
  DICT, WL, byNum, checkClaim, entry, layerOf, loadDict, loadWords, markWordClaims, numberHTML,
  pairs, prepare, strongsQuery, verseHTML, wordContext, wordSearch, wordsIn, wordsRemake,
};
