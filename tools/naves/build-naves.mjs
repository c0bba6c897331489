#!/usr/bin/env node
// Regenerates the carried topical index (assets-bible/ui/lib/naves.json.gz) from the
// public-domain SWORD module Nave (Debian: sword-dict-naves, exported with mod2imp from
// libsword-utils). Verse positions are counted in the carried kjv.json.gz.
//
//   node tools/naves/build-naves.mjs [--out FILE] [--imp FILE] [--json FILE]
//
// --imp reads an existing mod2imp export instead of running mod2imp; --json also writes
// the uncompressed JSON. Same input, same bytes.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { gzip } from '../kjv/build-kjv.mjs';
import { converterInput, writePacked } from '../lib/convert-args.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_OUT = resolve(here, '../../assets-bible/ui/lib/naves.json.gz');
export const KJV = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz');
export const MODULE = 'Nave';
export const TITLE = "Nave's Topical Bible (Orville J. Nave, 1896), public domain. " +
  'Digital text: SWORD module Nave (Debian package sword-dict-naves); verses as positions in kjv.json.gz.';

// The books' identifiers in the module's references, in Bible order.
export const OSIS = ('Gen Exod Lev Num Deut Josh Judg Ruth 1Sam 2Sam 1Kgs 2Kgs 1Chr 2Chr Ezra Neh Esth Job Ps Prov ' +
  'Eccl Song Isa Jer Lam Ezek Dan Hos Joel Amos Obad Jonah Mic Nah Hab Zeph Hag Zech Mal Matt Mark Luke John Acts ' +
  'Rom 1Cor 2Cor Gal Eph Phil Col 1Thess 2Thess 1Tim 2Tim Titus Phlm Heb Jas 1Pet 2Pet 1John 2John 3John Jude Rev').split(' ');

// Verse positions: start[b][c - 1] is the position of book b, chapter c, verse 1 in the
// list of all verses; counts[b][c - 1] the chapter's verses.
export function verseTable(books) {
  const start = [], counts = [];
  let at = 0;
  for (const [, chapters] of books) {
    start.push(chapters.map((ch) => { const s = at; at += ch.length; return s; }));
    counts.push(chapters.map((ch) => ch.length));
  }
  return { start, counts, total: at };
}

// "Exod.6.16", "1Chr.24" (a whole chapter) as [first, last] positions, or null.
function point(s, table, end) {
  const m = /^([1-3]?[A-Za-z]+)\.(\d+)(?:\.(\d+))?$/.exec(s);
  if (!m) return null;
  const b = OSIS.indexOf(m[1]);
  const c = +m[2];
  if (b < 0 || c < 1 || c > table.counts[b].length) return null;
  const n = table.counts[b][c - 1];
  if (m[3] === undefined) return table.start[b][c - 1] + (end ? n - 1 : 0);
  const v = +m[3];
  if (v < 1 || v > n) return null;
  return table.start[b][c - 1] + v - 1;
}

export function parseRange(ref, table) {
  const [a, b = a] = ref.split('-');
  const from = point(a, table, false);
  const to = point(b.includes('.') ? b : a.split('.')[0] + '.' + b, table, true);
  if (from === null || to === null || to < from) return null;
  return [from, to];
}

const plainText = (s) => s.replace(/<[^>]*>/g, ' ').replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>')
  .replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/\u2192/g, ' ').replace(/\s+/g, ' ')
  .replace(/\s+([,;:.)])/g, '$1').replace(/(\w)' s\b/g, "$1's").replace(/^[\s,;:.]+|[\s,;]+$/g, '');

// One entry's markup as its lines: [text, [first, last, first, last, ...]]. A line is
// a line break or list item of the source; its verse references leave the text.
export function parseEntry(body, table, bad) {
  const def = body.replace(/^[\s\S]*?<def>/, '').replace(/<\/def>[\s\S]*$/, '');
  const lines = [];
  for (const piece of def.split(/<lb\/>|<\/?list>|<\/?item>/)) {
    const ranges = [];
    const text = plainText(piece.replace(/<ref\s+osisRef="([^"]*)"[^>]*>[\s\S]*?<\/ref>/g, (_, r) => {
      for (const one of r.split(/\s+/)) {
        const range = parseRange(one, table);
        if (range) ranges.push(range[0], range[1]); else bad.push(one);
      }
      return ' ';
    }));
    if (text || ranges.length) lines.push([text, ranges]);
  }
  return lines;
}

// mod2imp's export: "$$$NAME" lines, each followed by the entry's markup.
export function parseImp(text, table) {
  const entries = [];
  const bad = [];
  const parts = text.split(/^\$\$\$/m).slice(1);
  for (const part of parts) {
    const nl = part.indexOf('\n');
    const name = (nl < 0 ? part : part.slice(0, nl)).trim();
    const lines = parseEntry(nl < 0 ? '' : part.slice(nl + 1), table, bad);
    if (name && lines.length) entries.push([name, ...lines]);
  }
  return { entries, bad };
}

export function buildJson(entries) {
  return JSON.stringify({ t: TITLE, e: entries });
}

export function kjvTable(file = KJV) {
  return verseTable(JSON.parse(gunzipSync(readFileSync(file)).toString('utf8')).b);
}

export function runMod2imp(swordPath = process.env.SWORD_PATH || '/usr/share/sword') {
  const r = spawnSync('mod2imp', [MODULE], { env: { ...process.env, SWORD_PATH: swordPath }, maxBuffer: 256 * 1024 * 1024, encoding: 'utf8' });
  if (r.error) throw new Error(`mod2imp could not run: ${r.error.message} (install libsword-utils)`);
  if (r.status !== 0) throw new Error(`mod2imp failed (${r.status}): ${r.stderr}`);
  if (!r.stdout.includes('$$$AARON')) throw new Error('mod2imp printed no Nave text (install sword-dict-naves)');
  return r.stdout;
}

function main(argv) {
  const { opt, imp } = converterInput(argv, runMod2imp);
  const { entries, bad } = parseImp(imp, kjvTable());
  const sourceRefs = (imp.match(/<ref\s+osisRef=/g) || []).length;
  let kept = 0;
  for (const [, ...lines] of entries) for (const [, r] of lines) kept += r.length / 2;
  // a reference the text lacks is the source's slip, but many would be ours
  if (bad.length > sourceRefs / 100) throw new Error(`${bad.length} of ${sourceRefs} references unreadable: ${bad.slice(0, 5).join(', ')}`);
  const json = buildJson(entries);
  const gz = gzip(json);
  const out = writePacked(json, gz, opt, DEFAULT_OUT);
  console.log(`${out}: ${entries.length} topics, ${kept} verse ranges (${bad.length} references outside the text left out: ` +
    `${bad.slice(0, 8).join(', ')}), JSON ${Buffer.byteLength(json)} bytes, gzip ${gz.length} bytes`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try { main(process.argv.slice(2)); } catch (e) { console.error(`build-naves: ${e.message}`); process.exit(1); }
}
