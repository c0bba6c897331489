#!/usr/bin/env node
// Writes the words of the verses of the day (the references in
// assets-bible/ui/extra/daily.js) from the carried text into
// assets-bible/ui/extra/daily-text.js, in the list's order. Run after changing the list:
//
//   node tools/kjv/daily.mjs
//
// Refuses a reference the text doesn't hold, and one the list holds twice.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';

const here = dirname(fileURLToPath(import.meta.url));
const EXTRA = resolve(here, '../../assets-bible/ui/extra');
const KJV = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz');

const src = readFileSync(resolve(EXTRA, 'daily.js'), 'utf8');
const list = /const DAILY_REFS = `([^`]*)`/.exec(src);
if (!list) throw new Error('daily.js: no DAILY_REFS list');
const books = JSON.parse(gunzipSync(readFileSync(KJV))).b;
const names = books.map((b) => b[0]);

const texts = [];
const seen = new Set();
let book = -1;
for (const line of list[1].trim().split('\n')) {
  const toks = line.trim().split(' ');
  const at = toks.findIndex((t) => t.includes(':'));
  if (at > 0) book = names.indexOf(toks.slice(0, at).join(' '));
  if (book < 0) throw new Error('unknown book in: ' + line.trim());
  for (const t of toks.slice(at)) {
    const [c, v] = t.split(':').map(Number);
    const ref = names[book] + ' ' + c + ':' + v;
    const text = books[book][1][c - 1]?.[v - 1];
    if (!text) throw new Error('not in the text: ' + ref);
    if (seen.has(ref)) throw new Error('twice in the list: ' + ref);
    seen.add(ref);
    texts.push(text);
  }
}

// The page's scripts stay ASCII: other letters as \u escapes.
const ascii = (s) => s.replace(/[\u0080-\uffff]/g, (ch) => '\\u' + ch.charCodeAt(0).toString(16).padStart(4, '0'));
const out = '  // Made by tools/kjv/daily.mjs from kjv.json.gz: the words of the verses of the day\n' +
  '  // in daily.js, in its order. Change the list there, then run the tool again.\n' +
  '  const DAILY_TEXT = [\n' + texts.map((t) => '    ' + ascii(JSON.stringify(t)) + ',\n').join('') + '  ];\n';
writeFileSync(resolve(EXTRA, 'daily-text.js'), out);
console.log(texts.length + ' verses, ' + out.length + ' bytes');
