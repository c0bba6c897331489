// Books, references and the text: names and aliases, reference parsing and labels, loading
// kjv.json.gz.
import { BASE, S, esc } from './base.js';

const NAMES = ['Genesis', 'Exodus', 'Leviticus', 'Numbers', 'Deuteronomy', 'Joshua', 'Judges', 'Ruth',
  '1 Samuel', '2 Samuel', '1 Kings', '2 Kings', '1 Chronicles', '2 Chronicles', 'Ezra', 'Nehemiah', 'Esther',
  'Job', 'Psalms', 'Proverbs', 'Ecclesiastes', 'Song of Solomon', 'Isaiah', 'Jeremiah', 'Lamentations',
  'Ezekiel', 'Daniel', 'Hosea', 'Joel', 'Amos', 'Obadiah', 'Jonah', 'Micah', 'Nahum', 'Habakkuk', 'Zephaniah',
  'Haggai', 'Zechariah', 'Malachi', 'Matthew', 'Mark', 'Luke', 'John', 'Acts', 'Romans', '1 Corinthians',
  '2 Corinthians', 'Galatians', 'Ephesians', 'Philippians', 'Colossians', '1 Thessalonians',
  '2 Thessalonians', '1 Timothy', '2 Timothy', 'Titus', 'Philemon', 'Hebrews', 'James', '1 Peter', '2 Peter',
  '1 John', '2 John', '3 John', 'Jude', 'Revelation'];
const OT_COUNT = 39;
const CHAPTERS = [50, 40, 27, 36, 34, 24, 21, 4, 31, 24, 22, 25, 29, 36, 10, 13, 10, 42, 150, 31, 12, 8, 66, 52,
  5, 48, 12, 14, 3, 9, 1, 4, 7, 3, 3, 3, 2, 14, 4, 28, 16, 24, 21, 28, 16, 16, 13, 6, 6, 4, 4, 5, 3, 6, 4, 3, 1,
  13, 5, 5, 3, 5, 1, 1, 1, 22];
// Abbreviations and other names, in normalised form, one group per book.
const ALIAS_LIST = ['gen gn ge', 'exod ex exo', 'lev lv', 'num nm nu', 'deut dt deu', 'josh jos',
  'judg jdg jg', 'rth ru', '1sam 1sa 1sm', '2sam 2sa 2sm', '1kgs 1ki 1kg', '2kgs 2ki 2kg', '1chr 1ch',
  '2chr 2ch', 'ezr', 'neh ne', 'esth est es', 'jb', 'ps psa psalm pss psm', 'prov pr prv pro',
  'eccl ecc ec qoh', 'song sos sng songofsongs canticles', 'isa is', 'jer je', 'lam la', 'ezek eze ezk',
  'dan da dn', 'hos ho', 'joe jl', 'am amo', 'obad ob oba', 'jon jnh', 'mic mi', 'nah na', 'hab',
  'zeph zep', 'hag hg', 'zech zec', 'mal', 'matt mt mat', 'mk mrk mar', 'lk luk', 'jn jhn joh', 'act ac',
  'rom ro rm', '1cor 1co', '2cor 2co', 'gal ga', 'eph ephes', 'phil php pp', 'col', '1thess 1th 1thes',
  '2thess 2th 2thes', '1tim 1ti', '2tim 2ti', 'tit ti', 'philem phm phlm', 'heb', 'jas jm jam',
  '1pet 1pe 1pt', '2pet 2pe 2pt', '1jn 1jo 1jhn', '2jn 2jo 2jhn', '3jn 3jo 3jhn', 'jud jude',
  'rev re rv revelations apocalypse'];
const ALIAS = new Map();
ALIAS_LIST.forEach((group, b) => group.split(' ').forEach((a) => ALIAS.set(a, b)));

function norm(s) {
  return String(s).toLowerCase()
    .replace(/\b(?:first|1st|i)\s+/, '1')
    .replace(/\b(?:second|2nd|ii)\s+/, '2')
    .replace(/\b(?:third|3rd|iii)\s+/, '3')
    .replace(/[^a-z0-9]/g, '');
}
const FULL = NAMES.map(norm);

function bookIndex(s) {
  const n = norm(s);
  if (n.length < 2) return -1;
  let i = FULL.indexOf(n);
  if (i >= 0) return i;
  if (n === 'psalm') return 18;
  if (ALIAS.has(n)) return ALIAS.get(n);
  if (n.length >= 3) {
    i = FULL.findIndex((f) => f.startsWith(n));
    if (i >= 0) return i;
  }
  return -1;
}
const exactBook = (s) => { const n = norm(s); return FULL.includes(n) || ALIAS.has(n) || n === 'psalm'; };

// A spelled-out prefix must be followed by a space, or "isaiah" would read
// as "i saiah".
const TYPED_RE = /^(?:([123])\s*|(iii|ii|i|first|second|third)\s+)?([a-z][a-z.]*(?:\s+of\s+[a-z]+)?)\s*(?:(\d{1,3})(?::(\d{1,3})(?:\s*[-\u2013]\s*(\d{1,3}))?)?)?$/i;

function parseRef(text) {
  const m = TYPED_RE.exec(String(text).trim());
  if (!m) return null;
  const prefix = m[1] || m[2];
  const b = bookIndex(prefix ? prefix + ' ' + m[3] : m[3]);
  if (b < 0) return null;
  let c = m[4] ? +m[4] : 1;
  let v1 = m[5] ? +m[5] : 0;
  let v2 = m[6] ? +m[6] : v1;
  if (CHAPTERS[b] === 1 && m[4] && !m[5] && c > 1) { v1 = v2 = c; c = 1; }
  if (c < 1 || c > CHAPTERS[b]) return null;
  return { b, c, v1, v2, chapterOnly: !v1, bookOnly: !m[4] };
}

function refLabel(r) {
  let s = NAMES[r.b] + ' ' + r.c;
  if (r.v1) {
    s += ':' + r.v1;
    if (r.v2 > r.v1) s += '-' + r.v2;
  }
  return s;
}

// ---- the text ------------------------------------------------------------

let B = null;        // [[name, [[verse, ...], ...]], ...]
let flat = null;     // [Verse]
let loading = null;  // the one load in progress
// What follows the text's arrival (index.js sets it: the word index, built when idle).
let afterLoad = () => {};
const setAfterLoad = (f) => { afterLoad = f; };

const plain = (t) => String(t).replace(/[[\]]/g, '');

// Names as search sees them, in the text and in what is typed: æ is "ae" (Cæsar,
// Judæa) and a hyphen inside a name goes (Beer-sheba, Beth-lehem), so "Caesar",
// "Beersheba" and "Bethlehem" find every verse of them. Takes lower case.
const fold = (s) => (/[\u00e6-]/.test(s) ? s.replace(/\u00e6/g, 'ae').replace(/([a-z])-(?=[a-z])/g, '$1') : s);

// A verse of the list; t is its text plain and in lower case, for search and grounding.
// Made on first use rather than at load: the index build makes them all when the page
// is idle, and a search before that makes those it reads.
class Verse {
  constructor(b, c, v, text) { this.b = b; this.c = c; this.v = v; this.text = text; this.low = null; }
  get t() {
    if (this.low === null) this.low = fold((this.text.indexOf('[') >= 0 ? plain(this.text) : this.text).toLowerCase());
    return this.low;
  }
}

const show = (t) => esc(t).replace(/\[([^\]]+)\]/g, '<i>$1</i>');
const verseText = (b, c, v) => (B && B[b] && B[b][1][c - 1] && B[b][1][c - 1][v - 1]) || '';
const chapterOf = (b, c) => (B && B[b] && B[b][1][c - 1]) || null;

// The text of a JSON file from its unpacked pieces, with the letters our files hold
// beyond ASCII (’ — æ) written as \u escapes, so that it decodes to one-byte strings. A
// single raw ’ makes a whole text two bytes a character: twice the memory, and slower
// to decode and parse. JSON allows such bytes only inside strings, where an escape means
// the same letter. Other letters, and any byte that doesn't begin a whole letter, stay
// as they are and decode as usual. The bytes pass through one reused block and are
// decoded a block at a time, so no copy of the whole file is made (fresh memory is slow
// to touch); strings of a block's size are also kept out of the collector's young
// objects, which it would copy. Returns the text in pieces, in order.
const LEADS = [0xC3, 0xE2];
const HEX = [48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 97, 98, 99, 100, 101, 102];
const BLOCK = 1 << 18;
function textPieces(chunks, blockSize = BLOCK) {
  const starts = [], at = [];
  let size = 0;
  for (const c of chunks) {
    starts.push(size);
    for (const lead of LEADS) for (let i = c.indexOf(lead); i >= 0; i = c.indexOf(lead, i + 1)) at.push(size + i);
    size += c.length;
  }
  at.sort((x, y) => x - y);
  // the byte at a position of the whole, or -1 outside it
  let bc = 0;
  const byteAt = (g) => {
    if (g < 0 || g >= size) return -1;
    while (g < starts[bc]) bc--;
    while (g >= starts[bc] + chunks[bc].length) bc++;
    return chunks[bc][g - starts[bc]];
  };
  const dec = new TextDecoder();
  const pieces = [];
  const block = new Uint8Array(Math.min(blockSize, size + 6 * at.length) || 1);
  let fill = 0;
  const put = (bytes) => {
    for (let o = 0; o < bytes.length;) {
      const n = Math.min(block.length - fill, bytes.length - o);
      block.set(bytes.subarray(o, o + n), fill);
      fill += n;
      o += n;
      if (fill === block.length) { pieces.push(dec.decode(block, { stream: true })); fill = 0; }
    }
  };
  let cc = 0;
  const copy = (from, to) => {
    while (from < to) {
      while (from >= starts[cc] + chunks[cc].length) cc++;
      const c = chunks[cc], s = from - starts[cc], e = Math.min(c.length, to - starts[cc]);
      put(c.subarray(s, e));
      from += e - s;
    }
  };
  const esc = new Uint8Array(6);
  esc[0] = 92; esc[1] = 117; // \u
  let from = 0;
  for (const i of at) {
    const lead = byteAt(i), b1 = byteAt(i + 1), b2 = byteAt(i + 2);
    // after a backslash an escape would be read as text, and bad JSON as good
    if (byteAt(i - 1) === 92) continue;
    let cp, n;
    if (lead === 0xC3) {
      if ((b1 & 0xC0) !== 0x80) continue;
      cp = ((lead & 0x1F) << 6) | (b1 & 0x3F); n = 2;
    } else {
      if ((b1 & 0xC0) !== 0x80 || (b2 & 0xC0) !== 0x80) continue;
      cp = ((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F); n = 3;
    }
    copy(from, i);
    esc[2] = HEX[cp >> 12 & 15]; esc[3] = HEX[cp >> 8 & 15]; esc[4] = HEX[cp >> 4 & 15]; esc[5] = HEX[cp & 15];
    put(esc);
    from = i + n;
  }
  copy(from, size);
  pieces.push(dec.decode(block.subarray(0, fill)));
  return pieces;
}

// JSON.parse for a text in pieces of arrays, objects and strings whose only escapes are
// the \u letters above, as the Bible text is: each string becomes a slice of its piece
// rather than a copy, which spares the collector four megabytes of new strings. Throws a
// SyntaxError for anything else (numbers, an escaped quote, a "__proto__" key, bad JSON),
// which parseSliced leaves to JSON.parse. Raw control characters inside strings are let
// through.
function sliceParse(text) {
  const pieces = typeof text === 'string' ? [text] : text;
  let p = 0, s = pieces[0] || '', i = 0;
  // the code at the cursor, moving on to the next piece at the end of one
  const code = () => {
    while (i >= s.length) {
      if (p + 1 >= pieces.length) return NaN;
      s = pieces[++p];
      i = 0;
    }
    return s.charCodeAt(i);
  };
  const space = () => {
    let c;
    while ((c = code()) === 32 || c === 10 || c === 13 || c === 9) i++;
    return c;
  };
  const value = () => {
    const c = space();
    if (c === 34) { // "
      i++;
      let v = '';
      for (;;) {
        const j = s.indexOf('"', i);
        if (j >= 0) { v += s.substring(i, j); i = j + 1; break; }
        v += s.substring(i);
        i = s.length;
        if (Number.isNaN(code())) throw new SyntaxError();
      }
      // an escaped quote ends this early, and then this parse fails
      if (v.indexOf('\\') >= 0) v = JSON.parse('"' + v + '"');
      return v;
    }
    if (c === 91) { // [
      i++;
      const a = [];
      if (space() === 93) { i++; return a; }
      for (;;) {
        a.push(value());
        const d = space();
        i++;
        if (d === 93) return a;
        if (d !== 44) throw new SyntaxError();
      }
    }
    if (c === 123) { // {
      i++;
      const o = {};
      if (space() === 125) { i++; return o; }
      for (;;) {
        if (space() !== 34) throw new SyntaxError();
        const k = value();
        if (k === '__proto__' || space() !== 58) throw new SyntaxError();
        i++;
        o[k] = value();
        const d = space();
        i++;
        if (d === 125) return o;
        if (d !== 44) throw new SyntaxError();
      }
    }
    throw new SyntaxError();
  };
  const v = value();
  if (!Number.isNaN(space())) throw new SyntaxError();
  return v;
}

function parseSliced(text) {
  try {
    return sliceParse(text);
  } catch (e) {
    // JSON.parse gives the value or the error
    return JSON.parse(typeof text === 'string' ? text : text.join(''));
  }
}

const parseWhole = (pieces) => JSON.parse(pieces.join(''));

// The value of a .json.gz answer, unpacked while it arrives. A server may already have
// undone the gzip on the way: the first two bytes tell.
async function gzJSON(res, parse = parseWhole) {
  const reader = res.body.getReader();
  let head = new Uint8Array(0), done = false;
  while (!done && head.length < 2) {
    const r = await reader.read();
    done = r.done;
    if (r.value) { const h = new Uint8Array(head.length + r.value.length); h.set(head); h.set(r.value, head.length); head = h; }
  }
  const body = new ReadableStream({
    start(c) { if (head.length) c.enqueue(head); if (done) c.close(); },
    async pull(c) { const r = await reader.read(); if (r.done) c.close(); else c.enqueue(r.value); },
    cancel(why) { return reader.cancel(why); },
  });
  const gz = head[0] === 0x1f && head[1] === 0x8b;
  const bytes = (gz ? body.pipeThrough(new DecompressionStream('gzip')) : body).getReader();
  const chunks = [];
  for (;;) {
    const r = await bytes.read();
    if (r.done) break;
    chunks.push(r.value);
  }
  return parse(textPieces(chunks));
}

async function fetchBible() {
  const res = await S.api(BASE + 'kjv.json.gz', {});
  if (!res.ok) throw new Error('The Bible text could not be loaded (' + res.status + ').');
  return takeBible(await gzJSON(res, parseSliced));
}

// The text in memory from kjv.json.gz's value: the books, and every verse in order.
function takeBible(data) {
  const list = [];
  // Plain loops: this runs once, before the engine has compiled it, and nested callbacks
  // took twice as long.
  const books = data.b;
  for (let b = 0; b < books.length; b++) {
    const chapters = books[b][1];
    for (let ci = 0; ci < chapters.length; ci++) {
      const verses = chapters[ci];
      for (let vi = 0; vi < verses.length; vi++) if (verses[vi]) list.push(new Verse(b, ci + 1, vi + 1, verses[vi]));
    }
  }
  flat = list;
  B = data.b;
  afterLoad();
  return B;
}

function loadBible() {
  if (B) return Promise.resolve(B);
  if (loading) return loading;
  const p = fetchBible();
  loading = p;
  // A failed load is forgotten so the next use tries again.
  p.then(() => { if (loading === p) loading = null; }, () => { if (loading === p) loading = null; });
  return p;
}

const REF_RE = /\b(?:(1|2|3|I|II|III|First|Second|Third|1st|2nd|3rd)\s*)?([A-Z][a-z]+\.?(?:\s+of\s+[A-Z][a-z]+)?)\s+(\d{1,3})(?::(\d{1,3})(?:\s*[-\u2013]\s*(\d{1,3}))?)?(?!\d|:\d)/g;

// Every match of REF_RE whose book is known, with the one-chapter rule
// applied. After a capitalised word that names no book ("In 1 John 3")
// the search resumes just after it, so the real reference is still found;
// so it does when a number before a book makes the reference impossible
// ("Chapter 3 John 3:16" is John 3:16, not 3 John).
function refMatches(text) {
  const out = [];
  const re = new RegExp(REF_RE.source, 'g');
  let m;
  while ((m = re.exec(text))) {
    const prefix = m[1];
    const word = prefix ? prefix + ' ' + m[2] : m[2];
    const b = bookIndex(word);
    if (b < 0) { re.lastIndex = m.index + (prefix ? prefix.length : 1); continue; }
    let c = +m[3];
    let hasVerse = m[4] !== undefined;
    let verse = hasVerse ? +m[4] : 0;
    let last = m[5] ? +m[5] : 0;
    if (CHAPTERS[b] === 1 && !hasVerse && c > 1) { verse = c; c = 1; hasVerse = true; }
    if (prefix && (c < 1 || c > CHAPTERS[b])) { re.lastIndex = m.index + prefix.length; continue; }
    out.push({ index: m.index, text: m[0], b, c, hasVerse, verse, last, full: FULL.includes(norm(word)) || norm(word) === 'psalm' });
  }
  return out;
}

function extractRefs(text) {
  const refs = [];
  for (const m of refMatches(String(text))) {
    if (m.c < 1 || m.c > CHAPTERS[m.b]) continue;
    const ch = chapterOf(m.b, m.c);
    const n = ch ? ch.length : 0;
    // A written verse below 1 ("John 3:0") names nothing.
    const v1 = m.hasVerse ? m.verse : 1;
    let v2 = m.last || (m.hasVerse ? m.verse : n);
    if (v1 < 1 || v1 > n) continue;
    v2 = Math.min(Math.max(v2, v1), n);
    refs.push({ b: m.b, c: m.c, v1, v2, chapterOnly: !m.hasVerse, bookOnly: false });
  }
  return refs;
}

// A packed data file; `what` names it in the message when it can't be had.
async function fetchGz(name, what) {
  const res = await S.api(BASE + name, {});
  if (!res.ok) throw new Error('The ' + what + ' could not be loaded (' + res.status + ').');
  return gzJSON(res);
}

// A failed load is forgotten so that the next use tries again.
function once(get, set, make) {
  const cur = get();
  if (cur) return cur;
  const p = make();
  set(p);
  p.then(() => { if (get() === p) set(null); }, () => { if (get() === p) set(null); });
  return p;
}

const BLOCKS = 'p, li, td, th, h3, h4, blockquote';

export {
  ALIAS, B, BLOCKS, CHAPTERS, FULL, NAMES, OT_COUNT, bookIndex, chapterOf, exactBook, extractRefs,
  fetchGz, flat, fold, gzJSON, loadBible, norm, once, parseRef, parseSliced, plain, refLabel,
  refMatches, setAfterLoad, show, sliceParse, takeBible, textPieces, verseText,
};
