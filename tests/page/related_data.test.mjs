// Related verses: reading the Scofield notes' references (on a small sample export), the
// checks that stop the build, the merge of the three sources, and the carried
// related.json.gz against the module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gunzipSync } from 'node:zlib';
import { readScofield, scofieldRange, merge, build, DEFAULT_OUT, SCOFIELD, HENRY, NAVE } from '../../tools/related/build-related.mjs';
import { kjvTable } from '../../tools/naves/build-naves.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TOOL = resolve(here, '../../tools/related/build-related.mjs');
const table = kjvTable();
const pos = (b, c, v) => table.start[b][c - 1] + v - 1;
const SAMPLE = readFileSync(join(here, 'fixtures/scofield-sample.imp'), 'utf8');

test('a note gives the references of its own text, not those of the book introduction or of pointers to other notes', () => {
  const { notes, problems, slips } = readScofield(SAMPLE, table);
  assert.deepEqual(problems, []);
  assert.deepEqual(slips, ['Mt 19.51'], 'a listed slip of the source is left out');
  assert.deepEqual(notes, [
    { at: pos(42, 1, 1), refs: [[pos(57, 1, 1), pos(57, 1, 1)], [pos(57, 1, 2), pos(57, 1, 2)]] },
    { at: pos(42, 3, 3), refs: [[pos(42, 3, 3), pos(42, 3, 3)], [pos(42, 3, 5), pos(42, 3, 5)], [pos(40, 7, 21), pos(40, 7, 23)],
      [pos(45, 2, 14), pos(45, 2, 14)], [pos(0, 29, 1), pos(0, 31, 55)]] },
    // "III John" is the module's name for 3 John
    { at: pos(63, 1, 2), refs: [[pos(65, 1, 3), pos(65, 1, 3)]] },
  ]);
});

test('every reference must name verses of the King James text: anything else stops the build', () => {
  for (const [ref, want] of [['joh 3:16', [pos(42, 3, 16), pos(42, 3, 16)]], ['ge 1', [pos(0, 1, 1), pos(0, 1, 31)]],
    ['Isa 53:3-5', [pos(22, 53, 3), pos(22, 53, 5)]], ['jude 1:3', [pos(64, 1, 3), pos(64, 1, 3)]],
    ['joh 3:37', null], ['mr 17:1', null], ['xx 1:1', null], ['joh 3:5-2', null], ['ge 1:1-ex 1:1', null]]) {
    assert.deepEqual(scofieldRange(ref, table), want, ref);
  }
  const bad = SAMPLE.replace('1co 2:14', '1co 2:47').replace('III John 1:2', 'IV John 1:2');
  assert.deepEqual(readScofield(bad, table).problems, [
    'John 3:3: the reference "1co 2:47" names no verse of the text',
    'a note keyed to an unknown book "IV John"',
  ]);
  const kjv = JSON.parse(gunzipSync(readFileSync(resolve(here, '../../assets-bible/ui/lib/kjv.json.gz'))));
  assert.throws(() => build(bad, { kjv, mhcc: { b: [] }, naves: { e: [] } }), /2 references don't resolve/);
  // the commentary's tagged references are checked the same way
  const mhcc = { b: kjv.b.map(([, chs], b) => [[], chs.map((vs, c) => [[], b === 42 && c === 2 ? [[1, 8, ['see {{45:2:99:0|1Co 2:99}}']]] : []])]) };
  assert.throws(() => build(SAMPLE, { kjv, mhcc, naves: { e: [] } }), /1Co 2:99|45:2:99/);
});

test('the merge: a verse linked by more sources first, then a note\u2019s own references, the commentary, notes citing it, shared topics', () => {
  const small = { start: [[0]], counts: [[40]], total: 40 };
  const chapterOf = (p) => (p < 20 ? 0 : 1);
  const { links, topics } = merge({
    table: small, chapterOf,
    notes: [{ at: 1, refs: [[30, 30], [25, 26], [1, 1], [10, 19]] }, { at: 5, refs: [[1, 1]] }],
    sections: [{ from: 0, to: 2, refs: [[35, 35], [25, 25]] }],
    groups: [{ topic: 7, name: 'SAMSON', verses: [1, 33] }],
  });
  const at1 = [];
  for (let i = 0; i < links[1].length; i += 4) at1.push(links[1].slice(i, i + 4));
  assert.deepEqual(at1, [
    [25, 1, SCOFIELD | HENRY, 0],  // both sources; the range the note gave
    [30, 0, SCOFIELD, 0],
    [35, 0, HENRY, 0],
    [5, 0, SCOFIELD, 0],           // the note on verse 5 cites verse 1
    [33, 0, NAVE, 1],
  ]);
  assert.deepEqual(topics, ['SAMSON']);
  // the verse itself and a passage of more than eight verses are never listed
  assert.ok(!at1.some(([p]) => p === 1 || p === 10));
});

test('the carried file: one list per verse, every link inside the text, ranked, with its sources', () => {
  const data = JSON.parse(gunzipSync(readFileSync(DEFAULT_OUT)));
  assert.equal(data.r.length, table.total);
  assert.deepEqual(data.s, ['Scofield Reference Notes', 'Matthew Henry', 'Nave\u2019s Topical Bible']);
  let links = 0;
  for (const l of data.r) {
    assert.equal(l.length % 4, 0);
    let prev = 4;
    for (let i = 0; i < l.length; i += 4) {
      const [p, n, src, t] = l.slice(i, i + 4);
      assert.ok(p >= 0 && p + n < table.total && n < 8 && src >= 1 && src <= 7 && t <= data.n.length);
      const bits = (src & 1) + ((src >> 1) & 1) + ((src >> 2) & 1);
      assert.ok(bits <= prev, 'more sources first');
      prev = bits;
      links++;
    }
  }
  assert.ok(links > 50000, `${links} links`);
  // John 3:3's note: Psalms 51:5 first, as the note lists it
  const j33 = data.r[pos(42, 3, 3)];
  assert.deepEqual(j33.slice(0, 4), [pos(18, 51, 5), 0, SCOFIELD, 0]);
  // the notes' words are not carried
  assert.ok(!JSON.stringify(data).includes('Regeneration'));
});

const hasScofield = spawnSync('mod2imp', ['--help'], { stdio: 'ignore' }).error === undefined &&
  spawnSync('sh', ['-c', 'ls /usr/share/sword/mods.d | grep -qi scofield']).status === 0;

test('the tool rebuilds the committed file byte for byte', {
  skip: hasScofield ? false : 'mod2imp or the Scofield module is not installed (apt-get install libsword-utils sword-comm-scofield)',
}, () => {
  const dir = mkdtempSync(join(tmpdir(), 'related-'));
  try {
    const out = join(dir, 'related.json.gz');
    const r = spawnSync(process.execPath, [TOOL, '--out', out], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /8301 Scofield references in 1435 notes \(27 known slips left out\)/);
    assert.ok(readFileSync(out).equals(readFileSync(DEFAULT_OUT)), 'same bytes as the carried file');
  } finally { rmSync(dir, { recursive: true, force: true }); }
});
