// The commentary and second-translation files: the conversions on small exports that show
// their traps, the committed files against the King James chapters, and a byte-identical
// rebuild from the modules when mod2imp and the modules are present.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const MHCC_TOOL = join(root, 'tools/mhcc/build-mhcc.mjs');
const WEB_TOOL = join(root, 'tools/web/build-web.mjs');
const mh = await import(MHCC_TOOL);
const web = await import(WEB_TOOL);
const load = (name) => JSON.parse(gunzipSync(readFileSync(join(root, 'assets-bible/ui/lib', name))).toString('utf8'));
const kjv = load('kjv.json.gz');
const VERSES = kjv.b.map(([, chs]) => chs.map((ch) => ch.length));
const haveSword = (conf) => spawnSync('mod2imp', ['--help']).error === undefined && existsSync('/usr/share/sword/mods.d/' + conf);

// An export of 66 books in which only the first carries entries.
function imp66(entries) {
  const names = ['Genesis', ...mh.OSIS.slice(1).map((o) => 'Book ' + o)];
  return entries + '\n' + names.slice(1).map((n) => '$$$' + n + ' 1:0\n').join('');
}
const P = (id, text) => `<div sID="${id}" type="x-p"/> ${text} <div eID="${id}" type="x-p"/>`;

test('commentary entries: sections under their headings, outlines, unclosed paragraphs, references, one-note chapters', () => {
  const text = imp66([
    '$$$Genesis 0:0',
    '<title type="x-ms">Genesis</title>' + P('g1', 'The book of beginnings.'),
    '$$$Genesis 1:1',
    '<title type="x-s2">Chapter 1</title> <title type="x-IS">Chapter Outline</title> ' +
      '<table><row><cell>Creation.</cell><cell>(1-2)</cell></row></table>' +
      '<table><row><cell>Light.</cell><cell>(3-5)</cell></row></table>' +
      P('g2', '<hi type="bold">Verses 1-2</hi>') + P('g3', 'In the beginning, <reference osisRef="John.1.1">Joh 1:1</reference>.') +
      P('g4', '<hi type="bold">Verses 3-5</hi>') + '<div sID="g5" type="x-p"/> Light, closed only in the next entry',
    '$$$Genesis 2:1',
    '<div eID="g5" type="x-p"/><title type="x-s2">Chapter 2</title>' + P('g6', 'Chapter Outline') + P('g7', 'The sabbath.') + P('g8', '(1-3)') +
      P('g9', '<hi type="bold">Verse 1</hi>') + P('g10', 'Finished.') + P('g11', '<hi type="bold">Verses 2-3</hi>') + P('g12', 'Rest.'),
    '$$$Genesis 3:1',
    '<title type="x-s2">Chapter 3</title><table><row><cell>The fall.</cell></row></table>' + P('g13', '--The whole chapter in one note.'),
  ].join('\n'));
  const { books, problems } = mh.readImp(text, VERSES);
  assert.deepEqual(problems, []);
  const g = books[0];
  assert.deepEqual(g.intro, ['The book of beginnings.']);
  assert.deepEqual(g.chapters[0].outline, [['Creation.', '1-2'], ['Light.', '3-5']]);
  assert.deepEqual(g.chapters[0].sections, [
    [1, 2, ['In the beginning, {{42:1:1:1|Joh 1:1}}.']],
    [3, 5, ['Light, closed only in the next entry']],
  ]);
  assert.deepEqual(g.chapters[1].outline, [['The sabbath.', '1-3']]);
  assert.deepEqual(g.chapters[1].sections, [[1, 1, ['Finished.']], [2, 3, ['Rest.']]]);
  assert.deepEqual(g.chapters[2].outline, [['The fall.', '']]);
  assert.deepEqual(g.chapters[2].sections, [[1, 24, ['The whole chapter in one note.']]]);
});

test('commentary: a section off its chapter or past its verses is refused', () => {
  const cases = [
    ['$$$Genesis 2:1\n<title type="x-s2">Chapter 3</title>' + P('a', '<hi type="bold">Verses 1-5</hi>') + P('b', 'x'), /holds the title "Chapter 3"/],
    ['$$$Genesis 1:1\n<title type="x-s2">Chapter 1</title>' + P('a', '<hi type="bold">Verses 30-32</hi>') + P('b', 'x'), /not in the chapter/],
    ['$$$Genesis 1:1\n<title type="x-s2">Chapter 1</title>' + P('a', '<hi type="bold">Verses 3-5</hi>') + P('b', 'x') +
      P('c', '<hi type="bold">Verses 1-2</hi>') + P('d', 'y'), /section 1-2 after 3-5/],
  ];
  for (const [entries, re] of cases) {
    const { problems } = mh.readImp(imp66(entries), VERSES);
    assert.ok(problems.some((p) => re.test(p)), `${re}: ${problems.join('; ')}`);
  }
  assert.deepEqual(mh.osisRef('Num.21.6-Num.21.9'), { b: 3, c: 21, v1: 6, v2: 9 });
  assert.deepEqual(mh.osisRef('Gen.8.13-Gen.9.2'), { b: 0, c: 8, v1: 13, v2: 0 });
  assert.equal(mh.osisRef('Tob.1.1'), null);
});

test('the committed commentary: every chapter present, every section on its chapter and in order', () => {
  const data = load('mhcc.json.gz');
  assert.match(data.t, /public domain/i);
  assert.equal(data.b.length, 66);
  let sections = 0;
  data.b.forEach(([intro, chapters], b) => {
    assert.ok(intro.length, `book ${b} has its introduction`);
    assert.equal(chapters.length, VERSES[b].length, `book ${b}`);
    chapters.forEach(([, secs], ci) => {
      let last = 0;
      for (const [v1, v2, paras] of secs) {
        assert.ok(v1 > last && v1 <= v2 && v2 <= VERSES[b][ci], `book ${b} chapter ${ci + 1}: ${v1}-${v2}`);
        assert.ok(paras.length && paras.every((p) => p && !/[<>]/.test(p)), `book ${b} chapter ${ci + 1}: ${v1}-${v2} text`);
        last = v1;
        sections++;
      }
    });
  });
  assert.ok(sections > 4000, `${sections} sections`);
  const john3 = data.b[42][1][2][1];
  assert.deepEqual(john3.map((s) => [s[0], s[1]]), [[1, 8], [22, 36]]);
  assert.ok(john3[0][2][0].startsWith('Nicodemus was afraid, or ashamed to be seen with Christ, therefore came in the night.'));
  assert.ok(data.b[18][1][22][1][0][2][0].startsWith('"The Lord is my shepherd."'), 'Psalm 23, a chapter with one note');
  assert.ok(data.b[0][1][0][1][0][2][0].startsWith('The first verse of the Bible'), 'Genesis 1:1-2');
});

test('WEB verses: footnotes apart and at their words, cross-references and headings dropped', () => {
  const v = web.convertVerse('<title type="psalm">A Psalm.</title> <w lemma="x">only</w> born</q><note placement="foot"><reference type="annotateRef">3:16 </reference>Or, <rdg>only begotten</rdg>.</note><q><w>Son</w>, <note type="crossReference"><reference>Exodus 1:1</reference></note>whoever &amp; all<note placement="foot">Or, seed</note>. <title type="main">Heading</title>');
  assert.deepEqual(v, { text: 'A Psalm. only born Son, whoever & all.', notes: [{ at: 18, text: 'Or, only begotten.' }, { at: 37, text: 'Or, seed' }] });
  assert.equal(v.text.slice(0, 18), 'A Psalm. only born');
});

test('WEB export: the deuterocanon left out, extra verses must be empty, the doxology of Romans moved', () => {
  const raw = [];
  const names = ['Genesis', ...mh.OSIS.slice(1)];
  let text = '';
  names.forEach((n, b) => {
    if (b === 39) text += '$$$Tobit 1:1\nTobit went.\n';
    VERSES[b].forEach((count, ci) => {
      for (let v = 1; v <= count; v++) text += `$$$${n} ${ci + 1}:${v}\nv ${b} ${ci + 1} ${v}\n`;
    });
  });
  const books = web.readImp(text);
  assert.equal(books.length, 66);
  raw.push(books);
  // Romans as the module has it: 14:23 holds the doxology, 16:25-27 are empty.
  const rom = () => {
    const r = structuredClone(books);
    r[44][13][22] = 'is sin. <div type="x-p"/>Now to him who is able to establish you, kept secret through long ages, but now is revealed, to all the nations; to the only wise God be glory! Amen.';
    r[44][15][24] = '<note placement="foot">TR places these verses here.</note>';
    r[44][15][25] = '';
    r[44][15][26] = '';
    return r;
  };
  const { books: out, report } = web.convert(rom(), VERSES);
  assert.equal(report.verses, 31102);
  assert.equal(out[44][13][22].text, 'is sin.');
  assert.deepEqual(out[44][15].slice(24).map((e) => e.text), [
    'Now to him who is able to establish you, kept secret through long ages,', 'but now is revealed, to all the nations;', 'to the only wise God be glory! Amen.']);
  assert.deepEqual(out[44][15][24].notes, [{ at: 0, text: 'TR places these verses here.' }]);
  const extra = rom();
  extra[63][0].push('a fifteenth verse');
  assert.throws(() => web.convert(extra, VERSES), /3 John 1:15 has text past/);
  const empty = rom();
  empty[0][0][0] = '<milestone/>';
  assert.throws(() => web.convert(empty, VERSES), /Genesis 1:1 is empty/);
});

test('the committed WEB: every verse on its King James place', () => {
  const data = load('web.json.gz');
  assert.match(data.t, /public domain/i);
  assert.equal(data.b.length, 66);
  let verses = 0, notes = 0;
  data.b.forEach(([name, chapters], b) => {
    assert.equal(name, kjv.b[b][0]);
    assert.deepEqual(chapters.map((ch) => ch.length), VERSES[b], name);
    for (const ch of chapters) {
      for (const e of ch) {
        verses++;
        const t = typeof e === 'string' ? e : e[0];
        assert.ok(!/[<>]/.test(t));
        if (typeof e !== 'string') {
          for (let i = 1; i < e.length; i += 2) { assert.ok(e[i] >= 0 && e[i] <= t.length); notes++; }
          assert.ok(t || e.length > 1);
        } else assert.ok(t);
      }
    }
  });
  assert.equal(verses, 31102);
  assert.ok(notes > 1000, `${notes} footnotes`);
  const j316 = data.b[42][1][2][15];
  assert.equal(j316[0], 'For God so loved the world, that he gave his only born Son, that whoever believes in him should not perish, but have eternal life.');
  assert.equal(j316[0].slice(0, j316[1]), 'For God so loved the world, that he gave his only born');
  assert.match(data.b[42][1][0][0], /^In the beginning was the Word/);
  assert.match(data.b[18][1][2][0], /^A Psalm by David, when he fled from Absalom his son\. Yahweh/);
  assert.match(JSON.stringify(data.b[44][1][15][26]), /^\["to the only wise God, through Jesus Christ/);
});

for (const [name, tool, conf, file] of [['commentary', MHCC_TOOL, 'mhcc.conf', 'mhcc.json.gz'], ['WEB', WEB_TOOL, 'engWEB2015eb.conf', 'web.json.gz']]) {
  test(`the ${name} file rebuilds byte for byte from the module`, { skip: !haveSword(conf) && 'mod2imp or the module is not installed' }, () => {
    const dir = mkdtempSync(join(tmpdir(), 'study-'));
    try {
      const out = join(dir, file);
      const r = spawnSync(process.execPath, [tool, '--out', out], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      assert.match(r.stdout, /66 books/);
      assert.ok(readFileSync(out).equals(readFileSync(join(root, 'assets-bible/ui/lib', file))), 'rebuilt file differs');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
