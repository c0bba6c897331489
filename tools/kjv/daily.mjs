#!/usr/bin/env node
// Writes the verses of the day (the references in tools/kjv/daily-refs.txt) with their
// words from the carried text into assets-bible/ui/extra/daily-text.js, each entry its
// book, chapter, verse and words together, in the list's order. Run after changing
// the list:
//
//   node tools/kjv/daily.mjs [--refs FILE] [--out FILE]
//
// Refuses an unknown book, a reference the text doesn't hold, one the list holds
// twice, and two references with the same words ("O give thanks unto the LORD…" is
// 1 Chronicles 16:34, Psalms 107:1 and 136:1): the card would show one verse under
// different references on different days.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const KJV = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz');

// The list's entries: [{ book, c, v }] with book the index into names.
export function parseRefs(text, names) {
  const out = [];
  let book = -1;
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const toks = line.split(/\s+/);
    const at = toks.findIndex((t) => t.includes(':'));
    if (at < 0) throw new Error('no references in: ' + line);
    if (at > 0) book = names.indexOf(toks.slice(0, at).join(' '));
    if (book < 0) throw new Error('unknown book in: ' + line);
    for (const t of toks.slice(at)) {
      const m = /^(\d+):(\d+)$/.exec(t);
      if (!m) throw new Error('not a chapter:verse: ' + t);
      out.push({ book, c: +m[1], v: +m[2] });
    }
  }
  return out;
}

// The words a reader sees, without brackets, case or punctuation.
const wordsOf = (t) => t.replace(/[[\]]/g, '').toLowerCase().replace(/[^a-z]+/g, ' ').trim();

// [[book, c, v, text]] for the list, or an error naming what is wrong.
export function dailyEntries(text, books) {
  const names = books.map((b) => b[0]);
  const out = [];
  const seen = new Map();
  const said = new Map();
  for (const { book, c, v } of parseRefs(text, names)) {
    const ref = names[book] + ' ' + c + ':' + v;
    const words = books[book][1][c - 1]?.[v - 1];
    if (!words) throw new Error('not in the text: ' + ref);
    if (seen.has(ref)) throw new Error('twice in the list: ' + ref);
    seen.set(ref, true);
    const same = said.get(wordsOf(words));
    if (same) throw new Error('the same words as ' + same + ': ' + ref);
    said.set(wordsOf(words), ref);
    out.push([book, c, v, words]);
  }
  return out;
}

// The page's scripts stay ASCII: other letters as \u escapes.
const ascii = (s) => s.replace(/[\u0080-\uffff]/g, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));

export function dailyScript(entries) {
  return '// Made by tools/kjv/daily.mjs from tools/kjv/daily-refs.txt and kjv.json.gz: the verses\n' +
    '// of the day, each [book index, chapter, verse, words]. Change the list there, then run the tool again.\n' +
    'const DAILY = [\n' + entries.map((e) => '  ' + ascii(JSON.stringify(e)) + ',\n').join('') + '];\n\nexport { DAILY };\n';
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const arg = (name, dflt) => { const i = process.argv.indexOf(name); return i > 0 ? resolve(process.argv[i + 1]) : dflt; };
  const refs = arg('--refs', resolve(here, 'daily-refs.txt'));
  const out = arg('--out', resolve(here, '../../assets-bible/ui/extra/daily-text.js'));
  try {
    const books = JSON.parse(gunzipSync(readFileSync(KJV))).b;
    const entries = dailyEntries(readFileSync(refs, 'utf8'), books);
    const script = dailyScript(entries);
    writeFileSync(out, script);
    console.log(entries.length + ' verses, ' + script.length + ' bytes');
  } catch (e) {
    console.error('daily.mjs: ' + e.message);
    process.exit(1);
  }
}
