// The verses of the day: the build tool makes the committed daily-text.js from its list
// byte for byte, each entry its reference and words together, and refuses a list that
// would show one text twice or a reference the text lacks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const TOOL = join(root, 'tools/kjv/daily.mjs');
const COMMITTED = join(root, 'assets-bible/ui/extra/daily-text.js');
const books = JSON.parse(gunzipSync(readFileSync(join(root, 'assets-bible/ui/lib/kjv.json.gz')))).b;

function runTool(list) {
  const dir = mkdtempSync(join(tmpdir(), 'sunmere-daily-'));
  try {
    const args = [TOOL, '--out', join(dir, 'out.js')];
    if (list != null) { writeFileSync(join(dir, 'refs.txt'), list); args.push('--refs', join(dir, 'refs.txt')); }
    const r = spawnSync(process.execPath, args, { encoding: 'utf8' });
    let out = null;
    try { out = readFileSync(join(dir, 'out.js'), 'utf8'); } catch (e) { out = null; }
    return { status: r.status, stderr: r.stderr, out };
  } finally { rmSync(dir, { recursive: true, force: true }); }
}

test('the committed verses are the tool\'s output from the list, each with its own words, no words twice', async () => {
  const r = runTool(null);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.out, readFileSync(COMMITTED, 'utf8'), 'daily-text.js is the tool\'s output: run node tools/kjv/daily.mjs');
  const { DAILY: entries } = await import(pathToFileURL(COMMITTED).href);
  assert.ok(entries.length >= 366);
  for (const [b, c, v, text] of entries) assert.equal(text, books[b][1][c - 1][v - 1], books[b][0] + ' ' + c + ':' + v);
  const words = entries.map((e) => e[3].replace(/[[\]]/g, '').toLowerCase().replace(/[^a-z]+/g, ' ').trim());
  assert.equal(new Set(words).size, words.length);
});

test('the tool refuses a list that shows one text twice, or a reference the text lacks', () => {
  const cases = [
    ['1 Chronicles 16:34\nPsalms 107:1 136:1\n', 'the same words as 1 Chronicles 16:34: Psalms 107:1'],
    ['John 3:16\n# a note\nRomans 8:28\nJohn 3:16\n', 'twice in the list: John 3:16'],
    ['Jude 1:26\n', 'not in the text: Jude 1:26'],
    ['Hezekiah 3:1\n', 'unknown book in: Hezekiah 3:1'],
    ['Psalms 23:1 23\n', 'not a chapter:verse: 23'],
  ];
  for (const [list, why] of cases) {
    const r = runTool(list);
    assert.equal(r.status, 1, list);
    assert.equal(r.stderr.trim(), 'daily.mjs: ' + why);
    assert.equal(r.out, null, 'nothing written');
  }
  // a line of references alone goes on with the book above
  const ok = runTool('Psalms 23:1\n46:10\nSong of Solomon 8:7\n');
  assert.equal(ok.status, 0, ok.stderr);
  assert.deepEqual([...ok.out.matchAll(/^ {2}\[(\d+),(\d+),(\d+),/gm)].map((m) => m.slice(1).map(Number)), [[18, 23, 1], [18, 46, 10], [21, 8, 7]]);
});
