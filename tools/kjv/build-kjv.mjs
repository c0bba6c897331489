#!/usr/bin/env node
// Regenerates the carried Bible files from public-domain SWORD modules
// (Debian: sword-text-kjv, sword-dict-strongs-hebrew, sword-dict-strongs-greek,
// exported with mod2imp from libsword-utils). Run from anywhere:
//
//   node tools/kjv/build-kjv.mjs [--out FILE] [--words FILE] [--dict FILE] [--imp FILE] [--json FILE]
//
// Without --out, --words or --dict it writes all three into assets-bible/ui/lib/
// (kjv.json.gz, kjv-words.json.gz, strongs.json.gz); with some of them, only those.
// --imp reads an existing mod2imp export of the text instead of running mod2imp;
// --json also writes the text's uncompressed JSON (for inspection).
// The output is deterministic: same input, same bytes.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync, constants } from 'node:zlib';
import { buildLayer, parseDict, buildDict } from './words.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_OUT = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz');
export const DEFAULT_WORDS = resolve(here, '../../assets-bible/ui/lib/kjv-words.json.gz');
export const DEFAULT_DICT = resolve(here, '../../assets-bible/ui/lib/strongs.json.gz');
export const MODULE = 'engKJV2006eb';
export const DICTS = { H: 'StrongsHebrew', G: 'StrongsGreek' };

export const NAMES = ['Genesis', 'Exodus', 'Leviticus', 'Numbers', 'Deuteronomy', 'Joshua', 'Judges', 'Ruth',
  '1 Samuel', '2 Samuel', '1 Kings', '2 Kings', '1 Chronicles', '2 Chronicles', 'Ezra', 'Nehemiah', 'Esther',
  'Job', 'Psalms', 'Proverbs', 'Ecclesiastes', 'Song of Solomon', 'Isaiah', 'Jeremiah', 'Lamentations',
  'Ezekiel', 'Daniel', 'Hosea', 'Joel', 'Amos', 'Obadiah', 'Jonah', 'Micah', 'Nahum', 'Habakkuk', 'Zephaniah',
  'Haggai', 'Zechariah', 'Malachi', 'Matthew', 'Mark', 'Luke', 'John', 'Acts', 'Romans', '1 Corinthians',
  '2 Corinthians', 'Galatians', 'Ephesians', 'Philippians', 'Colossians', '1 Thessalonians',
  '2 Thessalonians', '1 Timothy', '2 Timothy', 'Titus', 'Philemon', 'Hebrews', 'James', '1 Peter', '2 Peter',
  '1 John', '2 John', '3 John', 'Jude', 'Revelation'];

export const TITLE = 'King James Version (1769 standard text), public domain. ' +
  'Digital text: SWORD module engKJV2006eb (Debian package sword-text-kjv), converted to plain text ' +
  'with supplied words in square brackets.';

// Upper-cases the words of a divine name but leaves a possessive ending alone
// ("LORD’s" stays "LORD’s", "Jah" becomes "JAH").
function upperName(text) {
  return text.replace(/[^<>]+(?=<|$)/g, (run) => {
    // (private-use marks that the word layer puts around words may follow it)
    const m = /^(.*?)([’']s)?([\uE000-\uE0FF]*)$/s.exec(run);
    return m[1].toUpperCase() + (m[2] || '') + m[3];
  });
}

// One verse's OSIS markup to the plain text with supplied words in brackets.
// The steps and their order matter: notes and non-psalm titles hold words
// (and even transChange tags) that must not reach the text.
export function convertVerse(osis) {
  let s = osis;
  s = s.replace(/<note\b[^>]*\/>/g, '').replace(/<note\b[^>]*>[\s\S]*?<\/note>/g, '');
  s = s.replace(/<title\b[^>]*\btype="psalm"[^>]*>([\s\S]*?)<\/title>/g, '$1 ');
  s = s.replace(/<title\b[^>]*\/>/g, '').replace(/<title\b[^>]*>[\s\S]*?<\/title>/g, '');
  s = s.replace(/<divineName\b[^>]*>([\s\S]*?)<\/divineName>/g, (_, inner) => upperName(inner));
  s = s.replace(/<transChange\b[^>]*\btype="added"[^>]*>/g, '[');
  s = s.replace(/<\/transChange>/g, ']');
  s = s.replace(/<[^>]*>/g, '');
  s = s.replace(/\\\+?nd\*?/g, '').replace(/¶/g, '');
  s = s.replace(/'/g, '\u2019').replace(/\s+/g, ' ').trim();
  return s;
}

// Parses a mod2imp export ("$$$Book C:V" lines, each followed by its markup)
// into 66 books of chapters of verse markup.
export function readImp(text) {
  const books = [];
  let order = new Map();
  let cur = null;
  let carried = '';
  const flush = () => {
    if (!cur) return;
    const { book, c, v, lines } = cur;
    cur = null;
    // A chapter's opening entry holds the paragraph mark of its verse 1.
    if (c === 0 || v === 0) {
      if (/<div\b[^>]*\bsID="[^"]*"[^>]*\btype="x-p"/.test(lines.join('\n'))) carried = '<div sID="carried" type="x-p"/>';
      return;
    }
    if (!order.has(book)) { order.set(book, books.length); books.push([]); }
    const chapters = books[order.get(book)];
    const chapter = chapters[c - 1] || (chapters[c - 1] = []);
    chapter[v - 1] = carried + lines.join('\n');
    carried = '';
  };
  for (const line of text.split('\n')) {
    if (line.startsWith('$$$')) {
      flush();
      const m = /^\$\$\$(.+) (\d+):(\d+)\s*$/.exec(line);
      if (m) cur = { book: m[1], c: +m[2], v: +m[3], lines: [] };
      continue;
    }
    if (cur) cur.lines.push(line);
  }
  flush();
  if (books.length !== NAMES.length) throw new Error(`expected ${NAMES.length} books, found ${books.length}`);
  books.forEach((chapters, i) => chapters.forEach((ch, ci) => {
    if (!ch) throw new Error(`${NAMES[i]} ${ci + 1} is missing`);
    for (let vi = 0; vi < ch.length; vi++) {
      if (ch[vi] === undefined || !convertVerse(ch[vi])) throw new Error(`${NAMES[i]} ${ci + 1}:${vi + 1} is missing or empty`);
    }
  }));
  return books;
}

// The module names books its own way ("I Samuel", "Revelation of John"): map by position.
export function parseImp(text) {
  return readImp(text).map((chapters, i) => [NAMES[i], chapters.map((ch) => ch.map(convertVerse))]);
}

export function buildJson(books) {
  return JSON.stringify({ t: TITLE, b: books });
}

// gzip with mtime 0 (Node writes that), maximum compression, and the OS byte
// pinned to "Unix" so that a rebuild on any platform gives the same header.
export function gzip(json) {
  const gz = gzipSync(Buffer.from(json, 'utf8'), { level: 9, memLevel: 9, strategy: constants.Z_DEFAULT_STRATEGY });
  gz.writeUInt32LE(0, 4);
  gz[9] = 3;
  return gz;
}

export function runMod2imp(module = MODULE, swordPath = process.env.SWORD_PATH || '/usr/share/sword') {
  const r = spawnSync('mod2imp', [module], {
    env: { ...process.env, SWORD_PATH: swordPath },
    maxBuffer: 256 * 1024 * 1024,
    encoding: 'utf8',
  });
  if (r.error) throw new Error(`mod2imp could not run: ${r.error.message} (install libsword-utils)`);
  if (r.status !== 0) throw new Error(`mod2imp failed (${r.status}): ${r.stderr}`);
  const pkg = { [MODULE]: 'sword-text-kjv', StrongsHebrew: 'sword-dict-strongs-hebrew', StrongsGreek: 'sword-dict-strongs-greek' }[module];
  const first = module === MODULE ? '$$$Genesis 1:1' : '$$$00001';
  if (!r.stdout.includes(first)) throw new Error(`mod2imp printed no ${module} text (install ${pkg})`);
  return r.stdout;
}

function write(out, bytes) {
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out + '.tmp', bytes);
  renameSync(out + '.tmp', out);
}

function main(argv) {
  const opt = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (['--out', '--imp', '--json', '--words', '--dict'].includes(a) && i + 1 < argv.length) opt[a.slice(2)] = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  const all = !opt.out && !opt.words && !opt.dict;
  const imp = opt.imp ? readFileSync(opt.imp, 'utf8') : runMod2imp();
  const raw = readImp(imp);
  const books = raw.map((chapters, i) => [NAMES[i], chapters.map((ch) => ch.map(convertVerse))]);
  if (all || opt.out) {
    const json = buildJson(books);
    const gz = gzip(json);
    const out = resolve(opt.out || DEFAULT_OUT);
    write(out, gz);
    if (opt.json) writeFileSync(opt.json, json);
    let chapters = 0, verses = 0;
    for (const [, chs] of books) { chapters += chs.length; for (const ch of chs) verses += ch.length; }
    console.log(`${out}: ${books.length} books, ${chapters} chapters, ${verses} verses, ` +
      `JSON ${Buffer.byteLength(json)} bytes, gzip ${gz.length} bytes`);
  }
  if (all || opt.words || opt.dict) {
    const layer = buildLayer(raw, 39, convertVerse);
    const sourceTags = (imp.match(/<w\b[^>]*\blemma="strong:[GH]\d+"/g) || []).length;
    if (layer.stats.tags !== sourceTags) throw new Error(`kept ${layer.stats.tags} of ${sourceTags} Strong's tags`);
    if (all || opt.words) {
      const gz = gzip(layer.json);
      const out = resolve(opt.words || DEFAULT_WORDS);
      write(out, gz);
      const st = layer.stats;
      console.log(`${out}: ${st.tags} Strong's tags in ${st.tagged} verses, words of Jesus in ${st.red} verses, ` +
        `${st.para} paragraph starts, ${st.notes} margin notes, JSON ${Buffer.byteLength(layer.json)} bytes, gzip ${gz.length} bytes`);
    }
    if (all || opt.dict) {
      const hebrew = parseDict(runMod2imp(DICTS.H));
      const greek = parseDict(runMod2imp(DICTS.G));
      const json = buildDict(hebrew, greek, layer.renders);
      const gz = gzip(json);
      const out = resolve(opt.dict || DEFAULT_DICT);
      write(out, gz);
      console.log(`${out}: ${hebrew.length - 1} Hebrew and ${greek.length - 1} Greek entries, ` +
        `JSON ${Buffer.byteLength(json)} bytes, gzip ${gz.length} bytes`);
    }
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try { main(process.argv.slice(2)); } catch (e) { console.error(`build-kjv: ${e.message}`); process.exit(1); }
}
