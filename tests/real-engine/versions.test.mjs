// "Fix the quotes" and Continue against the real engine and the tiny model: the request
// with the verse note is accepted and streams a new version, and the engine goes on from
// an answer's text when it is sent last as the assistant's.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { REAL, TINY, requireRealEngine, startEngine, until } from './lib/engines.mjs';
import { writePage, launchBrowser, openPage, status, STORE } from '../page/lib/harness.mjs';

let site, browser, eng;
before(async () => {
  requireRealEngine();
  site = await writePage();
  browser = await launchBrowser();
  // The page's prompt with the verse note is long for a byte-level vocabulary.
  eng = await startEngine(REAL, { ui: site.ui, model: TINY, ctx: 8192 });
});
after(async () => { await browser?.close(); await eng?.stop(); });

const state = page => page.evaluate(() => window.__page.state());
const answer = async page => (await state(page)).current.messages.at(-1);

const misquote = {
  id: 'mis', title: 'Love', docIds: [], docInfo: {}, created: 1, updated: 1,
  messages: [{ role: 'user', content: 'What does the Bible say about love?' },
    { role: 'assistant', content: 'John 3:16 says, "For God so loved the world that he gave his one and only Son." And "The Lord is good to all" (Phillipians 3:1).', reasoning: '', sources: [] }],
};

test('"Fix the quotes" makes a new version with the real engine, and Continue appends to it', async () => {
  const { context, page } = await openPage(browser, eng.url);
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  try {
    await page.evaluate(([c, store]) => new Promise(res => {
      const r = indexedDB.open(store + '.db');
      r.onsuccess = () => { const t = r.result.transaction('chats', 'readwrite'); t.objectStore('chats').put(c); t.oncomplete = () => { r.result.close(); res(); }; };
    }), [misquote, STORE]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await until(async () => (await status(page)).dot === 'dot ok', { timeout: 20000, message: 'ready status' });
    await page.locator('#convs .conv').first().click();
    const fix = page.getByRole('button', { name: 'Fix the quotes' });
    await until(() => fix.count(), { timeout: 20000, message: 'the button' });
    await fix.click();

    // The tiny model never ends on its own: Stop once enough arrived (the version stays).
    await until(async () => (await answer(page)).content.length > 150, { timeout: 90000, message: 'the new version streaming' });
    await page.click('#send');
    await until(async () => !(await state(page)).busy, { timeout: 30000, message: 'stopped' });
    assert.match(bodies[0].messages.at(-1).content, /John 3:16 \(King James Version\): "For God so loved the world, that he gave his only begotten Son/);
    assert.deepEqual(await page.locator('.vcount').allTextContents(), ['2 / 2']);
    const fixed = await answer(page);
    assert.equal(fixed.finish, 'stopped');
    assert.notEqual(fixed.content, misquote.messages[1].content);

    await page.getByRole('button', { name: 'Continue' }).click();
    await until(async () => (await answer(page)).content.length > fixed.content.length + 50, { timeout: 90000, message: 'more text' });
    await page.click('#send');
    await until(async () => !(await state(page)).busy, { timeout: 30000, message: 'stopped again' });
    assert.deepEqual(bodies[1].messages.at(-1), { role: 'assistant', content: fixed.content });
    const joined = await answer(page);
    assert.ok(joined.content.startsWith(fixed.content), 'appended to the same answer');
    assert.equal((await state(page)).current.messages.length, 2);
    assert.equal(page.errors, undefined, 'no page errors');
  } finally { await context.close(); }
});
