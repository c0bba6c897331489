#!/usr/bin/env node
// Converts Matthew Henry's Concise Commentary (public domain; Debian: sword-comm-mhcc,
// exported with mod2imp from libsword-utils) into assets-bible/ui/lib/mhcc.json.gz.
//
//   node tools/mhcc/build-mhcc.mjs [--out FILE] [--imp FILE] [--json FILE]
//
// The module's settings name the zCom4 driver, but its index is written with two-byte
// entry sizes (zCom): read as zCom4 every entry becomes a long window of the wrong text
// (the export grows to about 410 MB and loses the start of each book). So mod2imp is run
// against a copy of the settings that names the driver the index was written for, when
// the index's size shows that layout.
//
// An entry holds one or more sections, each under a bold "Verses 1-8" or "Verse 5"
// heading, and a chapter's first entry starts with its "Chapter N" title and outline;
// a book's first entry starts with the book's introduction. Sections are placed by the
// entry's key and checked against those titles: every section must land on its chapter.
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync, mkdirSync, renameSync, statSync, mkdtempSync, symlinkSync, rmSync } from 'node:fs';
import { dirname, resolve, join } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { NAMES, gzip } from '../kjv/build-kjv.mjs';
import { converterInput, writePacked } from '../lib/convert-args.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const DEFAULT_OUT = resolve(here, '../../assets-bible/ui/lib/mhcc.json.gz');
export const MODULE = 'MHCC';
export const TITLE = "Matthew Henry's Concise Commentary on the Whole Bible, public domain. " +
  'Digital text: SWORD module MHCC (Debian package sword-comm-mhcc), converted to plain text.';

// OSIS book ids in Bible order, for the commentary's references.
export const OSIS = ['Gen', 'Exod', 'Lev', 'Num', 'Deut', 'Josh', 'Judg', 'Ruth', '1Sam', '2Sam', '1Kgs', '2Kgs',
  '1Chr', '2Chr', 'Ezra', 'Neh', 'Esth', 'Job', 'Ps', 'Prov', 'Eccl', 'Song', 'Isa', 'Jer', 'Lam', 'Ezek', 'Dan',
  'Hos', 'Joel', 'Amos', 'Obad', 'Jonah', 'Mic', 'Nah', 'Hab', 'Zeph', 'Hag', 'Zech', 'Mal', 'Matt', 'Mark', 'Luke',
  'John', 'Acts', 'Rom', '1Cor', '2Cor', 'Gal', 'Eph', 'Phil', 'Col', '1Thess', '2Thess', '1Tim', '2Tim', 'Titus',
  'Phlm', 'Heb', 'Jas', '1Pet', '2Pet', '1John', '2John', '3John', 'Jude', 'Rev'];

const ENT = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&apos;': "'" };
const clean = (s) => s.replace(/<[^>]*>/g, '').replace(/&(?:amp|lt|gt|quot|apos);/g, (m) => ENT[m])
  .replace(/\s+/g, ' ').trim();

// "John.3.16" or "Num.21.6-Num.21.9" -> {b, c, v1, v2} (v2 0 when the range leaves the chapter)
export function osisRef(ref) {
  const m = /^([1-3]?[A-Za-z]+)\.(\d+)(?:\.(\d+))?(?:-([1-3]?[A-Za-z]+)\.(\d+)(?:\.(\d+))?)?$/.exec(ref);
  if (!m) return null;
  const b = OSIS.indexOf(m[1]);
  if (b < 0) return null;
  const c = +m[2], v1 = m[3] ? +m[3] : 0;
  let v2 = v1;
  if (m[4]) v2 = (m[4] === m[1] && +m[5] === c && m[6]) ? +m[6] : 0;
  return { b, c, v1, v2 };
}

const refMark = (ref, label) => {
  const r = osisRef(ref);
  const text = clean(label);
  if (!r || !text) return text;
  return '{{' + r.b + ':' + r.c + ':' + r.v1 + ':' + r.v2 + '|' + text + '}}';
};

// Splits an entry into its parts in order: book title, chapter title, outline rows,
// section headings and paragraphs. A paragraph ends at any paragraph mark, start or end
// (a section's last paragraph is often closed only in the next entry). Tagged
// references become {{b:c:v1:v2|label}}, which the page turns into links.
export function parts(osis) {
  const out = [];
  let text = '';
  const flush = () => {
    const t = clean(text).replace(/\u0001/g, '{{').replace(/\u0002/g, '}}');
    text = '';
    if (t) out.push({ kind: 'p', text: t });
  };
  const re = /<title\b([^>]*)>([\s\S]*?)<\/title>|<row>([\s\S]*?)<\/row>|<hi type="bold">([\s\S]*?)<\/hi>|<reference\b[^>]*\bosisRef="([^"]*)"[^>]*>([\s\S]*?)<\/reference>|<(?:div\b[^>]*\btype="(?:x-p|introduction)"|chapter\b)[^>]*>|<[^>]*>/g;
  let at = 0, m;
  while ((m = re.exec(osis))) {
    text += osis.slice(at, m.index);
    at = re.lastIndex;
    if (m[2] !== undefined) {
      flush();
      const type = (/\btype="([^"]*)"/.exec(m[1]) || [])[1] || '';
      if (type === 'x-ms' || type === 'main') out.push({ kind: 'book', text: clean(m[2]) });
      else if (type === 'x-s2') {
        const n = /^Chapter\s+(\d+)$/.exec(clean(m[2]));
        out.push({ kind: 'chapter', c: n ? +n[1] : 0, text: clean(m[2]) });
      }
    } else if (m[3] !== undefined) {
      flush();
      out.push({ kind: 'row', cells: [...m[3].matchAll(/<cell>([\s\S]*?)<\/cell>/g)].map((x) => clean(x[1])) });
    } else if (m[4] !== undefined) {
      const h = /^\s*Verses?\s+(\d+)(?:\s*[-\u2013]\s*(\d+))?\s*$/.exec(clean(m[4]));
      if (h) { flush(); out.push({ kind: 'verses', v1: +h[1], v2: h[2] ? +h[2] : +h[1] }); }
      else text += m[4];
    } else if (m[5] !== undefined) {
      // marked with control characters until the text is cleaned
      text += refMark(m[5], m[6]).replace(/^\{\{/, '\u0001').replace(/\}\}$/, '\u0002');
    } else if (/^<(?:div|chapter)\b/.test(m[0]) && /type="(?:x-p|introduction)"|^<chapter/.test(m[0])) {
      flush();
    }
  }
  text += osis.slice(at);
  flush();
  return out;
}

// Parses a mod2imp export into books: [{intro: [p], chapters: [{outline: [[text, range]], sections: [[v1, v2, [p]]]}]}].
// `verses` gives the King James verse count of each chapter, for the checks.
export function readImp(text, verses) {
  const books = NAMES.map(() => ({ intro: [], chapters: [] }));
  const order = new Map();
  const problems = [];
  let key = null, lines = [];
  const entries = [];
  const flush = () => { if (key) entries.push({ ...key, osis: lines.join('\n') }); key = null; lines = []; };
  for (const line of text.split('\n')) {
    if (line.startsWith('$$$')) {
      flush();
      const m = /^\$\$\$(.+) (\d+):(\d+)\s*$/.exec(line);
      if (m) {
        if (!order.has(m[1])) order.set(m[1], order.size);
        key = { b: order.get(m[1]), c: +m[2], v: +m[3] };
      }
      continue;
    }
    if (key) lines.push(line);
  }
  flush();
  if (order.size !== NAMES.length) throw new Error(`expected ${NAMES.length} books, found ${order.size}`);
  for (const e of entries) {
    if (!e.osis.trim()) continue;
    const book = books[e.b];
    // a book's heading entries hold its introduction
    let c = e.c, target = e.v === 0 && e.c <= 1 ? book.intro : null;
    const chapter = (n) => book.chapters[n - 1] || (book.chapters[n - 1] = { outline: [], sections: [] });
    const ps = parts(e.osis);
    const isRange = (q) => q && q.kind === 'p' && /^\(([\d\s,;:\u2013-]+)\)$/.test(q.text);
    const headingAhead = (i) => {
      for (let j = i + 1; j < ps.length && ps[j].kind !== 'chapter'; j++) if (ps[j].kind === 'verses') return true;
      return false;
    };
    for (let i = 0; i < ps.length; i++) {
      const p = ps[i];
      if (p.kind === 'book') { target = book.intro; continue; }
      if (p.kind === 'chapter') {
        if (p.c !== e.c) problems.push(`${NAMES[e.b]} ${e.c}:${e.v} holds the title "${p.text}"`);
        c = p.c;
        chapter(c);
        target = null;
        continue;
      }
      if (p.kind === 'row') {
        if (!c) { problems.push(`${NAMES[e.b]} ${e.c}:${e.v}: an outline outside a chapter`); continue; }
        const [what, range] = p.cells;
        chapter(c).outline.push([what || '', (range || '').replace(/[()]/g, '')]);
        continue;
      }
      if (p.kind === 'verses') {
        if (!c) { problems.push(`${NAMES[e.b]} ${e.c}:${e.v}: a section outside a chapter`); continue; }
        const n = verses[e.b][c - 1];
        if (!n || p.v1 < 1 || p.v2 < p.v1 || p.v2 > n) problems.push(`${NAMES[e.b]} ${c}: section "Verses ${p.v1}-${p.v2}" is not in the chapter`);
        if (c === e.c && e.v && p.v1 < e.v) problems.push(`${NAMES[e.b]} ${c}:${e.v}: section ${p.v1}-${p.v2} starts before its key`);
        const prev = chapter(c).sections[chapter(c).sections.length - 1];
        if (prev && prev[0] >= p.v1) problems.push(`${NAMES[e.b]} ${c}: section ${p.v1}-${p.v2} after ${prev[0]}-${prev[1]}`);
        const sec = [p.v1, p.v2, []];
        chapter(c).sections.push(sec);
        target = sec[2];
        continue;
      }
      if (!target) {
        // some chapters give their outline as paragraphs: "Chapter Outline", a topic, "(1-8)", ...
        if (!c) { problems.push(`${NAMES[e.b]} ${e.c}:${e.v}: text outside a chapter`); continue; }
        // a chapter with one note has no heading: its text follows the outline (often after "--")
        const next = ps[i + 1];
        const topic = isRange(next) || (next && next.kind === 'p' && next.text.startsWith('--') && !p.text.startsWith('--'));
        if (p.text !== 'Chapter Outline' && !isRange(p) && !topic && !headingAhead(i)) {
          const sec = [1, verses[e.b][c - 1], [p.text.replace(/^-+\s*/, '')]];
          chapter(c).sections.push(sec);
          target = sec[2];
          continue;
        }
        const outline = chapter(c).outline;
        const range = /^\(([\d\s,;:\u2013-]+)\)$/.exec(p.text);
        if (p.text === 'Chapter Outline') continue;
        if (range && outline.length && !outline[outline.length - 1][1]) outline[outline.length - 1][1] = range[1].trim();
        else if (range) problems.push(`${NAMES[e.b]} ${c}: an outline range without its topic`);
        else outline.push([p.text, '']);
        continue;
      }
      target.push(p.text);
    }
  }
  return { books, problems };
}

// {t, b: [[intro, [[outline, sections], ...]], ...]}, every chapter of the King James text
// present (empty when the commentary has nothing on it)
export function buildJson(books, verses) {
  return JSON.stringify({ t: TITLE, b: books.map((bk, b) => [bk.intro, verses[b].map((n, ci) => {
    const ch = bk.chapters[ci];
    return ch ? [ch.outline, ch.sections] : [[], []];
  })]) });
}

// mod2imp against a settings copy whose driver fits the index (see the top).
export function runMod2imp(swordPath = process.env.SWORD_PATH || '/usr/share/sword') {
  const conf = readFileSync(join(swordPath, 'mods.d', 'mhcc.conf'), 'utf8');
  const dataPath = /^DataPath=\.?\/?(.*)$/m.exec(conf)[1].replace(/\/$/, '');
  const idx = statSync(join(swordPath, dataPath, 'ot.bzv')).size;
  let path = swordPath, tmp = null;
  // 24,115 keys in the Old Testament: 10 bytes a key is zCom, 12 is zCom4
  if (/^ModDrv=zCom4$/m.test(conf) && idx === 24115 * 10) {
    tmp = mkdtempSync(join(tmpdir(), 'mhcc-'));
    mkdirSync(join(tmp, 'mods.d'));
    writeFileSync(join(tmp, 'mods.d', 'mhcc.conf'), conf.replace(/^ModDrv=zCom4$/m, 'ModDrv=zCom'));
    symlinkSync(resolve(swordPath, 'modules'), join(tmp, 'modules'));
    path = tmp;
  }
  try {
    const r = spawnSync('mod2imp', [MODULE], { env: { ...process.env, SWORD_PATH: path }, maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' });
    if (r.error) throw new Error(`mod2imp could not run: ${r.error.message} (install libsword-utils)`);
    if (r.status !== 0) throw new Error(`mod2imp failed (${r.status}): ${r.stderr}`);
    if (!r.stdout.includes('$$$Genesis 1:1')) throw new Error('mod2imp printed no MHCC text (install sword-comm-mhcc)');
    return r.stdout;
  } finally {
    if (tmp) rmSync(tmp, { recursive: true, force: true });
  }
}

export function kjvVerses(file = resolve(here, '../../assets-bible/ui/lib/kjv.json.gz')) {
  const data = JSON.parse(spawnSync('gzip', ['-dc', file], { maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' }).stdout);
  return data.b.map(([, chs]) => chs.map((ch) => ch.length));
}

export function stats(books) {
  let chapters = 0, sections = 0, rows = 0, refs = 0, empty = 0;
  for (const bk of books) {
    for (const ch of Array.from(bk.chapters)) {
      if (!ch || !ch.sections.length) { empty++; continue; }
      chapters++;
      sections += ch.sections.length;
      rows += ch.outline.length;
      for (const s of ch.sections) for (const p of s[2]) refs += (p.match(/\{\{/g) || []).length;
    }
  }
  return { chapters, sections, rows, refs, empty };
}

function main(argv) {
  const { opt, imp } = converterInput(argv, runMod2imp);
  const verses = kjvVerses();
  const { books, problems } = readImp(imp, verses);
  if (problems.length) throw new Error(`${problems.length} problems:\n  ` + problems.slice(0, 20).join('\n  '));
  const json = buildJson(books, verses);
  const gz = gzip(json);
  const out = writePacked(json, gz, opt, DEFAULT_OUT);
  const st = stats(books);
  console.log(`${out}: ${books.length} books, ${st.chapters} chapters with notes, ${st.sections} sections, ` +
    `${st.rows} outline rows, ${st.refs} reference links, JSON ${Buffer.byteLength(json)} bytes, gzip ${gz.length} bytes`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try { main(process.argv.slice(2)); } catch (e) { console.error(`build-mhcc: ${e.message}`); process.exit(1); }
}
