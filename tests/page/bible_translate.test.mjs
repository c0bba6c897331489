// Chapter translation through the development engine (which answers numbered
// verse lines with "N. [code] text"), its cache, Stop, failures and saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { writePage, startEngine, launchBrowser, openPage, until, STORE } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
const NOTE = "AI translation of the King James text, made on this computer. It can contain mistakes and isn't an official Bible translation.";
let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function atChapter(page, b, c) {
  await until(() => page.evaluate(() => !!window.__bible));
  await page.evaluate(([b, c]) => window.__bible.openBible({ kind: 'chapter', b, c }), [b, c]);
  await until(() => page.locator('#bTr').count(), { message: 'chapter tools' });
}

// Records translation requests; a test may hold one of them or answer it itself.
function watch(page, handler) {
  const bodies = [];
  return page.route('**/v1/chat/completions', async (route) => {
    const body = JSON.parse(route.request().postData());
    bodies.push(body);
    try {
      if (handler && await handler(route, bodies.length, body)) return;
      await route.continue();
    } catch (e) { /* the page cancelled the request */ }
  }).then(() => bodies);
}

const out = async (page) => (await page.locator('#bTrOut').innerText()).replace(/\n+/g, '\n');
const cache = (page, key) => page.evaluate((k) => localStorage.getItem(k), `${STORE}.bible.tr.${key}`);

test('John 3 in six requests with progress, then cached and saved with the translation', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    let noteBeforeLast = null;
    const bodies = await watch(page, async (route, n) => {
      if (n === 6) noteBeforeLast = await page.locator('#bTrOut').innerText();
      return false;
    });
    await atChapter(page, 42, 3);
    assert.equal(await page.inputValue('#bLang'), 'Spanish');
    assert.equal(await page.locator('#bTr').textContent(), 'Translate');
    assert.equal(await page.isVisible('#bTrOut'), false);
    await page.click('#bTr');
    await until(async () => (await page.locator('#bTr').textContent()) === 'Translate again', { message: 'translation done' });

    assert.equal(bodies.length, 6);
    assert.match(noteBeforeLast, /Translating verses 31\u201336 of 36\u2026/);
    const first = bodies[0];
    assert.deepEqual({ ...first, messages: undefined }, {
      stream: false, temperature: 0.2, max_tokens: 2000, chat_template_kwargs: { enable_thinking: false }, messages: undefined });
    assert.equal(first.messages[0].content, "Translate Bible verses from the King James Version into Spanish. Translate faithfully and completely in natural Spanish; don't add commentary or explanations. Reply with one line per verse in the form: number. text. Output nothing else.");
    const lines = first.messages[1].content.split('\n');
    assert.equal(lines.length, 6);
    assert.equal(lines[0], '1. There was a man of the Pharisees, named Nicodemus, a ruler of the Jews:');
    assert.equal(lines[1], '2. The same came to Jesus by night, and said unto him, Rabbi, we know that thou art a teacher come from God: for no man can do these miracles that thou doest, except God be with him.');
    assert.equal(bodies[5].messages[1].content.split('\n')[0].split('.')[0], '31');

    const text = await out(page);
    assert.ok(text.startsWith('John 3 in Spanish\n'));
    assert.ok(text.includes('16 [es] For God so loved the world'));
    assert.ok(text.trim().endsWith(NOTE));
    const stored = JSON.parse(await cache(page, 'Spanish.42.3'));
    assert.equal(stored.length, 36);
    assert.ok(stored.every((t) => t.startsWith('[es] ')));

    // saving includes the translation shown
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#bTxt')]);
    assert.equal(dl.suggestedFilename(), 'John 3.txt');
    const saved = fs.readFileSync(await dl.path(), 'utf8');
    assert.ok(saved.includes('John 3 (King James Version)'));
    assert.ok(saved.includes('16 For God so loved the world'));
    assert.ok(saved.includes('John 3 in Spanish'));
    assert.ok(saved.includes("AI translation of the King James text. It can contain mistakes and isn't an official Bible translation."));

    // another chapter has no translation yet and saves the King James text alone
    await page.locator('#bBody .bnext').first().click();
    assert.equal(await page.locator('#bTr').textContent(), 'Translate');
    const [dl2] = await Promise.all([page.waitForEvent('download'), page.click('#bTxt')]);
    const saved2 = fs.readFileSync(await dl2.path(), 'utf8');
    assert.equal(dl2.suggestedFilename(), 'John 4.txt');
    assert.ok(saved2.includes('John 4 (King James Version)') && !saved2.includes(' in Spanish') && !saved2.includes('AI translation'));

    // back at John 3 the cached translation shows at once, with no request
    await page.locator('#bBody .bprev').first().click();
    assert.equal(await page.locator('#bTr').textContent(), 'Translate again');
    assert.ok((await out(page)).includes('16 [es] For God so loved the world'));
    assert.equal(bodies.length, 6);
  } finally { await context.close(); }
});

test('Stop halfway shows the verses so far and caches nothing; the language list keeps the run', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    let release;
    const gate = new Promise((r) => { release = r; });
    // The third request is held, then let through: only the page's own Stop may end it.
    const bodies = await watch(page, async (route, n) => {
      if (n === 3) await gate;
      return false;
    });
    const cancelled = [];
    page.on('requestfailed', (r) => { if (r.url().endsWith('/v1/chat/completions')) cancelled.push(r.failure().errorText); });
    await atChapter(page, 42, 3);
    await page.selectOption('#bLang', 'French');
    await page.click('#bTr');
    await until(() => bodies.length === 3, { message: 'third request' });
    await until(async () => /Translating verses 13\u201318 of 36/.test(await out(page)), { message: 'progress' });
    assert.equal(await page.locator('#bTr').textContent(), 'Stop');

    // switching the language stores it but keeps showing the running translation
    await page.selectOption('#bLang', 'German');
    assert.equal(await page.evaluate((k) => localStorage.getItem(k), `${STORE}.bible.trlang`), 'German');
    assert.match(await out(page), /John 3 in French[\s\S]*12 \[fr\]/);

    await page.click('#bTr');
    await until(() => cancelled.length === 1, { message: 'the held request cancelled by Stop' });
    release();
    await until(async () => (await page.locator('#bTr').textContent()) === 'Translate again', { message: 'stopped' });
    const text = await out(page);
    assert.ok(text.includes('12 [fr] '));
    assert.ok(!text.includes('13 [fr]'));
    assert.ok(text.includes('Stopped. ' + NOTE));
    assert.equal(await cache(page, 'French.42.3'), null);

    // the chapter drawn again shows what the cache holds for the stored language
    await page.evaluate(() => window.__bible.go({ kind: 'chapter', b: 42, c: 3 }, false));
    assert.equal(await page.inputValue('#bLang'), 'German');
    assert.equal(await page.isVisible('#bTrOut'), false);
    assert.equal(await page.locator('#bTr').textContent(), 'Translate');
    assert.equal(bodies.length, 3);
  } finally { await context.close(); }
});

test('answer lines: bold and bracket numbers, duplicates and strays ignored, missing verses counted', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const bodies = await watch(page, async (route, n) => {
      if (n !== 1) return false;
      const content = '<think>\n4. thought\n</think>\n**1** uno\n2) dos\n2) otra vez\n * **3**: tres **bien**\n9. fuera\nnada\n';
      await route.fulfill({ json: { choices: [{ index: 0, message: { role: 'assistant', content } }] } });
      return true;
    });
    await atChapter(page, 62, 1); // 2 John, 13 verses: three requests
    await page.click('#bTr');
    await until(async () => (await page.locator('#bTr').textContent()) === 'Translate again', { message: 'done' });
    assert.equal(bodies.length, 3);
    const text = await out(page);
    assert.match(text, /^2 John 1 in Spanish\n1 uno\n2 dos\n3 tres bien\n7 \[es\] /);
    assert.ok(text.includes("3 verses didn't come back; click Translate again to retry. " + NOTE));
    const stored = JSON.parse(await cache(page, 'Spanish.62.1'));
    assert.deepEqual(stored.slice(0, 6), ['uno', 'dos', 'tres bien', null, null, null]);
    assert.equal(stored.length, 13);
  } finally { await context.close(); }
});

test('engine errors and a stopped engine end the run with their notes, uncached', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    let mode = 'error';
    await watch(page, async (route, n) => {
      if (mode === 'error' && n === 2) { await route.fulfill({ status: 500, json: { error: { message: 'boom' } } }); return true; }
      if (mode === 'down') { await route.abort('connectionrefused'); return true; }
      return false;
    });
    await atChapter(page, 63, 1); // 3 John, 14 verses
    await page.click('#bTr');
    await until(async () => (await page.locator('#bTr').textContent()) === 'Translate again', { message: 'failed run' });
    let text = await out(page);
    assert.ok(text.includes('6 [es] ') && !text.includes('7 [es]'), 'earlier verses stay shown');
    assert.ok(text.includes("The AI didn't answer (500). " + NOTE));
    assert.equal(await cache(page, 'Spanish.63.1'), null);

    mode = 'down';
    await page.click('#bTr');
    await until(async () => (await out(page)).includes("isn't running"), { message: 'not running note' });
    text = await out(page);
    assert.equal(text.trim(), `${NAME} isn't running, so it can't translate. Double-click the desktop icon to start it.`);
    assert.equal(await cache(page, 'Spanish.63.1'), null);
  } finally { await context.close(); }
});
