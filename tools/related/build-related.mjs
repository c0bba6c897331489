#!/usr/bin/env node
// Builds the related-verses list (assets-bible/ui/lib/related.json.gz) from three public-
// domain study works: the scripture references of the Scofield Reference Notes (1917;
// Debian: sword-comm-scofield, exported with mod2imp), the tagged references inside each
// section of Matthew Henry's Concise Commentary, and the narrow topics of Nave's Topical
// Bible (both read from the carried mhcc.json.gz and naves.json.gz).
//
//   node tools/related/build-related.mjs [--out FILE] [--imp FILE] [--json FILE]
//
// Only references are taken from Scofield's notes, never their words. Every reference must
// name verses of the King James text (its verse counts): one that doesn't stops the build,
// unless it is one of the source's known slips listed below.
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { NAMES, gzip } from '../kjv/build-kjv.mjs';
import { verseTable } from '../naves/build-naves.mjs';
import { converterInput, writePacked } from '../lib/convert-args.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const LIB = resolve(here, '../../assets-bible/ui/lib');
export const DEFAULT_OUT = resolve(LIB, 'related.json.gz');
export const MODULE = 'Scofield';
export const TITLE = 'Related verses: the scripture references of the Scofield Reference Notes (1917 edition, public domain; ' +
  'SWORD module Scofield, Debian package sword-comm-scofield; references only, not the notes), the references inside the ' +
  "sections of Matthew Henry's Concise Commentary, and verses sharing a narrow topic of Nave's Topical Bible. " +
  'Verses as positions in kjv.json.gz.';
export const SOURCES = ['Scofield Reference Notes', 'Matthew Henry', 'Nave\u2019s Topical Bible'];
export const SCOFIELD = 1;
export const HENRY = 2;
export const NAVE = 4;

// A passage longer than this is a reading, not a related verse.
export const MAX_VERSES = 8;
// A topic (or one line of it) listing this many verses or fewer is narrow.
export const NARROW = 6;
// Links kept per verse, best first.
export const MAX_LINKS = 40;

// The book codes the notes' references use, mapped to book indexes.
const CODES = {
  ge: 0, gen: 0, ex: 1, le: 2, nu: 3, de: 4, jos: 5, jud: 6, ru: 7, '1sa': 8, '2sa': 9, '1ki': 10, '2ki': 11,
  '1ch': 12, '1chr': 12, '2ch': 13, ezr: 14, ne: 15, es: 16, est: 16, job: 17, ps: 18, psa: 18, pr: 19, ec: 20, so: 21,
  isa: 22, is: 22, jer: 23, la: 24, eze: 25, da: 26, ho: 27, joe: 28, am: 29, ob: 30, jon: 31, jonah: 31, mic: 32,
  na: 33, hab: 34, zep: 35, hag: 36, zec: 37, mal: 38, mt: 39, mr: 40, lu: 41, joh: 42, ac: 43, ro: 44, '1co': 45,
  '1cor': 45, '2co': 46, ga: 47, eph: 48, php: 49, col: 50, '1th': 51, '2th': 52, '1ti': 53, '2ti': 54, tit: 55,
  phm: 56, heb: 57, jas: 58, '1pe': 59, '2pe': 60, '1jo': 61, '1jn': 61, '2jo': 62, '3jo': 63, jude: 64, re: 65, rev: 65,
};

// References in the source that name no verse of the text, each checked by hand against its
// label; they are left out. Any other unreadable reference stops the build.
export const KNOWN_SLIPS = new Map([
  ['Mt 19.51', 'label "Mt. 19.5": a period for the colon and a stray digit'],
  ['isa 11:10-isa 1214:1', 'label "11:10-1214:1": the end is garbled'],
  ['isa 43:8-isa 1244:7', 'label "43:8-1244:7": the end is garbled'],
  ['4:24', 'no book'],
  ['ac 19:23-ac 20:1-3', 'label "Acts 19:23-20:1-3": two ends'],
  ['1jo 2111:5', 'label "2111:5,6": the chapter is garbled'], ['1jo 2111:6', 'label "2111:5,6": the chapter is garbled'],
  ['11:1', 'no book'], ['11:13', 'no book'], ['22:21', 'no book'],
  ['phm 3:1', 'Philemon has one chapter'], ['phm 3:3', 'Philemon has one chapter'],
  ['phm 3:6', 'Philemon has one chapter'], ['phm 3:9', 'Philemon has one chapter'],
  ['phm 4:4', 'Philemon has one chapter'], ['phm 4:5', 'Philemon has one chapter'],
  ['phm 4:10', 'Philemon has one chapter'],
  ['est 8:19', 'Esther 8 has 17 verses'], ['est 8:21-22', 'Esther 8 has 17 verses'],
  ['mic 5:8-24', 'Micah 5 has 15 verses'],
  ['zec 9:21', 'Zechariah 9 has 17 verses'], ['zec 9:23', 'Zechariah 9 has 17 verses'],
  ['zec 13:9-21', 'Zechariah 13 has 9 verses'],
  ['ps 124:1-10', 'Psalms 124 has 8 verses'],
  ['mr 21:18', 'Mark has 16 chapters'],
  ['mt 22:43-35', 'the range runs backwards'],
  ['mt 23:15-40', 'Matthew 23 has 39 verses'],
  ['eze 37:21-18', 'the range runs backwards'],
]);

// "joh 3:16", "mt 24:37-39", "ge 29:1-ge 31:55", "ge 1" -> [first, last] positions or null.
export function scofieldRange(ref, table) {
  const m = /^([1-3]?[A-Za-z]+) (\d+)(?::(\d+))?(?:-(?:([1-3]?[A-Za-z]+) )?(\d+)(?::(\d+))?)?$/.exec(ref);
  if (!m) return null;
  const b = CODES[m[1].toLowerCase()];
  if (b === undefined || (m[4] && CODES[m[4].toLowerCase()] !== b)) return null;
  const pos = (c, v, end) => {
    if (c < 1 || c > table.counts[b].length) return null;
    const n = table.counts[b][c - 1];
    if (v === null) return table.start[b][c - 1] + (end ? n - 1 : 0);
    return v >= 1 && v <= n ? table.start[b][c - 1] + v - 1 : null;
  };
  const c1 = +m[2];
  const v1 = m[3] ? +m[3] : null;
  const from = pos(c1, v1, false);
  let to;
  if (m[5] === undefined) to = pos(c1, v1, true);
  else if (m[6] !== undefined) to = pos(+m[5], +m[6], true);   // "C:V-C:V"
  else if (v1 === null) to = pos(+m[5], null, true);           // "C-C"
  else to = pos(c1, +m[5], true);                              // "C:V-V"
  if (from === null || to === null || to < from) return null;
  return [from, to];
}

// An osisRef value: pairs of a code and a place, "joh 3:3 joh 3:5"; a range leaving its
// chapter names the book again after the hyphen, "ge 29:1-ge 31:55".
export function splitOsisRef(value) {
  const words = value.trim().split(/\s+/).filter(Boolean);
  const out = [];
  for (let i = 0; i < words.length; i++) {
    let one = words[i];
    if (/^[1-3]?[A-Za-z]+$/.test(one) && i + 1 < words.length) one += ' ' + words[++i];
    if (/-[1-3]?[A-Za-z]+$/.test(one) && i + 1 < words.length) one += ' ' + words[++i];
    out.push(one);
  }
  return out;
}

const BOOK_TITLE_RE = /<title type="x-s">Book Introduction[\s\S]*/;

// A note's markup without what comes before its verse: the book introductions and
// chapter headings sit in "preverse" blocks (three introductions stand outside one and
// end with the paragraph after their outline of divisions).
export function noteBody(osis) {
  let s = osis.replace(/<div type="x-milestone" subType="x-preverse" sID="([^"]+)"\/>[\s\S]*?(?:<div type="x-milestone" subType="x-preverse" eID="\1"\/>|$)/g, ' ');
  const intro = BOOK_TITLE_RE.exec(s);
  if (intro) {
    const rest = intro[0];
    const list = rest.indexOf('</list>');
    let end = rest.length;
    if (list >= 0) {
      const para = /<div eID="[^"]*" type="x-p"\/>/g;
      para.lastIndex = list;
      const p = para.exec(rest);
      if (p) end = p.index + p[0].length;
    }
    s = s.slice(0, intro.index) + rest.slice(end);
  }
  return s;
}

// The module's book names: "I Samuel", "III John", "Revelation of John".
export function bookOfKey(name) {
  const n = name.replace(/^(I{1,3}) /, (m, r) => r.length + ' ').replace(/^Revelation of John$/, 'Revelation');
  return NAMES.indexOf(n);
}

// mod2imp's export -> [{ at: position of the annotated verse, refs: [[first, last], ...] }]
// and the problems found.
export function readScofield(text, table) {
  const unknown = new Set();
  const notes = [];
  const problems = [];
  const slips = [];
  let key = null;
  let lines = [];
  const flush = () => {
    if (key && key.v > 0) {
      const refs = [];
      const body = noteBody(lines.join('\n'));
      for (const m of body.matchAll(/<reference\b[^>]*\bosisRef="([^"]*)"[^>]*>/g)) {
        if (m[1].startsWith('Scofield:')) continue;   // a pointer to another note
        for (const one of splitOsisRef(m[1])) {
          const r = scofieldRange(one, table);
          if (r) refs.push(r);
          else if (KNOWN_SLIPS.has(one)) slips.push(one);
          else problems.push(`${NAMES[key.b]} ${key.c}:${key.v}: the reference "${one}" names no verse of the text`);
        }
      }
      if (key.c > table.counts[key.b].length || key.v > table.counts[key.b][key.c - 1]) {
        problems.push(`a note keyed ${NAMES[key.b]} ${key.c}:${key.v}, past the chapter's end`);
      } else if (refs.length) {
        notes.push({ at: table.start[key.b][key.c - 1] + key.v - 1, refs });
      }
    }
    key = null;
    lines = [];
  };
  for (const line of text.split('\n')) {
    if (line.startsWith('$$$')) {
      flush();
      const m = /^\$\$\$(.+) (\d+):(\d+)\s*$/.exec(line);
      if (m) {
        const b = bookOfKey(m[1]);
        if (b < 0) { if (!unknown.has(m[1])) problems.push(`a note keyed to an unknown book "${m[1]}"`); unknown.add(m[1]); }
        else key = { b, c: +m[2], v: +m[3] };
      }
      continue;
    }
    if (key) lines.push(line);
  }
  flush();
  return { notes, problems, slips };
}

// Matthew Henry: each section's tagged references {{b:c:v1:v2|label}} belong to every verse
// of the section, except those pointing into the section itself.
export function readHenry(mhcc, table) {
  const out = [];
  const problems = [];
  mhcc.b.forEach(([, chapters], b) => chapters.forEach(([, sections], ci) => {
    for (const [v1, v2, paras] of sections) {
      const from = table.start[b][ci] + v1 - 1;
      const to = table.start[b][ci] + v2 - 1;
      const refs = [];
      for (const p of paras) {
        for (const m of p.matchAll(/\{\{(\d+):(\d+):(\d+):(\d+)\|/g)) {
          const [rb, rc, rv1, rv2] = [+m[1], +m[2], +m[3], +m[4]];
          const n = table.counts[rb] && table.counts[rb][rc - 1];
          if (!n || rv1 > n || (rv2 && (rv2 < rv1 || rv2 > n))) {
            problems.push(`${NAMES[b]} ${ci + 1}:${v1}: the commentary's reference ${m[0]} names no verse of the text`);
            continue;
          }
          if (!rv1) continue;   // a whole chapter, or a range leaving it: a reading
          const r = [table.start[rb][rc - 1] + rv1 - 1, table.start[rb][rc - 1] + (rv2 || rv1) - 1];
          if (r[1] >= from && r[0] <= to) continue;
          refs.push(r);
        }
      }
      if (refs.length) out.push({ from, to, refs });
    }
  }));
  return { sections: out, problems };
}

// Nave: a topic, or a line of one, listing few verses (at most NARROW) links each of them
// to the others in other chapters.
export function readNave(naves, table, chapterOf) {
  const groups = [];
  const verses = (ranges) => {
    const set = new Set();
    for (let i = 0; i < ranges.length; i += 2) {
      if (ranges[i + 1] - ranges[i] >= NARROW) return null;
      for (let p = ranges[i]; p <= ranges[i + 1]; p++) set.add(p);
    }
    return set.size >= 2 && set.size <= NARROW ? [...set] : null;
  };
  naves.e.forEach(([name, ...lines], topic) => {
    const all = [];
    for (const [, ranges] of lines) {
      all.push(...ranges);
      const v = verses(ranges);
      if (v) groups.push({ topic, name, verses: v });
    }
    const v = verses(all);
    if (v && lines.length > 1) groups.push({ topic, name, verses: v });
  });
  for (const g of groups) if (g.verses.some((p) => p < 0 || p >= table.total)) throw new Error(`Nave topic ${g.name} names a verse outside the text`);
  return groups.filter((g) => new Set(g.verses.map(chapterOf)).size > 1);
}

// Merges the three sources into one ranked list per verse: [first, last, sources, topic].
export function merge({ notes, sections, groups, table, chapterOf }) {
  const links = Array.from({ length: table.total }, () => new Map());
  const topics = [];
  const topicIndex = new Map();
  // pri orders links of as many sources: a note's own references first, then the
  // commentary's, then notes citing this verse, then shared topics.
  const add = (at, r, src, pri, topic) => {
    if (r[0] <= at && at <= r[1]) return;
    if (r[1] - r[0] + 1 > MAX_VERSES) return;
    const m = links[at];
    const had = m.get(r[0]);
    if (had) {
      had.src |= src;
      had.pri = Math.min(had.pri, pri);
      if (topic !== undefined && !had.topic) had.topic = topicOf(topic);
      return;
    }
    m.set(r[0], { r, src, pri, topic: topic === undefined ? 0 : topicOf(topic) });
  };
  const topicOf = ({ index, name }) => {
    if (!topicIndex.has(index)) { topicIndex.set(index, topics.length + 1); topics.push(name); }
    return topicIndex.get(index);
  };
  for (const { at, refs } of notes) {
    for (const r of refs) {
      add(at, r, SCOFIELD, 0);
      // both ways: the verse a note annotates is related to the short passages it cites
      if (r[1] - r[0] < 3) for (let p = r[0]; p <= r[1]; p++) add(p, [at, at], SCOFIELD, 2);
    }
  }
  for (const { from, to, refs } of sections) for (let at = from; at <= to; at++) for (const r of refs) add(at, r, HENRY, 1);
  for (const g of groups) {
    for (const a of g.verses) for (const b of g.verses) if (chapterOf(a) !== chapterOf(b)) add(a, [b, b], NAVE, 3, { index: g.topic, name: g.name });
  }
  const bits = (x) => (x & 1) + ((x >> 1) & 1) + ((x >> 2) & 1);
  const out = links.map((m) => {
    const list = [...m.values()].sort((a, b) => bits(b.src) - bits(a.src) || a.pri - b.pri || a.r[0] - b.r[0]);
    return list.slice(0, MAX_LINKS).flatMap((l) => [l.r[0], l.r[1] - l.r[0], l.src, l.topic]);
  });
  return { links: out, topics };
}

// {t, s: source names, n: topic names, r: per verse position a flat list of
// [first, last - first, sources (1 Scofield, 2 Henry, 4 Nave), topic (n index + 1, or 0)]}
export function buildJson(links, topics) {
  return JSON.stringify({ t: TITLE, s: SOURCES, n: topics, r: links });
}

export function runMod2imp(swordPath = process.env.SWORD_PATH || '/usr/share/sword') {
  const r = spawnSync('mod2imp', [MODULE], { env: { ...process.env, SWORD_PATH: swordPath }, maxBuffer: 64 * 1024 * 1024, encoding: 'utf8' });
  if (r.error) throw new Error(`mod2imp could not run: ${r.error.message} (install libsword-utils)`);
  if (r.status !== 0) throw new Error(`mod2imp failed (${r.status}): ${r.stderr}`);
  if (!r.stdout.includes('$$$John 3:3')) throw new Error('mod2imp printed no Scofield notes (install sword-comm-scofield)');
  return r.stdout;
}

const readGz = (name) => JSON.parse(gunzipSync(readFileSync(resolve(LIB, name))).toString('utf8'));

export function build(imp, { kjv = readGz('kjv.json.gz'), mhcc = readGz('mhcc.json.gz'), naves = readGz('naves.json.gz') } = {}) {
  const table = verseTable(kjv.b);
  const chapterStart = table.start.flat();
  const chapterOf = (p) => {
    let lo = 0, hi = chapterStart.length - 1;
    while (lo < hi) { const mid = (lo + hi + 1) >> 1; if (chapterStart[mid] <= p) lo = mid; else hi = mid - 1; }
    return lo;
  };
  const sc = readScofield(imp, table);
  const mh = readHenry(mhcc, table);
  const problems = sc.problems.concat(mh.problems);
  if (problems.length) throw new Error(`${problems.length} references don't resolve:\n  ` + problems.slice(0, 60).join('\n  '));
  const groups = readNave(naves, table, chapterOf);
  const { links, topics } = merge({ notes: sc.notes, sections: mh.sections, groups, table, chapterOf });
  return { json: buildJson(links, topics), links, topics, scofieldRefs: sc.notes.reduce((n, x) => n + x.refs.length, 0),
    notes: sc.notes.length, henrySections: mh.sections.length, naveGroups: groups.length, slips: sc.slips };
}

function main(argv) {
  const { opt, imp } = converterInput(argv, runMod2imp);
  const res = build(imp);
  const gz = gzip(res.json);
  const out = writePacked(res.json, gz, opt, DEFAULT_OUT);
  let verses = 0, total = 0;
  for (const l of res.links) if (l.length) { verses++; total += l.length / 4; }
  console.log(`${out}: ${res.scofieldRefs} Scofield references in ${res.notes} notes (${res.slips.length} known slips left out), ` +
    `${res.henrySections} Matthew Henry sections with references, ${res.naveGroups} narrow Nave topics; ` +
    `${total} links on ${verses} verses, JSON ${Buffer.byteLength(res.json)} bytes, gzip ${gz.length} bytes`);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try { main(process.argv.slice(2)); } catch (e) { console.error(`build-related: ${e.message}`); process.exit(1); }
}
