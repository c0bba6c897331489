// The committed Bible data file: its layout, its reference figures, and that
// the build tool reproduces it byte for byte from the SWORD module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync, existsSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { spawnSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const FILE = join(root, 'assets-bible/ui/lib/kjv.json.gz');
const TOOL = join(root, 'tools/kjv/build-kjv.mjs');
const CHAPTERS = [50, 40, 27, 36, 34, 24, 21, 4, 31, 24, 22, 25, 29, 36, 10, 13, 10, 42, 150, 31, 12, 8, 66, 52, 5,
  48, 12, 14, 3, 9, 1, 4, 7, 3, 3, 3, 2, 14, 4, 28, 16, 24, 21, 28, 16, 16, 13, 6, 6, 4, 4, 5, 3, 6, 4, 3, 1, 13, 5,
  5, 3, 5, 1, 1, 1, 22];

const gz = readFileSync(FILE);
const json = gunzipSync(gz);
const data = JSON.parse(json.toString('utf8'));

test('gzip stream with a fixed header and the expected sizes', () => {
  assert.deepEqual([...gz.subarray(0, 3)], [0x1f, 0x8b, 8]);
  assert.equal(gz.readUInt32LE(4), 0, 'mtime must be 0 for reproducible builds');
  assert.ok(Math.abs(gz.length - 1247000) < 15000, `gzip size ${gz.length}`);
  assert.ok(Math.abs(json.length - 4256800) < 2000, `JSON size ${json.length}`);
  assert.ok(!/[\n\r]|": |, "/.test(json.toString('utf8').slice(0, 2000)), 'JSON is written without spacing');
});

test('two keys, 66 named books with the right chapter counts', async () => {
  assert.deepEqual(Object.keys(data), ['t', 'b']);
  assert.match(data.t, /1769/);
  assert.match(data.t, /public domain/i);
  assert.ok(!data.t.includes('\n'));
  const { NAMES } = await import(TOOL);
  assert.equal(data.b.length, 66);
  data.b.forEach(([name, chs], i) => {
    assert.equal(name, NAMES[i]);
    assert.equal(chs.length, CHAPTERS[i], name);
  });
  assert.equal(data.b[0][0], 'Genesis');
  assert.equal(data.b[65][0], 'Revelation');
});

test('verse figures and text conventions', () => {
  let chapters = 0, verses = 0, open = 0, close = 0, longest = { len: 0 };
  let longestChapter = { n: 0 };
  for (const [name, chs] of data.b) {
    chs.forEach((ch, ci) => {
      chapters++;
      if (ch.length > longestChapter.n) longestChapter = { n: ch.length, ref: `${name} ${ci + 1}` };
      ch.forEach((t, vi) => {
        verses++;
        assert.ok(typeof t === 'string' && t.length > 0, `${name} ${ci + 1}:${vi + 1} empty`);
        assert.equal(t, t.trim());
        open += t.split('[').length - 1;
        close += t.split(']').length - 1;
        if (t.length > longest.len) longest = { len: t.length, ref: `${name} ${ci + 1}:${vi + 1}` };
      });
    });
  }
  assert.equal(chapters, 1189);
  assert.equal(verses, 31102);
  assert.deepEqual(longestChapter, { n: 176, ref: 'Psalms 119' });
  assert.deepEqual(longest, { len: 534, ref: 'Esther 8:9' });
  assert.equal(open, 21504);
  assert.equal(close, 21504);

  const all = json.toString('utf8');
  assert.ok(!all.includes("'"), 'apostrophes are typographic');
  assert.ok(!/[<>¶\\]|\s{2}/.test(all), 'no markup, pilcrows, codes or double spaces');
  assert.ok(all.includes('æ') && all.includes('Æ'));
  assert.equal(all.split('—').length - 1, 1, 'one em dash');

  const v = (b, c, n) => data.b[b][1][c - 1][n - 1];
  assert.equal(v(42, 11, 35), 'Jesus wept.');
  assert.equal(v(61, 2, 23), 'Whosoever denieth the Son, the same hath not the Father: [[but] he that acknowledgeth the Son hath the Father also].');
  // psalm title kept at the start of verse 1; divine name upper-cased
  assert.equal(v(18, 23, 1), 'A Psalm of David. The LORD [is] my shepherd; I shall not want.');
  assert.equal(v(18, 119, 1), 'Blessed [are] the undefiled in the way, who walk in the law of the LORD.', 'letter headings dropped');
  assert.match(v(18, 119, 9), /^Wherewithal/);
  assert.match(all, /LORD’s/, 'possessive stays lower case');
  assert.ok(!/LORD’S/.test(all));
  assert.equal(v(0, 1, 1), 'In the beginning God created the heaven and the earth.');
  assert.ok(!/Paul the Apostle|Written to the Romans from/.test(v(44, 16, 27)), 'colophons dropped');
});

const hasSword = spawnSync('mod2imp', ['--help'], { stdio: 'ignore' }).error === undefined &&
  existsSync('/usr/share/sword/mods.d') &&
  spawnSync('sh', ['-c', 'ls /usr/share/sword/mods.d | grep -qi kjv']).status === 0;

test('the tool rebuilds the committed file byte for byte', {
  skip: hasSword ? false : 'mod2imp or the engKJV2006eb module is not installed (apt-get install libsword-utils sword-text-kjv)',
  timeout: 120000,
}, () => {
  const dir = mkdtempSync(join(tmpdir(), 'kjv-'));
  try {
    const out = join(dir, 'kjv.json.gz');
    const r = spawnSync(process.execPath, [TOOL, '--out', out], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    assert.match(r.stdout, /66 books, 1189 chapters, 31102 verses/);
    assert.ok(readFileSync(out).equals(gz), 'rebuilt file differs from the committed one');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
