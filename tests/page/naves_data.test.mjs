// The topical index: reading mod2imp's export of the Nave module (on a small sample),
// and the carried naves.json.gz against the module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseImp, verseTable, kjvTable, DEFAULT_OUT } from '../../tools/naves/build-naves.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const TOOL = resolve(here, '../../tools/naves/build-naves.mjs');

test('an export becomes topics of lines, each line its text and verse positions', () => {
  const table = kjvTable();
  const pos = (b, c, v) => table.start[b][c - 1] + v - 1;
  const { entries, bad } = parseImp(readFileSync(join(here, 'fixtures/naves-sample.imp'), 'utf8'), table);
  assert.deepEqual(entries, [
    ['ANXIETY', ['See CARE', []]],
    ['SAMSON',
      ['A judge (leader, hero) of Israel', [pos(6, 16, 31), pos(6, 16, 31)]],
      ['His great strength', [pos(6, 15, 7), pos(6, 15, 14), pos(57, 11, 32), pos(57, 11, 32)]],
      ['Kills one-thousand Philistines with the jawbone of a donkey', [pos(6, 15, 15), pos(6, 15, 15)]]],
    ['DAVID',
      ['1. King of Israel', []],
      ['Genealogy of', [pos(7, 4, 18), pos(7, 4, 22), pos(8, 16, 11), pos(8, 16, 11)]],
      // a whole chapter, and a range across books
      ['Kills Goliath', [pos(8, 17, 1), pos(8, 17, 58)]],
      ["Saul's jealousy of", [pos(7, 4, 22), pos(8, 1, 2)]],
      // references the text lacks are left out and counted
      ['Lost', []]],
  ]);
  assert.deepEqual(bad, ['Col.8.16', 'Ruth.4.23']);
});

test('verse positions count every verse before, in Bible order', () => {
  const t = verseTable([['A', [['a', 'b'], ['c']]], ['B', [['d', 'e', 'f']]]]);
  assert.deepEqual(t, { start: [[0, 2], [3]], counts: [[2, 1], [3]], total: 6 });
});

const hasNave = spawnSync('mod2imp', ['--help'], { stdio: 'ignore' }).error === undefined &&
  spawnSync('sh', ['-c', 'ls /usr/share/sword/mods.d | grep -qi nave']).status === 0;

test('the tool rebuilds the committed file byte for byte', {
  skip: hasNave ? false : 'mod2imp or the Nave module is not installed (apt-get install libsword-utils sword-dict-naves)',
}, () => {
  const dir = mkdtempSync(join(tmpdir(), 'naves-'));
  try {
    const out = join(dir, 'naves.json.gz');
    const r = spawnSync(process.execPath, [TOOL, '--out', out], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /5322 topics/);
    assert.ok(readFileSync(out).equals(readFileSync(DEFAULT_OUT)), 'same bytes as the carried file');
  } finally { rmSync(dir, { recursive: true, force: true }); }
});
