// Scripture grounding through the chat's real send, and reference links in the
// answers the development engine writes (it echoes the question back).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready() {
  const o = await openPage(browser, eng.url);
  o.bodies = [];
  o.page.on('request', (r) => { if (r.url().endsWith('/v1/chat/completions') && r.method() === 'POST') o.bodies.push(JSON.parse(r.postData())); });
  await until(() => o.page.evaluate(() => !!window.__bible));
  return o;
}

async function ask(o, text) {
  const { page } = o;
  const before = await page.locator('#msgs .bubble.ai').count();
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await until(async () => (await page.locator('#msgs .bubble.ai').count()) > before &&
    !(await page.evaluate(() => window.Sunmere.busy())), { message: 'answer' });
  const bubble = page.locator('#msgs .bubble.ai').last();
  const system = o.bodies[o.bodies.length - 1].messages[0].content;
  return {
    bubble,
    system,
    block: system.includes('<<<KJV>>>') ? system.slice(system.indexOf('<<<KJV>>>')) : null,
    used: await bubble.locator('.used .pill').allTextContents(),
    links: await bubble.locator('a.vref').evaluateAll((as) => as.map((a) => [a.textContent, a.closest('summary, details, code, pre') ? a.closest('summary, details, code, pre').tagName : '', a.dataset.v1])),
  };
}

test('a referenced verse is grounded, listed under the answer and linked to the reader', async () => {
  const o = await ready();
  try {
    await o.page.evaluate(() => window.__bible.loadBible());
    const r = await ask(o, 'What does John 3:16 mean?');
    assert.equal(r.block, '<<<KJV>>>\nJohn 3:16 \u2014 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.\n<<<END KJV>>>');
    assert.ok(r.system.includes("\n\nKing James Version text from the user's built-in Bible."));
    assert.deepEqual(r.used, ['KJV John 3:16']);
    assert.deepEqual(r.links, [['John 3:16', '', '16']]);

    await r.bubble.locator('a.vref').click();
    await until(() => o.page.evaluate(() => document.getElementById('bible').classList.contains('open')), { message: 'reader' });
    assert.equal(await o.page.locator('#bTitle').textContent(), 'John 3');
    assert.deepEqual(await o.page.locator('#bBody .bverse.hit').evaluateAll((ps) => ps.map((p) => p.id)), ['bv16']);
    await o.page.keyboard.press('Escape');

    // the topic question: topics, then a small word search
    const w = await ask(o, "I'm worried about money");
    assert.deepEqual(w.used, ['KJV topic: worry', 'KJV topic: money', 'KJV search: 6 verses']);
    assert.ok(w.block.startsWith('<<<KJV>>>\nMatthew 6:25 \u2014 Therefore I say unto you, Take no thought for your life'));
  } finally { await o.context.close(); }
});

test('"Is 5" grounds the chapter but is not linked; code and the reasoning summary are never linked', async () => {
  const o = await ready();
  try {
    await o.page.evaluate(() => window.__bible.loadBible());
    const r = await ask(o, 'Compare Is 5 with Psalm 23 and `John 3:16` in code');
    assert.deepEqual(r.used.slice(0, 3), ['KJV Isaiah 5', 'KJV Psalms 23', 'KJV John 3:16']);
    assert.ok(r.block.includes('\nIsaiah 5:1 \u2014 Now will I sing to my wellbeloved'));
    assert.deepEqual(r.links, [['Psalm 23', '', '0']], 'only the full book name without a verse becomes a link');
    assert.equal(await r.bubble.locator('code:has-text("John 3:16")').count(), 1);

    await o.page.check('#think');
    const t = await ask(o, 'Psalm 23 please');
    // the reasoning quotes the question: linked in its body, the summary stays plain
    assert.deepEqual(t.links.map((l) => l[1]), ['DETAILS', '']);
    assert.equal(await t.bubble.locator('summary a').count(), 0);
  } finally { await o.context.close(); }
});

test('no grounding with "Use the Bible" off or before the text has loaded', async () => {
  const o = await ready();
  try {
    await o.page.evaluate(() => window.__bible.loadBible());
    await o.page.uncheck('#useKjv');
    const off = await ask(o, 'What does John 3:16 mean?');
    assert.equal(off.block, null);
    assert.deepEqual(off.used, []);
    assert.deepEqual(off.links, [['John 3:16', '', '16']], 'linking does not depend on the toggle');

    // the setting survives a reload; turn it back on and hold the text back
    await o.page.route('**/lib/kjv.json.gz', () => { /* never answered */ });
    await o.page.reload();
    await until(() => o.page.evaluate(() => !!window.__bible));
    assert.equal(await o.page.isChecked('#useKjv'), false);
    await o.page.check('#useKjv');
    const early = await ask(o, 'What does John 3:16 mean?');
    assert.equal(early.block, null);
    assert.deepEqual(early.used, []);
  } finally { await o.context.close(); }
});
