// Word study on the real page with the development engine (it echoes the
// question back, so a question is also the answer being checked): the word
// layer and dictionary loaded on first need, the reader's words, red letters
// and notes, search by number, grounding and the word-claim marks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openBible, until } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '3' } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const WORD_FILES = /\/lib\/(kjv-words|strongs)\.json\.gz$/;

const ready = (opts) => openBible(browser, eng.url, { files: WORD_FILES, ...opts });

const chapter = async (page, b, c) => {
  await page.evaluate(([b, c]) => window.__bible.openBible({ kind: 'chapter', b, c }), [b, c]);
  await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bvt[data-laid]').length > 0), { message: 'word layer laid' });
};

async function ask(o, text) {
  const { page } = o;
  const before = await page.locator('#msgs .bubble.ai').count();
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await until(async () => (await page.locator('#msgs .bubble.ai').count()) > before &&
    !(await page.evaluate(() => window.Sunmere.busy())) &&
    (await page.locator('#msgs .bubble.ai').last().locator('.tools').count()) === 1, { message: 'answer' });
  // the reference material sent with the question
  const sent = o.bodies[o.bodies.length - 1].messages.at(-1).content;
  const system = sent.includes('\n<<<END REFERENCE>>>') ? sent.slice(0, sent.lastIndexOf('\n<<<END REFERENCE>>>')) : '';
  return { bubble: page.locator('#msgs .bubble.ai').last(), system };
}

test('the page starts without the word files; the reader fetches the layer, a word the dictionary', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.fill('#input', 'What does John 3:16 say?');
    assert.deepEqual(o.fetched, [], 'nothing at page start');
    await chapter(page, 42, 3);
    assert.deepEqual(o.fetched, ['kjv-words.json.gz']);

    // John 3:16 "loved": a dialog with the number as text, the word, its meaning and renderings
    const loved = page.locator('#bv16 .sw', { hasText: /^loved$/ });
    assert.equal(await loved.getAttribute('aria-label'), 'Word study: loved');
    await loved.focus();
    await page.keyboard.press('Enter');
    const dlg = page.getByRole('dialog', { name: /G25/ });
    await dlg.locator('.wren').waitFor();
    assert.deepEqual(o.fetched, ['kjv-words.json.gz', 'strongs.json.gz']);
    assert.equal(await dlg.locator('.wnum').textContent(), 'G25');
    assert.equal(await dlg.locator('.worig').textContent(), '\u1f00\u03b3\u03b1\u03c0\u03ac\u03c9');
    assert.equal(await dlg.locator('.wtr').textContent(), "agap\u00e1\u014d (ag-ap-ah'-o)");
    assert.match(await dlg.locator('.wdef').textContent(), /to love \(in a social or moral sense\)/);
    assert.match(await dlg.locator('.wren').textContent(), /^King James renderings: love 51, loved 29, loveth 20/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'wClose');
    assert.equal(await page.locator('#bv16.sel').count(), 0, 'a word does not select its verse');

    // Escape closes the panel only, and gives focus back to the word
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#wPanel'), false);
    assert.equal(await page.evaluate(() => document.getElementById('bible').classList.contains('open')), true);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Word study: loved');
    // arrows move along the words, one of which is in the tab order
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Word study: the world');
    assert.equal(await page.locator('#bBody .sw[tabindex="0"]').count(), 1);

    // a click opens the word and leaves the verse unselected (its number selects it)
    await page.locator('#bv16 .sw', { hasText: /^Son$/ }).click();
    await until(async () => (await page.locator('#wPanel .wnum').textContent()) === 'G5207', { message: 'Son' });
    assert.equal(await page.locator('#bBody .bverse.sel').count(), 0);
    // another view takes the panel away
    await page.evaluate(() => window.__bible.go({ kind: 'books' }));
    assert.equal(await page.isVisible('#wPanel'), false);
  } finally { await o.context.close(); }
});

test('search by number: the panel\u2019s "All verses" and typed numbers, with scope', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await chapter(page, 45, 13);
    await page.locator('#bv1 .sw', { hasText: /^charity$/ }).click();
    const all = page.locator('#wAll');
    await all.waitFor();
    const n = +(await all.textContent()).match(/^All (\d+) verses with this word$/)[1];
    await all.click();
    await until(async () => (await page.locator('#bBody .bcount').count()) === 1);
    assert.equal(await page.locator('#bBody .bcount').textContent(), `${n} verses for \u201cG26\u201d in the whole Bible`);
    assert.equal(await page.locator('#bBody .bres').count(), n);
    // every result marks its G26 words, and only those
    const marks = await page.locator('#bBody .bres').evaluateAll((rs) => rs.map((r) => [r.querySelector('b').textContent, [...r.querySelectorAll('mark')].map((m) => m.textContent)]));
    assert.ok(marks.every(([, m]) => m.length > 0));
    assert.deepEqual(marks.find(([ref]) => ref === '1 Corinthians 13:4')[1], ['Charity', 'charity', 'charity']);
    assert.deepEqual(marks.find(([ref]) => ref === 'John 15:13')[1], ['love']);

    for (const [q, scope, want] of [['h430', 'all', /^2,249 verses for \u201cH430\u201d in the whole Bible/], ['H0430', 'nt', /^0 verses for \u201cH430\u201d in the New Testament$/],
      [' g26 ', '42', /^\d+ verses for \u201cG26\u201d in John$/]]) {
      await page.selectOption('#bScope', scope);
      await page.fill('#bq', q);
      await page.press('#bq', 'Enter');
      await until(async () => want.test(await page.locator('#bBody .bcount').textContent()), { message: q });
    }
  } finally { await o.context.close(); }
});

test('red letters in Matthew 5 and none in Genesis 1, with a setting; paragraphs; a margin note', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await chapter(page, 39, 5);
    const red = () => page.evaluate(() => [...document.querySelectorAll('#bBody .wj')].map((e) => e.closest('.bverse').id)
      .filter((id, i, a) => a.indexOf(id) === i));
    const reds = await red();
    assert.equal(reds[0], 'bv3', 'the narration of verses 1-2 is not red');
    assert.equal(reds.length, 46);
    const color = () => page.evaluate(() => getComputedStyle(document.querySelector('#bv3 .wj')).color);
    assert.equal(await color(), 'rgb(179, 38, 30)');
    await page.uncheck('#bRed');
    assert.equal(await color(), await page.evaluate(() => getComputedStyle(document.querySelector('#bv2 .bvt')).color));

    await chapter(page, 0, 1);
    assert.deepEqual(await red(), []);
    assert.equal(await page.isChecked('#bRed'), false, 'the setting is kept');
    // paragraphs: Genesis 1 opens one at verses 3, 6, 9, 14, 20, 24, 26 and 29
    assert.deepEqual(await page.locator('#bBody .bverse.bpara').evaluateAll((ps) => ps.map((p) => +p.id.slice(2))), [3, 6, 9, 14, 20, 24, 26, 29]);

    const marker = page.locator('#bv6 .bnm');
    assert.equal(await marker.getAttribute('aria-label'), 'Margin note');
    assert.equal(await page.isVisible('#bv6 .bnm-t'), false);
    await marker.click();
    assert.equal(await page.locator('#bv6 .bnm-t').textContent(), 'firmament: Heb. expansion');
    assert.equal(await page.isVisible('#bv6 .bnm-t'), true);
    assert.equal(await marker.getAttribute('aria-expanded'), 'true');
    assert.equal(await page.locator('#bv6.sel').count(), 0);
  } finally { await o.context.close(); }
});

test('a word question sends the dictionary entry; an ordinary question sends none', async () => {
  const o = await ready();
  try {
    const plain = await ask(o, 'What does John 3:16 say about love?');
    assert.ok(!plain.system.includes('<<<WORDS>>>'));
    assert.deepEqual(o.fetched, [], 'an ordinary question loads no word files');

    const r = await ask(o, 'What does charity mean in 1 Corinthians 13?');
    const block = r.system.slice(r.system.indexOf('<<<WORDS>>>'));
    assert.match(block, /^<<<WORDS>>>\nG26 \u1f00\u03b3\u03ac\u03c0\u03b7 \(ag\u00e1p\u0113, ag-ah'-pay\), for \u201ccharity\u201d in 1 Corinthians 13:1; 1 Corinthians 13:2; 1 Corinthians 13:3: from G25; love, i\.e\. affection or benevolence/);
    assert.equal(block.split('\n').length, 3, 'one entry');
    assert.deepEqual(await r.bubble.locator('.used .pill').allTextContents(), ['KJV 1 Corinthians 13', 'KJV search: 6 verses', 'Strong\u2019s G26']);

    const j = await ask(o, 'What is the Greek word for love in John 21:15-17?');
    const nums = j.system.slice(j.system.indexOf('<<<WORDS>>>')).match(/^[GH]\d+ /gm);
    assert.deepEqual(nums, ['G25 ', 'G5368 ']);
  } finally { await o.context.close(); }
});

test('word claims: a right number matches, a wrong number differs and shows the dictionary\u2019s word; everyday codes are no claims', async () => {
  const o = await ready();
  try {
    const { bubble } = await ask(o, 'Jesus asks with agape (G26) at first; G5368 phileo is the other word. But agape (G5368) is wrong, and G26 is plain. ' +
      'The G20 nations met; the G7 leaders agreed. Paul writes G26 agape, and ahab H157.');
    // the answer is drawn again once the dictionary is in
    await until(async () => (await bubble.locator('.wclaim').count()) > 0, { message: 'word claim marks' });
    // [the claim the mark follows, the mark's words]
    const marks = await bubble.locator('.wclaim').evaluateAll((qs) => qs.map((q) =>
      [q.previousSibling.textContent.match(/(?:\S+ \([GH]\d+\)|[GH]\d+ \S+|[a-z]+ [GH]\d+)$/)[0], q.querySelector('.qsr').textContent]));
    assert.deepEqual(marks, [
      ['agape (G26)', 'Matches the dictionary'],
      ['G5368 phileo', 'Matches the dictionary'],
      ['agape (G5368)', 'Differs from the dictionary'],
      ['G26 agape', 'Matches the dictionary'],
      ['ahab H157', 'Matches the dictionary'],
    ]);
    const btn = bubble.locator('.wclaim button.qmark');
    await btn.click();
    const pop = bubble.locator('.wclaim .qpop');
    assert.match(await pop.locator('.qpop-t').textContent(), /^G5368 is \u03c6\u03b9\u03bb\u03ad\u03c9 \(phil\u00e9\u014d\): from G5384; to be a friend to/);
    assert.equal(await pop.locator('.qpop-d').textContent(), '\u201cagape\u201d is G26 \u1f00\u03b3\u03ac\u03c0\u03b7 (ag\u00e1p\u0113).');
  } finally { await o.context.close(); }
});
