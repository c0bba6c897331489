// The word layer (kjv-words.json.gz) and the dictionary (strongs.json.gz):
// how the tool reads the markup, what the committed files hold, and that the
// tool rebuilds them byte for byte from the SWORD modules when they are here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { gunzipSync } from 'node:zlib';
import { join, resolve, dirname } from 'node:path';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { verseLayer, dictEntry } from '../../tools/kjv/words.mjs';
import { convertVerse } from '../../tools/kjv/build-kjv.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const LIB = join(root, 'assets-bible/ui/lib');
const TOOL = join(root, 'tools/kjv/build-kjv.mjs');
const read = (name) => readFileSync(join(LIB, name));
const unzip = (buf) => JSON.parse(gunzipSync(buf).toString('utf8'));

test('a verse\u2019s markup gives the verse text and the places of its words, red letters and notes', () => {
  const osis = '<div sID="p1" type="x-p"/>\u00b6 <w lemma="strong:H0559">Said</w> the <divineName><w lemma="strong:H3068">LORD\'s</w></divineName> ' +
    '<q marker="" who="Jesus"><w lemma="strong:G0025">lovest <transChange type="added">thou</transChange></w> me</q>?' +
    '<note placement="foot"><reference type="annotateRef">1.6 </reference>me: Heb. <divineName>Lord</divineName></note>';
  const L = verseLayer(osis);
  assert.equal(L.text, convertVerse(osis));
  assert.equal(L.text, 'Said the LORD\u2019s lovest [thou] me?');
  assert.deepEqual(L.words.map(([s, e, n]) => [L.text.slice(s, e), n]), [['Said', 'H559'], ['LORD\u2019s', 'H3068'], ['lovest [thou]', 'G25']]);
  assert.deepEqual(L.red.map(([s, e]) => L.text.slice(s, e)), ['lovest [thou] me']);
  assert.deepEqual(L.notes, [[L.text.length, 'me: Heb. LORD']]);
  assert.equal(L.para, true);
  assert.equal(verseLayer('In the <w lemma="strong:H7225">beginning</w>.').para, false);
});

test('a dictionary entry gives the word, transliteration, pronunciation and a plain definition', () => {
  const e = dictEntry('<entryFree n="00026">  <orth>\u1f00\u03b3\u03ac\u03c0\u03b7</orth> <orth type="writing">A)GA/PH</orth> <orth rend="bold" type="trans">ag\u00e1p\u0113</orth>' +
    ' <pron rend="italic">ag-ah\'-pay</pron><lb/> <def><orig>from <ref target="StrongsGreek:25">G0025</ref>;</orig><lb/> love:--{charity}. </def> </entryFree>');
  assert.deepEqual(e, ['\u1f00\u03b3\u03ac\u03c0\u03b7', 'ag\u00e1p\u0113', "ag-ah'-pay", 'from G25; love:--charity.']);
});

// The committed layer, decoded the way the page decodes it.
const layer = unzip(read('kjv-words.json.gz'));
const text = unzip(read('kjv.json.gz')).b;
const dict = unzip(read('strongs.json.gz'));
function words(b, c, v) {
  const e = layer.v[b][c - 1][v - 1];
  const t = text[b][1][c - 1][v - 1];
  const own = b < 39 ? 'H' : 'G', other = b < 39 ? 'G' : 'H';
  const out = [];
  let end = 0;
  const w = e[1] || [];
  for (let i = 0; i < w.length; i += 3) {
    const s = end + w[i];
    end = s + w[i + 1];
    out.push([t.slice(s, end), (w[i + 2] > 0 ? own : other) + Math.abs(w[i + 2])]);
  }
  return out;
}
const num = (b, c, v, said) => words(b, c, v).filter(([t]) => t === said).map(([, n]) => n);

test('the committed layer keeps every tag, in place, with the spot checks', () => {
  let tags = 0, red = 0, notes = 0, para = 0;
  layer.v.forEach((chs, b) => chs.forEach((vs, ci) => vs.forEach((e, vi) => {
    const t = text[b][1][ci][vi];
    const w = e[1] || [];
    tags += w.length / 3;
    let end = 0;
    for (let i = 0; i < w.length; i += 3) {
      assert.ok(w[i] >= 0 && w[i + 1] > 0 && end + w[i] + w[i + 1] <= t.length, `word past the verse at ${b}.${ci + 1}.${vi + 1}`);
      end += w[i] + w[i + 1];
    }
    if ((e[2] || []).length) red++;
    notes += (e[3] || []).length / 2;
    if (e[0]) para++;
  })));
  assert.equal(layer.v.length, 66);
  assert.deepEqual({ tags, red, notes, para }, { tags: 349308, red: 2028, notes: 6959, para: 4635 });
  assert.deepEqual(num(42, 3, 16, 'loved'), ['G25']);
  assert.deepEqual(num(0, 1, 1, 'God'), ['H430']);
  assert.deepEqual(num(42, 21, 15, 'lovest thou'), ['G25']);
  assert.deepEqual(num(42, 21, 17, 'lovest thou'), ['G5368']);
  // words of Jesus: the Sermon on the Mount, not its narration nor Genesis
  const redOf = (b, c, v) => layer.v[b][c - 1][v - 1][2] || [];
  assert.deepEqual(redOf(39, 5, 3), [0, text[39][1][4][2].length]);
  assert.deepEqual(redOf(39, 5, 2), []);
  assert.ok(layer.v[0][0].every((e) => !(e[2] || []).length));
  assert.deepEqual(layer.v[0][0][5][3], [text[0][1][0][5].length, 'firmament: Heb. expansion']);
});

test('the committed dictionary has both languages, indexed by number, with the renderings counted', () => {
  assert.equal(dict.H.length, 8674);
  assert.equal(dict.G.length, 5624);
  const [word, trans, pron, def, renders] = dict.G[25];
  assert.deepEqual([word, trans, pron], ['\u1f00\u03b3\u03ac\u03c0\u03b7', 'ag\u00e1p\u0113', "ag-ah'-pay"]);
  assert.match(def, /^from G25; love, i\.e\. affection or benevolence/);
  assert.deepEqual(renders.slice(0, 4), ['love', 81, 'charity', 28]);
  assert.equal(dict.H[429][1], '\u2019\u0115l\u00f4h\u00eeym'.replace('\u2019', "'"));
  assert.equal(dict.G[2716], 0, 'G2717 is not used');
});

const hasSword = spawnSync('mod2imp', ['--help'], { stdio: 'ignore' }).error === undefined &&
  ['engKJV2006eb', 'strongsgreek', 'strongshebrew'].every((m) => existsSync(`/usr/share/sword/mods.d/${m}.conf`));

test('the tool rebuilds the layer and the dictionary byte for byte, twice, keeping every tag of the source', {
  skip: hasSword ? false : 'mod2imp or a SWORD module is missing (apt-get install libsword-utils sword-text-kjv sword-dict-strongs-hebrew sword-dict-strongs-greek)',
  timeout: 600000,
}, () => {
  const dir = mkdtempSync(join(tmpdir(), 'kjv-words-'));
  try {
    const exp = spawnSync('mod2imp', ['engKJV2006eb'], { env: { ...process.env, SWORD_PATH: '/usr/share/sword' }, encoding: 'utf8', maxBuffer: 256 << 20 });
    assert.equal(exp.status, 0, exp.stderr);
    writeFileSync(join(dir, 'kjv.imp'), exp.stdout);
    assert.equal((exp.stdout.match(/<w lemma="strong:[GH]\d+">/g) || []).length, 349308);
    for (const run of ['1', '2']) {
      const r = spawnSync(process.execPath, [TOOL, '--imp', join(dir, 'kjv.imp'), '--words', join(dir, `w${run}.gz`), '--dict', join(dir, `d${run}.gz`)], { encoding: 'utf8' });
      assert.equal(r.status, 0, r.stderr);
      assert.match(r.stdout, /349308 Strong's tags in 31099 verses/);
    }
    for (const [name, a, b] of [['kjv-words.json.gz', 'w1.gz', 'w2.gz'], ['strongs.json.gz', 'd1.gz', 'd2.gz']]) {
      const one = readFileSync(join(dir, a));
      assert.ok(one.equals(readFileSync(join(dir, b))), `${name}: two runs differ`);
      assert.ok(one.equals(read(name)), `${name}: differs from the committed file`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
