// The Bible script's reference reading, loading, word search and grounding,
// run in Chromium on a bare page with a stand-in for window.Sunmere, so that
// each rule is checked without the chat application around it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BIBLE_SCRIPT, moduleFile, serveBible } from './lib/scripts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const UI = join(root, 'assets-bible/ui');
const GZ = readFileSync(join(UI, 'lib/kjv.json.gz'));
const JSON_BYTES = gunzipSync(GZ);

// Server behaviour, switched per test.
const srv = { mode: 'gzip', hits: 0, hold: null };

const PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/extra.css"></head><body>
<div class="status"><label class="toggle"><input type="checkbox" id="think"> Think deeper</label></div>
<div id="log"><div id="msgs"></div></div>
<script>
window.APP = { store: 'test.izera', name: 'Sunmere Test', chips: [] };
window.sent = [];
window.Sunmere = {
  api: (p, o) => fetch(p, Object.assign({ cache: 'no-store' }, o || {})),
  esc: (s) => String(s).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]),
  render() {}, closeSide() {}, busy: () => false,
  extend(x) { window.ext = window.ext || x; },  // the Bible's own extension registers first
  send(t, title) { window.sent.push([t, title]); return true; },
};
</script>
${BIBLE_SCRIPT}</body></html>`;

let server, base, browser, ctx, dir;

before(async () => {
  server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/') return res.end(PAGE);
    if (url.pathname === '/addon') {
      // the add-on wrapper of the launcher, around the add-on's own script, run as the chat runs it
      const wrapped = '\n// ---- add-on: bible 1.0.0\n(function (ADDON) {\ntry {\n' + readFileSync(join(UI, 'addon.js'), 'utf8') +
        '\n} catch (e) { console.error("Add-on " + ADDON.id + " failed:", e); }\n})({"base":"lib/addons/bible/","id":"bible","name":"Bible","version":"1.0.0"});\n';
      // the chat's linker, which the add-on's script uses, from the page's own module
      return res.end(PAGE.replace(BIBLE_SCRIPT, () => '<script type="module">import { linkModules } from "/app/link.js";\n' +
        'window.Sunmere.linkModules = linkModules;\n' + wrapped + '</script>'));
    }
    if (serveBible(req, res, '/lib/addons/bible/')) return;
    if (url.pathname === '/app/link.js') { res.setHeader('Content-Type', 'text/javascript'); return res.end(moduleFile('/app/link.js')); }
    if (url.pathname === '/lib/addons/bible/kjv.json.gz') { srv.addonHits = (srv.addonHits || 0) + 1; return res.end(GZ); }
    if (serveBible(req, res)) return;
    if (url.pathname === '/extra.css') { res.setHeader('Content-Type', 'text/css'); return res.end(readFileSync(join(UI, 'extra.css'))); }
    if (url.pathname === '/lib/kjv.json.gz') {
      srv.hits++;
      if (srv.hold) await srv.hold;
      if (srv.mode === 'missing') { res.statusCode = 404; return res.end('no'); }
      return res.end(srv.mode === 'plain' ? JSON_BYTES : GZ);
    }
    res.statusCode = 404;
    res.end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}/`;
  dir = mkdtempSync(join(tmpdir(), 'bible-logic-'));
  ctx = await chromium.launchPersistentContext(dir, {
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  browser = ctx;
});

after(async () => {
  await browser?.close();
  server?.close();
  rmSync(dir, { recursive: true, force: true });
});

async function openPage({ mode = 'gzip', wait = true } = {}) {
  srv.mode = mode;
  srv.hits = 0;
  const page = await ctx.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  await page.goto(base);
  await page.waitForFunction(() => !!window.__bible);  // the Bible's modules are imported after the page
  if (wait) await page.evaluate(() => window.__bible.loadBible());
  page.errors = errors;
  return page;
}

let shared;
async function loaded() {
  if (!shared) shared = await openPage();
  return shared;
}

test('book tables: 66 names, chapter counts, 166 aliases', async () => {
  const page = await loaded();
  const t = await page.evaluate(() => ({
    names: window.__bible.NAMES.length,
    chapters: window.__bible.CHAPTERS.reduce((a, b) => a + b, 0),
    aliases: window.__bible.ALIAS.size,
    one: window.__bible.CHAPTERS.map((n, i) => (n === 1 ? window.__bible.NAMES[i] : null)).filter(Boolean),
  }));
  assert.deepEqual(t, { names: 66, chapters: 1189, aliases: 166, one: ['Obadiah', 'Philemon', '2 John', '3 John', 'Jude'] });
});

test('norm, bookIndex and refLabel', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    const book = (s) => { const i = B.bookIndex(s); return i < 0 ? null : B.NAMES[i]; };
    return {
      norm: ['I John', '1 John', 'first john', 'Song of Songs', 'III John', 'Second Kings'].map(B.norm),
      books: ['Revelations', 'Apocalypse', 'Canticles', 'II Kings', 'iii john', 'ju', 'phi', 'deute', 'psalm', 'Jn', 'x', 'Isaiah', '1st Cor']
        .map(book),
      labels: [{ b: 42, c: 3, v1: 16, v2: 18 }, { b: 42, c: 3, v1: 16, v2: 16 }, { b: 18, c: 23, v1: 0, v2: 0 }, { b: 42, c: 3, v1: 18, v2: 16 }]
        .map(B.refLabel),
    };
  });
  assert.deepEqual(r.norm, ['1john', '1john', '1john', 'songofsongs', '3john', '2kings']);
  assert.deepEqual(r.books, ['Revelation', 'Revelation', 'Song of Solomon', '2 Kings', '3 John', null, 'Philippians',
    'Deuteronomy', 'Psalms', 'John', null, 'Isaiah', '1 Corinthians']);
  assert.deepEqual(r.labels, ['John 3:16-18', 'John 3:16', 'Psalms 23', 'John 3:18']);
});

test('parseRef reads typed references', async () => {
  const page = await loaded();
  const cases = [
    ['john 3:16', 'John 3:16', false, false],
    ['Jn 3:16\u201318', 'John 3:16-18', false, false],
    ['John 3:16 - 18', 'John 3:16-18', false, false],
    ['1 cor 13', '1 Corinthians 13', true, false],
    ['song of solomon 2:1', 'Song of Solomon 2:1', false, false],
    ['psalm 23', 'Psalms 23', true, false],
    ['gen', 'Genesis 1', true, true],
    ['jude 3', 'Jude 1:3', false, false],
    ['obadiah 2', 'Obadiah 1:2', false, false],
    ['jude 1', 'Jude 1', true, false],
    ['  I John 4:8 ', '1 John 4:8', false, false],
    ['first john 3', '1 John 3', true, false],
    ['isaiah 53', 'Isaiah 53', true, false],
    ['numb 3', 'Numbers 3', true, false],
    ['john 22', null], ['jo 3', null], ['1st john 3', null], ['john 0', null], ['john 3:16 please', null], ['', null],
  ];
  const got = await page.evaluate((qs) => qs.map((q) => {
    const r = window.__bible.parseRef(q);
    return r && [window.__bible.refLabel(r), r.chapterOnly, r.bookOnly];
  }), cases.map((c) => c[0]));
  cases.forEach((c, i) => assert.deepEqual(got[i], c[1] === null ? null : c.slice(1), c[0]));
});

test('text helpers: plain, show with the nested bracket verse, verseText', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    const t = B.verseText(61, 2, 23);
    return { plain: B.plain(t), show: B.show(t), wept: B.verseText(42, 11, 35), none: [B.verseText(42, 22, 1), B.verseText(42, 3, 37)],
      esc: B.show('a <b> & [c]') };
  });
  assert.equal(r.plain, 'Whosoever denieth the Son, the same hath not the Father: but he that acknowledgeth the Son hath the Father also.');
  assert.equal(r.show, 'Whosoever denieth the Son, the same hath not the Father: <i>[but</i> he that acknowledgeth the Son hath the Father also].');
  assert.equal(r.wept, 'Jesus wept.');
  assert.deepEqual(r.none, ['', '']);
  assert.equal(r.esc, 'a &lt;b&gt; &amp; <i>c</i>');
});

test('loading: every verse as the file has it, gzip or already decompressed', async () => {
  // its ’, — and æ go through the page's own decoding
  const whole = JSON.stringify(JSON.parse(JSON_BYTES.toString('utf8')).b);
  for (const mode of ['plain', 'gzip']) {
    const page = await openPage({ mode });
    assert.ok(await page.evaluate(async (w) => JSON.stringify(await window.__bible.loadBible()) === w, whole), mode);
    await page.close();
  }
});

test('loading: gzip or already decompressed, one shared request, retried after failure', async () => {
  const plain = await openPage({ mode: 'plain' });
  assert.equal(await plain.evaluate(async () => (await window.__bible.loadBible()).length), 66);
  await plain.close();

  // two early calls share one request
  let release;
  srv.hold = new Promise((r) => { release = r; });
  const page = await openPage({ wait: false });
  const shared = page.evaluate(async () => {
    const a = window.__bible.loadBible();
    const b = window.__bible.loadBible();
    await Promise.all([a, b]);
    return (await a) === (await b);
  });
  // both calls are made in one synchronous step, so once the request arrives both exist
  while (srv.hits < 1) await new Promise((r) => setImmediate(r));
  release();
  srv.hold = null;
  assert.equal(await shared, true);
  assert.equal(srv.hits, 1);
  await page.close();

  const failing = await openPage({ mode: 'missing', wait: false });
  const msg = await failing.evaluate(() => window.__bible.loadBible().then(() => 'loaded', (e) => e.message));
  assert.equal(msg, 'The Bible text could not be loaded (404).');
  srv.mode = 'gzip';
  assert.equal(await failing.evaluate(async () => (await window.__bible.loadBible()).length), 66);
  assert.deepEqual(failing.errors, []);
  await failing.close();
});

test('gzJSON: any letters and broken bytes read as a plain decode and JSON.parse read them', async () => {
  const page = await loaded();
  const cases = [
    '{"a":"’ — æÆ é ü ß ¶"}', '["Hebrew אֱלֹהִים","Greek ἀγάπη","emoji 😀","C2 \u00a0 \u2019"]',
    '"’"', '"ends with æ"', '"\\\\’"', '{"’":"key"}', '[]',
  ].map((t) => [...Buffer.from(t)]);
  // a lead byte cut short, at the end and before ASCII, and a stray continuation byte
  cases.push([0x22, 0xE2, 0x80, 0x22], [0x22, 0xE2, 0x41, 0xC3, 0x22], [0x22, 0xC3, 0x22], [0x22, 0x80, 0xE2, 0x80, 0x99, 0x22]);
  // not JSON, and must stay so: a backslash before a letter
  cases.push([...Buffer.from('"\\’"')]);
  const got = await page.evaluate(async (cases) => {
    const read = async (bytes, gz) => {
      let body = new Blob([new Uint8Array(bytes)]).stream();
      if (gz === true) body = body.pipeThrough(new CompressionStream('gzip'));
      // one byte a piece: every letter split across pieces
      if (gz === 'bytewise') body = new ReadableStream({ start(c) { for (const b of bytes) c.enqueue(new Uint8Array([b])); c.close(); } });
      try { return JSON.stringify(await window.__bible.gzJSON(new Response(body))); } catch (e) { return 'error'; }
    };
    const out = [];
    for (const bytes of cases) {
      let want;
      try { want = JSON.stringify(JSON.parse(new TextDecoder().decode(new Uint8Array(bytes)))); } catch (e) { want = 'error'; }
      out.push([want, await read(bytes, false), await read(bytes, true), await read(bytes, 'bytewise')]);
    }
    return out;
  }, cases);
  got.forEach(([want, plain, gz, bytewise], i) => {
    assert.equal(plain, want, `case ${i}`);
    assert.equal(gz, want, `case ${i} gzip`);
    assert.equal(bytewise, want, `case ${i} byte by byte`);
  });
  assert.deepEqual(got.map(([w], i) => (w === 'error' ? i : -1)).filter((i) => i >= 0), [cases.length - 1], 'only the last case is not JSON');
});

test('parseSliced: the same value as JSON.parse, or its error', async () => {
  const page = await loaded();
  const cases = [
    '{"t":"a","b":[["Genesis",[["In the beginning God created the heaven and the earth.",""]]],["x",[[]]]]}',
    ' [ "a" , [ ] , { } , {"k" : [ "v" ] } ]\n', '"just a string of some length"', '{"a":"1","a":"2"}',
    '["\\u2019 and \\u00e6 in a verse long enough to slice","tab\\tnew\\nline \\\\ \\/"]',
    '["an escaped quote \\" inside"]', '["a\\\\"]', '{"n":1,"t":true,"f":false,"z":null}', '[1.5e3,-0]',
    '{"__proto__":["x"]}', '{"constructor":"c","toString":"s"}',
    // not JSON
    '', '[', '["a",]', '{"a" "b"}', '{"a":"b",}', '["a"] x', '["a\\q"]', '[\'a\']', '["unterminated]', '{"a":}',
  ];
  const got = await page.evaluate((cases) => cases.map((c) => {
    const run = (f) => {
      try {
        const v = f(c);
        return JSON.stringify([v, v && typeof v === 'object' ? Object.getPrototypeOf(v) === Object.getPrototypeOf(JSON.parse(c)) : null]);
      } catch (e) { return e.name; }
    };
    // whole, a letter a piece, and cut in two at every place
    const splits = [c, [...c], ...[...c].map((_, k) => [c.slice(0, k), c.slice(k)])];
    return {
      want: run(JSON.parse),
      parsed: splits.map((ps) => run(() => window.__bible.parseSliced(ps))),
      // the slicing itself, without the fallback: its value, or SyntaxError for what it leaves
      sliced: splits.map((ps) => run(() => window.__bible.sliceParse(ps))),
    };
  }), cases);
  got.forEach(({ want, parsed, sliced }, i) => {
    parsed.forEach((h, k) => assert.equal(h, want, `${cases[i]} (${k})`));
    sliced.forEach((h, k) => assert.ok(h === want || h === 'SyntaxError', `${cases[i]} sliced (${k}): ${h}`));
  });
  assert.equal(got.filter(({ want }) => want === 'SyntaxError').length, 10);
  // what the slicing takes on itself, however the text is cut
  const handled = got.map(({ want, sliced }, i) => (want !== 'SyntaxError' && sliced.every((h) => h === want) ? i : -1)).filter((i) => i >= 0);
  assert.deepEqual(handled, [0, 1, 2, 3, 4, 6, 10]);
});

test('textPieces: any block size gives the same text, letters escaped', async () => {
  const page = await loaded();
  // the letters really become escapes (else the text silently decodes the slow way),
  // also when one is split across pieces
  const text = '["’ — æÆ é", "\\\\’", "אֱלֹהִים ἀγάπη 😀", "¶ end’"]';
  const got = await page.evaluate((bytes) => {
    const all = new Uint8Array(bytes);
    const out = [];
    for (const size of [1, 2, 3, 5, 7, 64, 1 << 18]) {
      for (const pieces of [[all], [...all].map((b) => new Uint8Array([b])), [all.subarray(0, 3), all.subarray(3)]]) {
        out.push(window.__bible.textPieces(pieces, size).join(''));
      }
    }
    return out;
  }, [...Buffer.from(text)]);
  const want = '["\\u2019 \\u2014 \\u00e6\\u00c6 \\u00e9", "\\\\’", "אֱלֹהִים ἀγάπη 😀", "¶ end\\u2019"]';
  got.forEach((t, k) => assert.equal(t, want, `run ${k}`));
  assert.deepEqual(JSON.parse(got[0]), JSON.parse(text));
});

test('as an add-on the same script loads its data from ADDON.base', async () => {
  srv.hits = 0;
  const page = await ctx.newPage();
  await page.goto(base + 'addon');
  await page.waitForFunction(() => !!window.__bible);  // the Bible's modules are imported after the page
  assert.equal(await page.evaluate(async () => (await window.__bible.loadBible()).length), 66);
  assert.equal(srv.addonHits, 1);
  assert.equal(srv.hits, 0);
  assert.equal(await page.evaluate(() => typeof window.ext.context), 'function');
  await page.close();
});

test('extractRefs resolves verses, one-chapter books and skips impossible references', async () => {
  const page = await loaded();
  const got = await page.evaluate(() => window.__bible.extractRefs(
    'Read John 3:16, Psalm 23, Jude 3 and Philemon 1. Not John 22, John 3:99, Foo 3 or John 3:1600. ' +
    'In 1 John 4:8 and John 3:35-40 and Rom 8:28\u201330; also II Kings 2:11, Song of Solomon 2:1, Genesis 1:30-3.')
    .map((r) => [window.__bible.refLabel(r), r.chapterOnly]));
  assert.deepEqual(got, [
    ['John 3:16', false], ['Psalms 23:1-6', true], ['Jude 1:3', false], ['Philemon 1:1-25', true],
    ['1 John 4:8', false], ['John 3:35-36', false], ['Romans 8:28-30', false], ['2 Kings 2:11', false],
    ['Song of Solomon 2:1', false], ['Genesis 1:30', false],
  ]);
  // A verse 0 names nothing; a number before a book that makes the reference impossible is not part of it.
  const more = await page.evaluate(() => window.__bible.extractRefs(
    'John 3:0, Jude 3:0, Jude 1:0, Chapter 3 John 3:16, see 2 Genesis 1:1, 3 John 4 and 2 John 1:3. ' +
    'A colon may follow: Philippians 4:13: \u201cI can\u201d, Psalm 23: \u201cThe LORD\u201d; never a third number, Mark 1:2:3.')
    .map((r) => [window.__bible.refLabel(r), r.chapterOnly]));
  assert.deepEqual(more, [['John 3:16', false], ['Genesis 1:1', false], ['3 John 1:4', false], ['2 John 1:3', false],
    ['Philippians 4:13', false], ['Psalms 23:1-6', true]]);
  // Grounding agrees: "John 3:0" adds no verses, the numbered text finds John 3:16.
  const used = await page.evaluate(() => {
    document.getElementById('useKjv').checked = true;
    const zero = window.ext.context('What is John 3:0?', 5324);
    return [zero ? zero.used : [], window.ext.context('Chapter 3 John 3:16 please', 5324).used];
  });
  assert.ok(!used[0].some((u) => u.startsWith('KJV John')), used[0].join());
  assert.deepEqual(used[1], ['KJV John 3:16']);
});

test('terms and search: prefix and whole-word rules, phrases, scopes', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    const refs = (q, s) => B.search(q, s).map((e) => B.NAMES[e.b] + ' ' + e.c + ':' + e.v);
    const words = (q, s) => B.search(q, s).map((e) => e.t);
    return {
      terms: B.terms('"Fear  Not " Love, x a I it\'s'),
      love: words('love'),
      god: words('god'),
      fearNot: refs('"fear not"'),
      withThee: refs('"I am with thee"'),
      nt: B.search('love', 'nt').length, ot: B.search('love', 'ot').length, all: B.search('love').length,
      john: refs('love', '42').every((x) => x.startsWith('John ')),
      single: B.search('x').length,
      both: refs('faith hope charity'),
      apostrophe: B.search("god's").length,
    };
  });
  assert.deepEqual(r.terms, { phrases: ['fear  not'], words: ['love', 'a', 'i', "it's"] });
  assert.ok(r.love.some((t) => /\bloveth\b/.test(t)) && r.love.some((t) => /\blovely\b/.test(t)), 'love is a prefix');
  assert.ok(r.love.every((t) => /\blove/.test(t)));
  assert.ok(r.god.length > 3000 && r.god.every((t) => /\bgod\b/.test(t)), 'god is a whole word');
  assert.ok(!r.god.some((t) => /\bgoddess\b/.test(t) && !/\bgod\b/.test(t)));
  assert.ok(r.fearNot.includes('Isaiah 43:1') && r.fearNot.includes('Luke 12:32') && !r.fearNot.includes('Isaiah 41:10'));
  assert.ok(r.withThee.includes('Genesis 28:15'), 'a phrase runs across a supplied word');
  assert.equal(r.nt + r.ot, r.all);
  assert.ok(r.nt > 0 && r.ot > 0);
  assert.ok(r.john);
  assert.equal(r.single, 0);
  assert.ok(r.both.includes('1 Corinthians 13:13'));
  assert.equal(r.apostrophe, 0, 'typed apostrophes do not match the typographic ones of the text');
});

test('mark highlights words and phrases, across a supplied word and never inside tags', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    return {
      phrase: B.mark('Fear not, for I [am] with thee', '"for I am with"'),
      words: B.mark('He that loveth [is] in the light; God is love', 'love i'),
      short: B.mark('[It is] God, not the goddess', 'god'),
      amp: B.mark('a & b', 'amp'),
    };
  });
  assert.equal(r.phrase, 'Fear not, <mark>for I </mark><i><mark>am</mark></i><mark> with</mark> thee');
  assert.equal(r.words, 'He that <mark>loveth</mark> <i>is</i> in the light; God is <mark>love</mark>');
  assert.equal(r.short, '<i>It is</i> <mark>God</mark>, not the goddess');
  assert.equal(r.amp, 'a &amp; b');
});

test('keywordVerses: synonyms, prefix rule for long words, rarity ranking', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    const lbl = (e) => B.NAMES[e.b] + ' ' + e.c + ':' + e.v;
    return {
      stop: B.keywordVerses('What does John 3:16 mean?', 12).length,
      shepherd: B.keywordVerses('shepherd', 400).map((e) => e.t),
      money: B.keywordVerses("I'm worried about money", 6).map((e) => [lbl(e), e.t]),
      lovePrefix: B.keywordVerses('love', 3000).map((e) => e.t),
      phrase: B.keywordVerses('am I afraid?', 3).map((e) => e.t),
      tie: B.keywordVerses('jesus wept', 1).map(lbl),
    };
  });
  assert.equal(r.stop, 0, 'the reference is removed and the rest are stop words');
  assert.ok(r.shepherd.some((t) => /\bshepherds\b/.test(t) && !/\bshepherd\b/.test(t)), 'a long word matches as a prefix');
  assert.equal(r.money.length, 6);
  for (const [, t] of r.money) assert.match(t, /\b(worried|money|riches|mammon)\b/);
  // mammon is the rarest word, so verses with it come first; the one that also has riches leads
  assert.equal(r.money[0][0], 'Luke 16:11');
  assert.ok(r.money.slice(0, 3).every(([, t]) => /\bmammon\b/.test(t)));
  // love is a synonym of itself, so it must match the whole word
  assert.ok(r.lovePrefix.every((t) => /\b(love|charity)\b/.test(t)));
  // the synonym phrase "fear not" outweighs single words
  assert.ok(r.phrase.every((t) => t.includes('fear not')));
  assert.deepEqual(r.tie, ['John 11:35']);
});

// The word index only narrows which verses are tested: every query must give the same
// verses in the same order with it as by testing every verse.
test('the word index changes no search or keyword result', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const B = window.__bible;
    const searches = [['love'], ['god'], ['lo'], ['a'], ['i'], ['x'], ['faith hope charity'], ['"fear not"'], ['"I am with thee"'],
      ['"ear not"'], ['"not"'], ['" not"'], ['"in the beginning"'], ["god's"], ["it's"], ["'tis"], ["lord's"], ['shepherd', 'nt'],
      ['love', '42'], ['love', 'ot'], ['begat', '0'], ['"lovingkindness"'], ['righteous judgment'], ['zzz'], ['"the lord"', 'nt'],
      ['john 3 16'], ['12'], ['o'], ['thee thou'], ['"thou"'], ['unto'], ['"for god so"'], ['ho'], ['hosanna'], ['"jesus wept"']];
    const questions = ["I'm worried about money", 'What does John 3:16 mean?', 'am I afraid?', 'jesus wept', 'love', 'shepherd',
      'What is "the good shepherd" about?', 'forgiveness and anger', 'Tell me about depression and grief',
      "What about the lord's prayer?", 'patience kindness humility pride', 'x', '"ye" "thee"', 'fear and anxiety'];
    const run = () => ({
      search: searches.map(([q, s]) => B.search(q, s).map((e) => e.b + '.' + e.c + '.' + e.v).join(' ')),
      keyword: questions.map((q) => B.keywordVerses(q, 40).map((e) => e.b + '.' + e.c + '.' + e.v).join(' ')),
    });
    B.dropIndex();
    const scan = run();
    const t = performance.now();
    B.buildIndex();
    const built = performance.now() - t;
    return { scan, indexed: run(), built, love: B.search('love').length };
  });
  assert.ok(r.love > 300, 'the queries find verses');
  assert.ok(r.scan.search.filter(Boolean).length > 20 && r.scan.keyword.filter(Boolean).length > 8);
  assert.deepEqual(r.indexed, r.scan);

  // Built at idle it comes in slices, with other work between them, and is the same index.
  const idle = await page.evaluate(async () => {
    const B = window.__bible;
    B.dropIndex();
    const before = B.search('"fear not"').map((e) => e.b + '.' + e.c + '.' + e.v).join(' ');
    B.indexWhenIdle();
    // the longest the page waited for a turn while the index was built
    let gap = 0, last = performance.now();
    for (let n = 0; !B.indexed() && n < 5000; n++) {
      await new Promise((res) => setTimeout(res, 0));
      const now = performance.now();
      gap = Math.max(gap, now - last);
      last = now;
    }
    const indexed = B.indexed();
    const t = performance.now();
    B.buildIndex();
    return { gap, whole: performance.now() - t, indexed, same: B.search('"fear not"').map((e) => e.b + '.' + e.c + '.' + e.v).join(' ') === before };
  });
  assert.ok(idle.indexed && idle.same, JSON.stringify(idle));
  // built in one piece the page would wait the whole build at once
  assert.ok(idle.gap < idle.whole * 0.8, `other work ran while it was built (longest wait ${idle.gap} ms, whole build ${idle.whole} ms)`);
});

test('context: references, whole chapters, the six-reference cap and repeated verses', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const c = (q, a = 5324) => window.ext.context(q, a);
    return {
      one: c('What does John 3:16 mean?'),
      psalm: c('Psalm 23'),
      seven: c('Compare Genesis 1:1, Exodus 20:3, Ruth 1:16, John 11:35, Acts 1:8, Romans 3:23 and Jude 25 about faith'),
      twice: c('John 11:35 jesus wept'),
      isa: c('What is Is 5 about?', 1000),
    };
  });
  const INTRO = "King James Version text from the user's built-in Bible. Referenced passages come first, then verses found by a word search of the question (some may not be relevant; use only those that are). Quote only from these exact words when quoting, and always give the reference:";
  assert.equal(r.one.text, INTRO + '\n<<<KJV>>>\nJohn 3:16 \u2014 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.\n<<<END KJV>>>');
  assert.deepEqual(r.one.used, ['KJV John 3:16']);

  const lines = (x) => x.text.split('\n').slice(2, -1);
  assert.deepEqual(r.psalm.used, ['KJV Psalms 23']);
  assert.deepEqual(lines(r.psalm).map((l) => l.split(' \u2014 ')[0]), [1, 2, 3, 4, 5, 6].map((v) => 'Psalms 23:' + v));
  assert.equal(lines(r.psalm)[0], 'Psalms 23:1 \u2014 A Psalm of David. The LORD is my shepherd; I shall not want.');

  // six references grounded, no topic even though "faith" is one, a search of at most 6
  assert.deepEqual(r.seven.used.slice(0, 6), ['KJV Genesis 1:1', 'KJV Exodus 20:3', 'KJV Ruth 1:16', 'KJV John 11:35', 'KJV Acts 1:8', 'KJV Romans 3:23']);
  assert.deepEqual(r.seven.used.slice(6), ['KJV search: 6 verses']);
  assert.ok(!lines(r.seven).some((l) => l.startsWith('Jude')));

  const wept = lines(r.twice).filter((l) => l.startsWith('John 11:35 '));
  assert.equal(wept.length, 1, 'a verse reached twice is added once');
  assert.equal(r.twice.used[0], 'KJV John 11:35');

  // "Is 5" is a whole chapter; 1000 is below the floor, so room is 1500 and later verses are refused
  assert.equal(r.isa.used[0], 'KJV Isaiah 5');
  const isa = lines(r.isa);
  assert.equal(isa[0].split(' \u2014 ')[0], 'Isaiah 5:1');
  assert.ok(isa.length > 3 && isa.length < 30);
  assert.ok(isa.join('\n').length <= 1500);
});

test('context: the worry-and-money question, room rules, toggle and unloaded text', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const c = (q, a = 5324) => window.ext.context(q, a);
    const worry = c("I'm worried about money");
    const huge = c('Esther 8:9', 100); // 534-character verse fits in the 1500 floor
    const box = document.getElementById('useKjv');
    box.checked = false; box.dispatchEvent(new Event('change'));
    const off = c('John 3:16');
    const stored = localStorage.getItem('test.izera.bible.ground');
    box.checked = true; box.dispatchEvent(new Event('change'));
    return { worry, huge, off: off === undefined, stored, on: localStorage.getItem('test.izera.bible.ground'),
      nothing: c('hello there') === undefined };
  });
  // no reference: the curated topics' passages, which hold all the question asks, at most 14 lines
  const refs = r.worry.text.split('\n').slice(2, -1).map((l) => l.split(' \u2014 ')[0]);
  assert.deepEqual(r.worry.used, ['KJV topic: worry', 'KJV topic: money']);
  assert.ok(refs.includes('Matthew 6:25') && refs.includes('1 Timothy 6:10'), refs.join(', '));
  assert.ok(refs.length > 6 && refs.length <= 14, refs.join(', '));
  assert.ok(r.worry.text.length - 300 < 5324);
  assert.deepEqual(r.huge.used, ['KJV Esther 8:9']);
  assert.equal(r.off, true);
  assert.equal(r.stored, '0');
  assert.equal(r.on, '1');
  assert.equal(r.nothing, true);

  // before the text has loaded the hook adds nothing
  let release;
  srv.hold = new Promise((res) => { release = res; });
  const early = await openPage({ wait: false });
  assert.equal(await early.evaluate(() => window.ext.context('John 3:16', 5324) === undefined), true);
  release();
  srv.hold = null;
  await early.evaluate(() => window.__bible.loadBible());
  assert.deepEqual(await early.evaluate(() => window.ext.context('John 3:16', 5324).used), ['KJV John 3:16']);
  await early.close();
});

test('decorate links references outside code and the reasoning summary', async () => {
  const page = await loaded();
  const r = await page.evaluate(() => {
    const b = document.createElement('div');
    b.innerHTML = '<details><summary>Thinking\u2026 John 3:16</summary><div>see Psalm 23</div></details>' +
      '<p>Read John 3:16-18, Jn 3, Is 5, Jn 3:16, Psalm 23, Jude 3, 1 John 4:8 and <b>Romans 8:28</b>. John 22 is not real.</p>' +
      '<p>Not John 3:0, but Chapter 3 John 3:16.</p>' +
      '<pre><code>John 3:16</code></pre><p><code>Acts 2:1</code> <a href="https://x.example/">Mark 1:1</a></p><p>No refs here, 42.</p>';
    const plainBefore = b.querySelector('p:last-child').firstChild;
    window.ext.decorate(b, { content: 'x' });
    window.ext.decorate(b, { content: 'x' });
    return {
      links: [...b.querySelectorAll('a.vref')].map((a) => [a.textContent, a.dataset.b, a.dataset.c, a.dataset.v1, a.dataset.v2, a.title, a.getAttribute('href')]),
      text: b.querySelector('p').textContent,
      untouched: b.querySelector('p:last-child').firstChild === plainBefore,
    };
  });
  assert.deepEqual(r.links, [
    ['Psalm 23', '18', '23', '0', '0', 'Open Psalms 23', '#'],
    ['John 3:16-18', '42', '3', '16', '18', 'Open in the Bible reader', '#'],
    ['Jn 3:16', '42', '3', '16', '16', 'Open in the Bible reader', '#'],
    ['Psalm 23', '18', '23', '0', '0', 'Open Psalms 23', '#'],
    ['Jude 3', '64', '1', '3', '3', 'Open in the Bible reader', '#'],
    ['1 John 4:8', '61', '4', '8', '8', 'Open in the Bible reader', '#'],
    ['Romans 8:28', '44', '8', '28', '28', 'Open in the Bible reader', '#'],
    ['John 3:16', '42', '3', '16', '16', 'Open in the Bible reader', '#'],
  ]);
  assert.equal(r.text, 'Read John 3:16-18, Jn 3, Is 5, Jn 3:16, Psalm 23, Jude 3, 1 John 4:8 and Romans 8:28. John 22 is not real.');
  assert.equal(r.untouched, true);
  assert.deepEqual(page.errors, []);
});

test('unknownRefs names misspelt books and the Bible\'s people and places, never clock times, chapters, weekdays or other scriptures', async () => {
  const page = await loaded();
  const cases = [
    ['Jhon 3:16 and Phillipians 4:13, again Jhon 3:16', ['Jhon 3:16', 'Phillipians 4:13'], 'swapped letters, a letter too many, named once'],
    ['Mathew 5:9, Revalation 3:20, Deutronomy 6:5, Corinthians 13:4', ['Mathew 5:9', 'Revalation 3:20', 'Deutronomy 6:5', 'Corinthians 13:4']],
    ['Solomon 2:1 is not the book, but the Gospel of Mathew 5:9 is misspelt', ['Solomon 2:1', 'Mathew 5:9'], 'the last word of a name alone; "of" before a misspelt book'],
    ['Song of Solomon 2:1 and Song of Songs 2:1', [], 'the end of a two-word name'],
    ['Sunday 10:30, Wednesday 7:00, Morning 6:00, Until 5:30, Chapter 3:16, June 10:30, Marks 10:30', [], 'times and other words'],
    ['Quran 2:255, Ether 12:27', [], 'other scriptures'],
    ['John 3:16, Ps 23:1, 1 Cor 13:4', [], 'real books and abbreviations'],
    ['"God helps those who help themselves" (Hezekiah 3:1)', ['Hezekiah 3:1'], 'a king of Judah is no book'],
    ['Barnabas 2:4, Mary 1:3, Jerusalem 4:5, 2 Bethlehem 5:2 and Jesus 3:16', ['Barnabas 2:4', 'Mary 1:3', 'Jerusalem 4:5', '2 Bethlehem 5:2', 'Jesus 3:16'], 'people and places'],
    ['Easter 10:30, Bethel 11:00, Zion 9:45, Calvary 8:15, Hebron 6:12 pm', [], 'a name before a clock time: a service, not a verse'],
    ['Monday 3:1, March 3:1, Page 3:1, Step 2:4, Part 1:2, Chapter 4:5, Until 3:1', [], 'weekdays, months and other words'],
  ];
  for (const [text, want, why] of cases) {
    assert.deepEqual(await page.evaluate((t) => window.__bible.unknownRefs(t), text), want, why || text);
  }
});
