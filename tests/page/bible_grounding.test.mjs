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
  // the reference material sent with the question
  const sent = o.bodies[o.bodies.length - 1].messages.at(-1).content;
  const system = sent.includes('\n<<<END REFERENCE>>>') ? sent.slice(0, sent.lastIndexOf('\n<<<END REFERENCE>>>')) : '';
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

test('no grounding with "Use the Bible" off; on, a question sent before the text has loaded waits for it, or for Stop', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.evaluate(() => window.__bible.loadBible());
    await page.uncheck('#useKjv');
    const off = await ask(o, 'What does John 3:16 mean?');
    assert.equal(off.block, null);
    assert.deepEqual(off.used, []);
    assert.deepEqual(off.links, [['John 3:16', '', '16']], 'linking does not depend on the toggle');

    // the setting survives a reload; the text is held back from here on
    let held = null;
    await page.route('**/lib/kjv.json.gz', (route) => { held = route; });
    await page.reload();
    await until(() => page.evaluate(() => !!window.__bible));
    assert.equal(await page.isChecked('#useKjv'), false);
    const offEarly = await ask(o, 'What does John 3:16 mean?');
    assert.equal(offEarly.block, null, 'off, nothing waits for the text');

    // on: the question waits, and Stop ends the wait without sending it
    await page.check('#useKjv');
    const sent = o.bodies.length;
    await page.fill('#input', 'What does John 3:16 mean?');
    await page.press('#input', 'Enter');
    await until(() => held && page.evaluate(() => window.Sunmere.busy()), { message: 'waiting for the text' });
    await page.click('#send');
    await until(() => page.evaluate(() => !window.Sunmere.busy()), { message: 'stopped' });
    assert.equal(o.bodies.length, sent, 'nothing was sent');

    // a word question: once the text is in, its verses and the dictionary entry go with it
    const answer = ask(o, 'What does charity mean in 1 Corinthians 13?');
    await until(() => page.evaluate(() => window.Sunmere.busy()), { message: 'the second question' });
    assert.equal(o.bodies.length, sent);
    await held.continue();
    const r = await answer;
    assert.ok(r.block.startsWith('<<<KJV>>>\n1 Corinthians 13:1 \u2014 Though I speak with the tongues of men and of angels'), r.block.slice(0, 200));
    assert.match(r.system, /<<<WORDS>>>\nG26 /);
    assert.deepEqual(r.used.slice(0, 1).concat(r.used.slice(-1)), ['KJV 1 Corinthians 13', 'Strong\u2019s G26']);
  } finally { await o.context.close(); }
});
