#!/usr/bin/env node
// Converts the World English Bible (public domain; Debian: sword-text-web, module
// engWEB2015eb, exported with mod2imp from libsword-utils) into
// assets-bible/ui/lib/web.json.gz: the 66 books the reader shows, every verse on its
// King James place, footnotes kept apart so the page can fold them.
//
//   node tools/web/build-web.mjs [--out FILE] [--imp FILE] [--json FILE]
//
// {"t": title, "b": [[name, [[verse, ...], ...]], ...]}: a verse is its text, or
// [text, at, note, at, note, ...] when it has footnotes (at: the offset in the text).
import { spawnSync } from 'node:child_process';
import { writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NAMES, gzip } from '../kjv/build-kjv.mjs';
import { converterInput, writePacked } from '../lib/convert-args.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_OUT = resolve(here, '../../assets-bible/ui/lib/web.json.gz');
export const MODULE = 'engWEB2015eb';
export const TITLE = 'World English Bible (2020 stable text), public domain. ' +
  'Digital text: SWORD module engWEB2015eb (Debian package sword-text-web), converted to plain text ' +
  'with its footnotes apart; the Protestant canon, verses on their King James places.';

// The module's deuterocanonical books, left out: the reader shows the 66 books.
export const DEUTERO = new Set(['Tobit', 'Judith', 'Esther (Greek)', 'Wisdom', 'Sirach', 'Baruch', 'Prayer of Azariah',
  'Susanna', 'Bel and the Dragon', 'I Maccabees', 'II Maccabees', 'I Esdras', 'Prayer of Manasses', 'Additional Psalm',
  'III Maccabees', 'II Esdras', 'IV Maccabees']);

const NOTE = '\uE000';
const ENT = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" };
const plainText = (s) => s.replace(/<[^>]*>/g, '').replace(/&(?:amp|lt|gt|quot|apos);/g, (m) => ENT[m]);

// One verse's OSIS markup to {text, notes: [{at, text}]}.
export function convertVerse(osis) {
  const notes = [];
  let s = osis;
  s = s.replace(/<note\b[^>]*\btype="crossReference"[^>]*>[\s\S]*?<\/note>/g, '');
  s = s.replace(/<note\b[^>]*\/>/g, '');
  s = s.replace(/<note\b[^>]*>([\s\S]*?)<\/note>/g, (_, inner) => {
    const t = plainText(inner.replace(/<reference\b[^>]*\btype="annotateRef"[^>]*>[\s\S]*?<\/reference>/g, ''))
      .replace(/\s+/g, ' ').trim();
    if (!t) return '';
    notes.push(t);
    return NOTE;
  });
  s = s.replace(/<title\b[^>]*\btype="psalm"[^>]*>([\s\S]*?)<\/title>/g, '$1 ');
  s = s.replace(/<title\b[^>]*\/>/g, '').replace(/<title\b[^>]*>[\s\S]*?<\/title>/g, '');
  s = s.replace(/<speaker\b[^>]*>[\s\S]*?<\/speaker>/g, '');
  s = plainText(s).replace(/\s+/g, ' ').trim();
  // a note mark takes no space of its own
  // a note between two words stands for the space the markup leaves out ("only born[note]Son")
  s = s.replace(/(\p{L})\uE000(?=\p{L})/gu, '$1' + NOTE + ' ');
  s = s.replace(new RegExp(' ' + NOTE, 'g'), NOTE);
  const out = { text: '', notes: [] };
  let k = 0;
  for (const ch of s) {
    if (ch === NOTE) out.notes.push({ at: out.text.length, text: notes[k++] });
    else out.text += ch;
  }
  out.text = out.text.trim();
  for (const n of out.notes) n.at = Math.min(n.at, out.text.length);
  return out;
}

// Parses the export into the 66 books, each a list of chapters of verse markup.
export function readImp(text) {
  const books = [];
  const order = new Map();
  let cur = null;
  const flush = () => {
    if (!cur) return;
    const { book, c, v, lines } = cur;
    cur = null;
    if (!c || !v || DEUTERO.has(book)) return;
    if (!order.has(book)) { order.set(book, books.length); books.push([]); }
    const chapters = books[order.get(book)];
    (chapters[c - 1] || (chapters[c - 1] = []))[v - 1] = lines.join('\n');
  };
  for (const line of text.split('\n')) {
    if (line.startsWith('$$$')) {
      flush();
      const m = /^\$\$\$(.+) (\d+):(\d+)\s*$/.exec(line);
      cur = m ? { book: m[1], c: +m[2], v: +m[3], lines: [] } : null;
      continue;
    }
    if (cur) cur.lines.push(line);
  }
  flush();
  if (books.length !== NAMES.length) throw new Error(`expected ${NAMES.length} books, found ${books.length}`);
  return books;
}

// Where the module's verses differ from the King James places. The module numbers the
// closing doxology of Romans 14:24-26 (it prints it inside 14:23); the King James text
// has it as 16:25-27. Each split is checked, so a changed source stops the build.
const ROMANS = 44;
function moveDoxology(books) {
  const r14 = books[ROMANS][13], r16 = books[ROMANS][15];
  const v23 = r14[22];
  const start = v23.text.indexOf('Now to him who is able');
  const cut1 = v23.text.indexOf('long ages, ') + 'long ages,'.length;
  const cut2 = v23.text.indexOf('all the nations; ') + 'all the nations;'.length;
  if (start < 0 || cut1 < start || cut2 < cut1) throw new Error('Romans 14:23 no longer holds the doxology as expected');
  const piece = (from, to) => ({
    text: v23.text.slice(from, to).trim(),
    notes: v23.notes.filter((n) => n.at > from && n.at <= to).map((n) => ({ at: n.at - from, text: n.text })),
  });
  const moved = [piece(start, cut1), piece(cut1 + 1, cut2), piece(cut2 + 1, v23.text.length)];
  const kept = { text: v23.text.slice(0, start).trim(), notes: v23.notes.filter((n) => n.at <= start) };
  if (r16.length !== 27 || r16[25].text || r16[26].text || r16[24].text) throw new Error('Romans 16:25-27 are no longer empty');
  // the module's own note at 16:25 explains the move
  moved[0].notes = r16[24].notes.map((n) => ({ at: 0, text: n.text })).concat(moved[0].notes);
  r14[22] = kept;
  r16[24] = moved[0]; r16[25] = moved[1]; r16[26] = moved[2];
}

// verses: the King James verse count of every chapter. Returns {books, report}.
export function convert(raw, verses) {
  const books = raw.map((chapters) => chapters.map((ch) => Array.from(ch, (m) => convertVerse(m || ''))));
  moveDoxology(books);
  const report = { verses: 0, notes: 0, noText: [], extra: [] };
  books.forEach((chapters, b) => {
    if (chapters.length !== verses[b].length) throw new Error(`${NAMES[b]} has ${chapters.length} chapters, not ${verses[b].length}`);
    chapters.forEach((ch, ci) => {
      const n = verses[b][ci];
      if (ch.length < n) throw new Error(`${NAMES[b]} ${ci + 1} has ${ch.length} verses, not ${n}`);
      // verses past the King James end of a chapter must be empty (3 John 15, Revelation 12:18)
      for (let v = n; v < ch.length; v++) {
        if (ch[v].text) throw new Error(`${NAMES[b]} ${ci + 1}:${v + 1} has text past the King James chapter`);
        report.extra.push(`${NAMES[b]} ${ci + 1}:${v + 1}`);
      }
      ch.length = n;
      ch.forEach((e, vi) => {
        report.verses++;
        report.notes += e.notes.length;
        // a verse the translation leaves to a footnote ("TR adds ...") is kept empty with it
        if (!e.text) {
          if (!e.notes.length) throw new Error(`${NAMES[b]} ${ci + 1}:${vi + 1} is empty`);
          report.noText.push(`${NAMES[b]} ${ci + 1}:${vi + 1}`);
        }
      });
    });
  });
  return { books, report };
}

export function buildJson(books) {
  const b = books.map((chapters, i) => [NAMES[i], chapters.map((ch) => ch.map((e) =>
    (e.notes.length ? [e.text, ...e.notes.flatMap((n) => [n.at, n.text])] : e.text)))]);
  return JSON.stringify({ t: TITLE, b });
}

export function runMod2imp(swordPath = process.env.SWORD_PATH || '/usr/share/sword') {
  const r = spawnSync('mod2imp', [MODULE], { env: { ...process.env, SWORD_PATH: swordPath }, maxBuffer: 256 * 1024 * 1024, encoding: 'utf8' });
  if (r.error) throw new Error(`mod2imp could not run: ${r.error.message} (install libsword-utils)`);
  if (r.status !== 0) throw new Error(`mod2imp failed (${r.status}): ${r.stderr}`);
  if (!r.stdout.includes('$$$Genesis 1:1')) throw new Error('mod2imp printed no WEB text (install sword-text-web)');
  return r.stdout;
}

export function kjvVerses(file = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz')) {
  const data = JSON.parse(spawnSync('gzip', ['-dc', file], { maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' }).stdout);
  return data.b.map(([, chs]) => chs.map((ch) => ch.length));
}

function main(argv) {
  const { opt, imp } = converterInput(argv, runMod2imp);
  const { books, report } = convert(readImp(imp), kjvVerses());
  const json = buildJson(books);
  const gz = gzip(json);
  const out = writePacked(json, gz, opt, DEFAULT_OUT);
  console.log(`${out}: ${books.length} books, ${report.verses} verses, ${report.notes} footnotes, ` +
    `${report.noText.length} verses only in a footnote (${report.noText.join(', ')}), ` +
    `${report.extra.length} empty verses past the King James chapter (${report.extra.join(', ')}), ` +
    `JSON ${Buffer.byteLength(json)} bytes, gzip ${gz.length} bytes`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try { main(process.argv.slice(2)); } catch (e) { console.error(`build-web: ${e.message}`); process.exit(1); }
}
