// The word layer of the King James text (Strong's tags, words of Jesus,
// paragraph starts, margin notes) and the Hebrew and Greek dictionaries, for
// build-kjv.mjs. Everything is measured in the plain verse text that
// convertVerse makes, so the page can lay the layer over kjv.json.gz.
import { convertVerse } from './build-kjv.mjs';

// Private-use characters stand in for the markup we keep while the verse goes
// through the same conversion as the text; their places in the result are the
// offsets. None of them occurs in the module.
const W_OPEN = '\uE000', W_CLOSE = '\uE001', Q_OPEN = '\uE002', Q_CLOSE = '\uE003', NOTE = '\uE004';

function noteText(inner) {
  let s = inner.replace(/<reference\b[^>]*>[\s\S]*?<\/reference>/g, '');
  s = s.replace(/<divineName\b[^>]*>([\s\S]*?)<\/divineName>/g, (_, t) => t.toUpperCase());
  s = s.replace(/<[^>]*>/g, '').replace(/\\\+?nd\*?/g, '');
  return s.replace(/'/g, '\u2019').replace(/\s+/g, ' ').trim();
}

// One verse's markup to {text, words: [[start, end, 'G25']], red: [[start, end]],
// para, notes: [[at, text]]}. text is exactly convertVerse(osis).
export function verseLayer(osis) {
  const nums = [];
  const notes = [];
  const para = /¶|<div\b[^>]*\bsID="[^"]*"[^>]*\btype="x-p"|<div\b[^>]*\btype="x-p"[^>]*\bsID=/.test(osis);
  let s = osis;
  s = s.replace(/<note\b[^>]*\/>/g, '').replace(/<note\b[^>]*>([\s\S]*?)<\/note>/g, (_, inner) => {
    const t = noteText(inner);
    if (!t) return '';
    notes.push(t);
    return NOTE;
  });
  s = s.replace(/<w\b[^>]*\blemma="strong:([GH])0*(\d+)"[^>]*>/g, (_, l, n) => { nums.push(l + n); return W_OPEN; });
  s = s.replace(/<\/w>/g, W_CLOSE);
  s = s.replace(/<q\b[^>]*\bwho="Jesus"[^>]*>/g, Q_OPEN).replace(/<\/q>/g, Q_CLOSE);
  const marked = convertVerse(s);
  // Take the marks out and collapse the white space again: a mark between two
  // spaces would otherwise leave both.
  let text = '';
  const words = [], red = [], at = [];
  let wi = 0, open = null, q = null;
  for (const ch of marked) {
    if (ch === W_OPEN) open = { s: text.length, n: nums[wi++] };
    else if (ch === W_CLOSE) { if (open) { open.e = text.length; words.push(open); } open = null; }
    else if (ch === Q_OPEN) q = text.length;
    else if (ch === Q_CLOSE) { if (q !== null) red.push([q, text.length]); q = null; }
    else if (ch === NOTE) at.push(text.length);
    else if (ch === ' ' && (text.length === 0 || text.endsWith(' '))) continue;
    else text += ch;
  }
  const len = text.trimEnd().length;
  text = text.slice(0, len);
  const clip = (x) => Math.min(x, len);
  // A span's edges move off the spaces around it.
  const fit = (a, b) => {
    a = clip(a); b = clip(b);
    while (a < b && text[a] === ' ') a++;
    while (b > a && text[b - 1] === ' ') b--;
    return [a, b];
  };
  const wordSpans = words.map((w) => [...fit(w.s, w.e), w.n]);
  return { text, words: wordSpans, red: red.map(([a, b]) => fit(a, b)), para, notes: at.map((p, i) => [clip(p), notes[i]]), tags: nums.length };
}

export const WORDS_TITLE = 'Word layer of the King James Version (SWORD module engKJV2006eb, Debian package sword-text-kjv): ' +
  'Strong\u2019s numbers, words of Jesus, paragraph starts and margin notes, as offsets in the verse texts of kjv.json.gz.';
export const DICT_TITLE = 'Strong\u2019s Hebrew and Greek dictionaries, public domain (SWORD modules StrongsHebrew and StrongsGreek, ' +
  'Debian packages sword-dict-strongs-hebrew and sword-dict-strongs-greek), with the King James renderings counted from the word layer.';

// raw: 66 books of chapters of verse markup. Returns the layer's JSON, its
// figures and, per number, how the King James renders it.
//
// A verse is [para, words, red, notes] with empty tails left off: words as
// flat triples [gap from the previous word's end, length, number], the number
// negative when its letter is not the testament's own (H in the Old, G in the
// New); red as flat [start, end] pairs; notes as flat [at, text] pairs.
export function buildLayer(raw, otCount, check) {
  const stats = { tags: 0, verses: 0, tagged: 0, red: 0, para: 0, notes: 0 };
  const renders = new Map();
  const v = raw.map((chapters, b) => chapters.map((verses, ci) => verses.map((osis, vi) => {
    const L = verseLayer(osis);
    if (check && L.text !== check(osis)) throw new Error(`word layer text differs from the verse text at book ${b + 1} ${ci + 1}:${vi + 1}`);
    stats.verses++;
    stats.tags += L.tags;
    if (L.words.length) stats.tagged++;
    if (L.red.length) stats.red++;
    if (L.para) stats.para++;
    stats.notes += L.notes.length;
    const own = b < otCount ? 'H' : 'G';
    const w = [];
    let end = 0;
    for (const [s, e, n] of L.words) {
      const num = +n.slice(1);
      w.push(s - end, e - s, n[0] === own ? num : -num);
      end = e;
      const said = L.text.slice(s, e).replace(/[[\]]/g, '').toLowerCase().replace(/\s+/g, ' ').trim();
      if (!said) continue;
      let m = renders.get(n);
      if (!m) renders.set(n, (m = new Map()));
      m.set(said, (m.get(said) || 0) + 1);
    }
    const entry = [L.para ? 1 : 0, w, L.red.flat(), L.notes.flat()];
    while (entry.length > 1 && !(entry[entry.length - 1].length)) entry.pop();
    return entry;
  })));
  return { json: JSON.stringify({ t: WORDS_TITLE, v }), stats, renders };
}

const strip = (s) => s.replace(/<[^>]*>/g, '').replace(/[{}]/g, '').replace(/\s+/g, ' ').trim();

// One dictionary entry's markup to [word, transliteration, pronunciation, definition].
export function dictEntry(markup) {
  const orth = /<orth>([\s\S]*?)<\/orth>/.exec(markup);
  const trans = /<orth\b[^>]*\btype="trans"[^>]*>([\s\S]*?)<\/orth>/.exec(markup);
  const pron = /<pron\b[^>]*>([\s\S]*?)<\/pron>/.exec(markup);
  // the Greek entries also spell words in a Latin transcription for machines
  let body = markup.replace(/<orth\b[^>]*\btype="writing"[^>]*>[\s\S]*?<\/orth>/g, '');
  const pron2 = /<pron\b[^>]*>[\s\S]*?<\/pron>/.exec(body);
  const trans2 = /<orth\b[^>]*\btype="trans"[^>]*>[\s\S]*?<\/orth>/.exec(body);
  const cut = pron2 ? pron2.index + pron2[0].length : (trans2 ? trans2.index + trans2[0].length : 0);
  body = body.slice(cut).replace(/<\/?entryFree\b[^>]*>/g, '');
  body = body.replace(/<ref\b[^>]*>\s*([GH])0*(\d+)\s*<\/ref>/g, '$1$2');
  return [orth ? strip(orth[1]) : '', trans ? strip(trans[1]) : '', pron ? strip(pron[1]) : '', strip(body)];
}

// A mod2imp export of a dictionary: "$$$00026" lines, each followed by the entry.
export function parseDict(text) {
  const out = [];
  let key = 0;
  for (const line of text.split('\n')) {
    const m = /^\$\$\$0*(\d+)\s*$/.exec(line);
    if (m) { key = +m[1]; continue; }
    // The Hebrew module carries 2200 twice, the same both times.
    if (key > 0 && line.trim() && !out[key]) out[key] = dictEntry(line);
  }
  return out;
}

const MAX_RENDERINGS = 12;

export function buildDict(hebrew, greek, renders) {
  const side = (list, letter) => {
    const out = [];
    for (let i = 1; i < list.length; i++) {
      const e = list[i];
      if (!e || /^Not Used/i.test(e[3]) && !e[0]) { out.push(0); continue; }
      const m = renders.get(letter + i);
      const r = m ? [...m].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)).slice(0, MAX_RENDERINGS).flat() : [];
      out.push([...e, r]);
    }
    return out;
  };
  // Entry n sits at index n - 1; 0 marks a number the dictionary leaves unused.
  return JSON.stringify({ t: DICT_TITLE, H: side(hebrew, 'H'), G: side(greek, 'G') });
}
