// The Bible reader on the real chat page: status-line controls, empty-chat
// shortcuts, navigation, typed references, search views and verse selection.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '40' } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready(opts) {
  const o = await openPage(browser, eng.url, opts);
  await until(() => o.page.evaluate(() => !!(window.__bible && document.querySelector('#msgs .bible-cta'))), { message: 'Bible script' });
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}

const state = (page) => page.evaluate(() => ({
  title: document.getElementById('bTitle').textContent,
  back: !document.getElementById('bBack').hidden,
  open: document.getElementById('bible').classList.contains('open'),
  hits: [...document.querySelectorAll('#bBody .bverse.hit')].map((p) => p.id),
  view: window.__bible.state().view,
}));

async function typeQuery(page, q) {
  await page.fill('#bq', q);
  await page.press('#bq', 'Enter');
}

test('status-line controls and the empty-chat shortcuts', async () => {
  const { context, page } = await ready();
  try {
    const bar = await page.evaluate(() => {
      const ids = [...document.querySelector('.status').children].map((e) => e.id || (e.querySelector('input') || {}).id || e.className);
      return { ids, kjvTitle: document.getElementById('useKjv').closest('label').title, btn: document.getElementById('bibleBtn').title,
        checked: document.getElementById('useKjv').checked };
    });
    const at = (id) => bar.ids.indexOf(id);
    assert.equal(at('useKjv') + 1, at('think'));
    assert.equal(at('think') + 1, at('bibleBtn'));
    assert.equal(bar.kjvTitle, 'Look up matching King James verses and give them to the AI with your question');
    assert.equal(bar.btn, 'Open the King James Bible: books, search and verses');
    assert.equal(bar.checked, true);

    await page.evaluate(() => window.Sunmere.render());
    const cta = await page.evaluate(() => {
      const rows = document.querySelectorAll('#msgs .bible-cta');
      return { n: rows.length, labels: [...rows[0].querySelectorAll('button')].map((b) => b.textContent),
        afterChips: rows[0].previousElementSibling.classList.contains('chips') };
    });
    assert.deepEqual(cta, { n: 1, labels: ['Open the Bible', 'Psalm 23', 'John 3', '1 Corinthians 13'], afterChips: true });

    await page.click('.bible-cta button:has-text("Psalm 23")');
    await until(async () => (await state(page)).title === 'Psalms 23');
    assert.equal(await page.evaluate(() => document.body.classList.contains('bible-open')), true);
    assert.equal(await page.locator('#bBody .bverse').count(), 6);
    assert.match(await page.locator('#bv1').innerHTML(), /^<button type="button" class="vn" aria-label="Select verse 1">1<\/button> <span class="bvt"/);
    assert.match(await page.locator('#bv1').textContent(), /^1 A Psalm of David\. The LORD is my shepherd/);
    assert.deepEqual(await page.locator('#bv1 i').allTextContents(), ['is']);

    await page.keyboard.press('Escape');
    assert.equal((await state(page)).open, false);
    await page.click('#bibleBtn');
    const s = await state(page);
    assert.equal(s.open && s.title, 'Psalms 23', 'reopening keeps the view');

    // narrow screens: the panel takes the whole width and the toggle reads KJV
    await page.setViewportSize({ width: 390, height: 800 });
    const narrow = await page.evaluate(() => ({
      // whole pixels: a panel mid-transition can measure 390.00003
      w: Math.round(document.getElementById('bible').getBoundingClientRect().width),
      short: document.querySelector('.kjv-short').getBoundingClientRect().width > 0,
      long: getComputedStyle(document.querySelector('.kjv-long')).display,
    }));
    assert.deepEqual(narrow, { w: 390, short: true, long: 'none' });
  } finally { await context.close(); }
});

test('books, chapter grid, chapter navigation and history', async () => {
  const { context, page } = await ready();
  try {
    await page.click('.bible-cta button:has-text("Open the Bible")');
    await until(async () => (await page.locator('#bBody .bbook-btn').count()) === 66);
    assert.deepEqual(await page.locator('#bBody h3').allTextContents(), ['Old Testament', 'New Testament']);
    assert.equal((await state(page)).back, false);

    await page.click('.bbook-btn:has-text("Jude")');
    assert.equal((await state(page)).title, 'Jude 1', 'a one-chapter book opens its chapter');
    await page.click('#bBack');
    await page.click('.bbook-btn:has-text("Genesis")');
    assert.equal(await page.locator('#bBody h3').textContent(), 'Genesis \u00b7 50 chapters');
    await page.click('.bch-btn:text-is("1")');
    let nav = await page.evaluate(() => [...document.querySelectorAll('#bBody .bnav')[0].children].map((e) => e.textContent));
    assert.deepEqual(nav, ['', 'Genesis chapters', 'Genesis 2 \u203a']);
    assert.equal((await state(page)).back, true);

    // Exodus 1 leads back to Genesis 50; previous/next replace the view
    await page.evaluate(() => window.__bible.go({ kind: 'chapter', b: 1, c: 1 }));
    const depth = (await page.evaluate(() => window.__bible.state().history.length));
    await page.locator('#bBody .bprev').first().click();
    assert.equal((await state(page)).title, 'Genesis 50');
    assert.equal(await page.evaluate(() => window.__bible.state().history.length), depth);
    await page.locator('#bBody .bnext').last().click();
    assert.equal((await state(page)).title, 'Exodus 1');

    await page.evaluate(() => window.__bible.go({ kind: 'chapter', b: 65, c: 22 }));
    nav = await page.evaluate(() => [...document.querySelectorAll('#bBody .bnav')[1].children].map((e) => e.textContent));
    assert.deepEqual(nav, ['\u2039 Revelation 21', 'Revelation chapters', '']);
    await page.locator('#bBody .bgrid-link').first().click();
    assert.equal((await state(page)).title, 'Revelation');
    await page.click('#bBack');
    assert.equal((await state(page)).title, 'Revelation 22');
  } finally { await context.close(); }
});

test('typed references open books and chapters; other text searches', async () => {
  const { context, page } = await ready();
  try {
    await page.click('#bibleBtn');
    const cases = [
      ['Job', 'Job', 'book'], ['Acts', 'Acts', 'book'], ['song', 'Song of Solomon', 'book'], ['numb', 'Search', 'search'],
      ['numb 3', 'Numbers 3', 'chapter'], ['Jude', 'Jude 1', 'chapter'], ['1 John', '1 John', 'book'],
      ['psalm 23', 'Psalms 23', 'chapter'],
    ];
    for (const [q, title, kind] of cases) {
      await typeQuery(page, q);
      const s = await state(page);
      assert.deepEqual([s.title, s.view.kind], [title, kind], q);
    }
    await typeQuery(page, 'John 3:16-18');
    const s = await state(page);
    assert.deepEqual(s.hits, ['bv16', 'bv17', 'bv18']);
    // the first highlighted verse is brought to the middle of the body
    await until(() => page.evaluate(() => {
      const body = document.getElementById('bBody').getBoundingClientRect();
      const v = document.getElementById('bv16').getBoundingClientRect();
      return Math.abs((v.top + v.bottom) / 2 - (body.top + body.bottom) / 2) < 40;
    }), { message: 'verse 16 centred' });
  } finally { await context.close(); }
});

test('search views: counts, per-book links, the 300 cap, scope changes and the no-verses note', async () => {
  const { context, page } = await ready();
  try {
    await page.click('#bibleBtn');
    await page.selectOption('#bScope', 'nt');
    await typeQuery(page, 'love');
    const head = await page.locator('#bBody .bcount').textContent();
    const m = /^([\d,]+) verses for \u201clove\u201d in the New Testament$/.exec(head);
    assert.ok(m, head);
    const books = await page.locator('#bBody .bbk').allTextContents();
    assert.ok(books.length > 10 && books[0].startsWith('Matthew '));
    const sum = books.reduce((a, t) => a + Number(t.split(' ').pop().replace(/,/g, '')), 0);
    assert.equal(sum, Number(m[1].replace(/,/g, '')));
    assert.ok(await page.locator('#bBody .bres mark').count() > 0);

    const depth = await page.evaluate(() => window.__bible.state().history.length);
    await page.click('#bBody .bbk:has-text("1 John")');
    assert.match(await page.locator('#bBody .bcount').textContent(), /verses for \u201clove\u201d in 1 John$/);
    assert.equal(await page.locator('#bBody .bbk').count(), 0, 'one book, no narrowing links');
    assert.equal(await page.evaluate(() => window.__bible.state().history.length), depth + 1);
    await page.click('#bBack');
    assert.match(await page.locator('#bBody .bcount').textContent(), /in the New Testament$/);

    // changing the scope re-runs the search in place
    await page.selectOption('#bScope', 'all');
    const all = await page.locator('#bBody .bcount').textContent();
    assert.match(all, /^[\d,]+ verses for \u201clove\u201d in the whole Bible \u00b7 showing the first 300$/);
    assert.equal(await page.locator('#bBody .bres').count(), 300);
    assert.equal(await page.evaluate(() => window.__bible.state().history.length), depth);

    // a result opens its chapter with the verse highlighted
    await page.locator('#bBody .bres').first().click();
    const s = await state(page);
    assert.equal(s.view.kind, 'chapter');
    assert.equal(s.hits.length, 1);
    await page.click('#bBack');

    await typeQuery(page, 'x');
    assert.equal(await page.locator('#bBody .bcount').textContent(), '0 verses for \u201cx\u201d in the whole Bible');
    assert.match(await page.locator('#bBody .bnote').textContent(), /^No verses found\. The King James Version uses older words/);
    assert.equal(await page.locator('#bAskQ').count(), 0);

    await typeQuery(page, '"fear not"');
    const marks = await page.locator('#bBody .bres mark').allTextContents();
    assert.ok(marks.length > 0 && marks.every((t) => /^fear not$/i.test(t)));
    await typeQuery(page, '"I am with thee"');
    const gen = page.locator('#bBody .bres:has-text("Genesis 28:15")');
    assert.equal(await gen.locator('mark').allTextContents().then((t) => t.join('')), 'I am with thee');
    assert.equal(await page.locator('#bAskQ').textContent(), 'Ask AI what the Bible says about \u201cI am with thee\u201d');

    // Curly quotes are quotes too: not doubled in the header or the button, not sent in the question.
    await typeQuery(page, '\u201cfear not\u201d');
    assert.match(await page.locator('#bBody .bcount').textContent(), /^\d+ verses for \u201cfear not\u201d in the whole Bible$/);
    assert.equal(await page.locator('#bAskQ').textContent(), 'Ask AI what the Bible says about \u201cfear not\u201d');
    await page.click('#bAskQ');
    await until(() => page.locator('#msgs .bubble.user').count(), { message: 'question sent' });
    assert.equal(await page.locator('#msgs .bubble.user').textContent(),
      'What does the Bible (KJV) say about fear not? Quote the most relevant verses with references and explain them briefly.');
    assert.equal(await page.evaluate(() => window.__page.state().current.title), 'Bible: \u201cfear not\u201d');
    await until(() => page.evaluate(() => !window.Sunmere.busy()), { message: 'answer finished' });
  } finally { await context.close(); }
});

test('verse selection: label, copy, clear and asking the chat', async () => {
  const { context, page } = await ready({ context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  try {
    await page.click('.bible-cta button:has-text("John 3")');
    await until(async () => (await state(page)).title === 'John 3');
    // a verse's number selects it (its words open word study)
    for (const v of [18, 16, 21, 17]) await page.click(`#bv${v} .vn`);
    assert.equal(await page.locator('#bSel').textContent(), 'John 3:16-18, 21');
    assert.equal(await page.locator('#bBody .bverse.sel').count(), 4);
    await page.click('#bv21 .vn');
    assert.equal(await page.locator('#bSel').textContent(), 'John 3:16-18');
    await page.click('#bv21 .vn');

    await page.click('#bCopy');
    await until(async () => (await page.locator('#bCopy').textContent()) === 'Copied', { message: 'Copied label' });
    const clip = await page.evaluate(() => navigator.clipboard.readText());
    assert.ok(clip.startsWith('John 3:16-18, 21 (KJV)\n16 For God so loved the world, that he gave his only begotten Son'));
    assert.ok(clip.endsWith(' 21 But he that doeth truth cometh to the light, that his deeds may be made manifest, that they are wrought in God.'));
    await until(async () => (await page.locator('#bCopy').textContent()) === 'Copy', { message: 'Copy label back' });

    await page.click('#bClear');
    assert.equal(await page.isVisible('#bBar'), false);
    assert.equal(await page.locator('#bBody .bverse.sel').count(), 0);

    await page.click('#bv16 .vn');
    await page.click('#bAsk');
    assert.equal((await state(page)).open, false);
    await until(() => page.locator('#msgs .bubble.user').count(), { message: 'question sent' });
    assert.equal(await page.locator('#msgs .bubble.user').textContent(),
      'Explain John 3:16 (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"16 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life."');
    assert.equal(await page.evaluate(() => window.__page.state().current.title), 'John 3:16');
    await until(() => page.evaluate(() => !window.Sunmere.busy()), { message: 'answer finished' });
  } finally { await context.close(); }
});

test('asking while an answer streams shows the busy alert and keeps the reader open', async () => {
  const { context, page, dialogs } = await ready();
  try {
    // the answer is held until the test lets it go, so it is still under way at the click
    let release;
    const held = new Promise((r) => { release = r; });
    await page.route('**/v1/chat/completions', async (route) => { await held; await route.continue().catch(() => {}); }, { times: 1 });
    await page.fill('#input', 'Tell me a long story please about anything at all');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.Sunmere.busy()), { message: 'streaming' });
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
    await until(async () => (await state(page)).title === 'John 3');
    await page.click('#bAskCh');
    assert.deepEqual(dialogs, ['The AI is still answering. Wait for it to finish, or press Stop.']);
    assert.equal((await state(page)).open, true);
    assert.equal(await page.locator('#msgs .bubble.user').count(), 1);
    await page.keyboard.press('Escape');
    await page.click('#send'); // stop
    release();
    await until(() => page.evaluate(() => !window.Sunmere.busy()), { message: 'stopped' });
    await page.click('#bibleBtn');
    await page.click('#bAskCh');
    // the open chat takes the question; its title stays
    await until(async () => (await page.locator('#msgs .bubble.user').count()) === 2, { message: 'chapter question' });
    assert.equal(await page.evaluate(() => window.__page.state().current.title), 'Tell me a long story please about anything at all');
    assert.equal(await page.locator('#msgs .bubble.user').last().textContent(),
      'Explain John chapter 3 (KJV) in plain English: what happens or is taught, the key verses, and what it means for readers today.');
  } finally { await context.close(); }
});

test('a missing data file shows the failure in the reader, and a later try loads it', async () => {
  const broken = await writePage();
  const file = path.join(broken.ui, 'lib/kjv.json.gz');
  const saved = fs.readFileSync(file);
  fs.rmSync(file);
  const engine = await startEngine({ ui: broken.ui });
  const { context, page } = await openPage(browser, engine.url);
  try {
    await until(() => page.evaluate(() => !!window.__bible));
    await page.click('#bibleBtn');
    await until(() => page.locator('#bBody .bnote.err').count(), { message: 'load failure' });
    assert.equal(await page.locator('#bBody .bnote.err').textContent(), 'The Bible text could not be loaded (404).');
    // grounding stays silent, the chat keeps working
    assert.equal(await page.evaluate(() => window.__bible.context('John 3:16', 5000)), undefined);
    fs.writeFileSync(file, saved);
    await typeQuery(page, 'John 11:35');
    await until(async () => (await state(page)).title === 'John 11', { message: 'loaded on retry' });
    assert.deepEqual(page.errors || [], []);
  } finally { await context.close(); await engine.stop(); }
});
