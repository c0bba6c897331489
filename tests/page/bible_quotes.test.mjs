// The quote check on answers the development engine writes (it echoes the
// question back, so each question below is the answer being checked).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '3' } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready() {
  const o = await openPage(browser, eng.url);
  await until(() => o.page.evaluate(() => !!window.__bible));
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}

async function ask(page, text) {
  const before = await page.locator('#msgs .bubble.ai').count();
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  // finished and drawn for the last time (the tool row comes with that drawing)
  await until(async () => (await page.locator('#msgs .bubble.ai').count()) > before &&
    !(await page.evaluate(() => window.Sunmere.busy())) &&
    (await page.locator('#msgs .bubble.ai').last().locator('.tools').count()) === 1, { message: 'answer' });
  return page.locator('#msgs .bubble.ai').last();
}

// Each verse link of an answer: [link text, mark], the mark being '' (none),
// 'ok', 'none' or 'differs: ' + the marked King James words.
const marksOf = (bubble) => bubble.locator('.md a.vref').evaluateAll((as) => as.map((a) => {
  const q = a.nextElementSibling && a.nextElementSibling.classList.contains('qcheck') ? a.nextElementSibling : null;
  if (!q) return [a.textContent, ''];
  const sr = q.querySelector('.qsr').textContent;
  if (sr === 'Matches the King James text') return [a.textContent, 'ok'];
  if (sr === 'There is no such verse in the King James Bible') return [a.textContent, 'none'];
  const marked = [...q.querySelectorAll('.qpop-t mark')].map((m) => m.textContent).join(' | ');
  return [a.textContent, 'differs: ' + marked];
}));

const CASES = [
  ['an exact quote', 'John 3:16 says, \u201cFor God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.\u201d',
    [['John 3:16', 'ok']]],
  ['changed case and punctuation, straight quotes, the LORD as Lord and the italics dropped', '"the lord is my shepherd -- I shall NOT want" (Psalm 23:1)',
    [['Psalm 23:1', 'ok']]],
  ['an ellipsis', '\u201cFor God so loved the world \u2026 that whosoever believeth in him should not perish...\u201d (John 3:16)',
    [['John 3:16', 'ok']]],
  ['a two-verse range', 'Read \u201cshould not perish, but have everlasting life. For God sent not his Son into the world to condemn the world\u201d \u2014 John 3:16-17',
    [['John 3:16-17', 'ok']]],
  ['one changed word', 'Philippians 4:13 says, \u201cI can do all things through Christ who strengtheneth me.\u201d',
    [['Philippians 4:13', 'differs: which']]],
  ['a modern wording of John 3:16', '\u201cFor God so loved the world that he gave his one and only Son, that whoever believes in him shall not perish but have eternal life.\u201d (John 3:16)',
    [['John 3:16', 'differs: begotten | whosoever believeth | should | everlasting']]],
  ['a verse that does not exist', 'As John 3:37 says, \u201cthe light shineth in darkness\u201d',
    [['John 3:37', 'none']]],
  ['a reference with no quote', 'Compare Romans 8:28 with your own experience.',
    [['Romans 8:28', '']]],
  ['a quote under the wrong reference', '\u201cJesus wept\u201d (John 3:17)',
    [['John 3:17', 'differs: ']]],
  ['a Markdown block quote with its reference on the last line', 'Here it is:\n> The LORD is my shepherd;\n> I shall not want.\n> \u2014 Psalm 23:1',
    [['Psalm 23:1', 'ok']]],
  ['a reference followed by a colon', 'Philippians 4:13: \u201cI can do all things through Christ which strengtheneth me.\u201d',
    [['Philippians 4:13', 'ok']]],
  ['verse numbers inside a quote of two verses', '\u201c16 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life. 17 For God sent not his Son into the world to condemn the world\u201d (John 3:16-17)',
    [['John 3:16-17', 'ok']]],
  ['a nickname in quotation marks after a reference', 'John 3:16 is often called "the gospel in a nutshell".',
    [['John 3:16', '']]],
  ['a single word', 'the word \u201clove\u201d (1 Corinthians 13:4)',
    [['1 Corinthians 13:4', '']]],
  ['spellings of the same words: to day, Saviour, Beth-el, honour', '\u201cToday shalt thou be with me in paradise\u201d (Luke 23:43), \u201cunto you is born this day in the city of David a Savior\u201d (Luke 2:11), \u201che called the name of that place Bethel\u201d (Genesis 28:19) and \u201cHonor thy father and thy mother\u201d (Exodus 20:12)',
    [['Luke 23:43', 'ok'], ['Luke 2:11', 'ok'], ['Genesis 28:19', 'ok'], ['Exodus 20:12', 'ok']]],
  ['real misquotes beside the spellings', '\u201cToday thou shalt be with me in heaven\u201d (Luke 23:43) and \u201cHonor thy father and thy neighbour\u201d (Exodus 20:12)',
    [['Luke 23:43', 'differs: shalt'], ['Exodus 20:12', 'differs: ']]],
  ['exactly half the words changed, right after the quote and in the loosest pairing', '\u201cfor Christ was love\u201d (1 John 4:8). Then 1 John 4:8 says \u201cfor Christ was love\u201d',
    [['1 John 4:8', 'differs: God is'], ['1 John 4:8', 'differs: God is']]],
];

test('quotes in answers are checked against the King James text', async () => {
  const o = await ready();
  try {
    for (const [name, answer, want] of CASES) {
      const bubble = await ask(o.page, answer);
      assert.deepEqual(await marksOf(bubble), want, name);
    }
    // the wrong reference shows the real verse and says the words are not there
    const pop = o.page.locator('#msgs .bubble.ai').nth(8).locator('.qpop');
    assert.match(await pop.locator('.qpop-t').textContent(), /^For God sent not his Son into the world/);
    assert.equal(await pop.locator('.qpop-d').textContent(), 'The quoted words are not in this verse.');
  } finally { await o.context.close(); }
});

test('the difference opens from the mark, its text is escaped, and marks stay out of copies', async () => {
  const o = await ready();
  const { page } = o;
  try {
    const bubble = await ask(page, '\u201cFor God so loved the <img src=x onerror=alert(1)> world, that he gave his only Son\u201d (John 3:16) and \u201cJesus wept.\u201d (John 11:35)');
    assert.deepEqual(await marksOf(bubble), [['John 3:16', 'differs: begotten'], ['John 11:35', 'ok']]);
    const btn = bubble.locator('button.qmark');
    const pop = bubble.locator('.qpop');
    assert.equal(await pop.isVisible(), false);
    await btn.click();
    assert.equal(await pop.isVisible(), true);
    assert.equal(await btn.getAttribute('aria-expanded'), 'true');
    assert.equal(await pop.locator('.qpop-h').textContent(), 'John 3:16, King James text');
    assert.equal(await pop.locator('.qpop-d').textContent(),
      'The quote has \u201cimg src x onerror alert 1\u201d added; \u201cbegotten\u201d left out.');
    assert.equal(await bubble.locator('img').count(), 0, 'the answer\'s markup is shown as text');
    assert.deepEqual(o.dialogs, []);
    await page.keyboard.press('Escape');
    assert.equal(await pop.isVisible(), false);

    // the saved answer and a copied selection carry no marks
    const content = await page.evaluate(() => window.Sunmere && document.querySelector('#msgs .msg.ai:last-child').msg.content);
    assert.ok(!/[\u2713\u26a0]|Matches the King James/.test(content));
    const copied = await page.evaluate(() => {
      const md = document.querySelector('#msgs .msg.ai:last-child .md');
      const range = document.createRange();
      range.selectNodeContents(md);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      const data = new DataTransfer();
      document.dispatchEvent(new ClipboardEvent('copy', { clipboardData: data, bubbles: true, cancelable: true }));
      return data.getData('text/plain');
    });
    assert.ok(copied.includes('(John 3:16) and \u201cJesus wept.\u201d (John 11:35)'), copied);
    assert.ok(!/King James|\u2713|\u26a0/.test(copied), copied);

    // drawn again from storage after a reload, the marks come back
    await page.reload();
    await until(() => page.evaluate(() => !!window.__bible));
    await until(() => page.locator('#msgs .bubble.ai .qcheck').count().then((n) => n === 2), { message: 'marks after reload' });
  } finally { await o.context.close(); }
});

test('no marks while an answer streams; the check runs once it is finished', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.evaluate(() => {
      window.marksWhileStreaming = 0;
      new MutationObserver(() => {
        const b = document.querySelector('#msgs .bubble.ai.streaming');
        if (b && b.querySelector('.qcheck')) window.marksWhileStreaming++;
      }).observe(document.getElementById('msgs'), { childList: true, subtree: true });
    });
    const long = Array.from({ length: 30 }, (_, i) => '\u201cJesus wept.\u201d (John 11:35) ' + i).join('\n');
    const bubble = await ask(page, long);
    assert.equal(await page.evaluate(() => window.marksWhileStreaming), 0);
    assert.equal(await bubble.locator('.qcheck .qok').count(), 30);
  } finally { await o.context.close(); }
});

test('"Fix the quotes" names only the verse quoted wrongly and the misspelt book, not the right quote or the clock times', async () => {
  const o = await ready();
  const { page } = o;
  const bodies = [];
  page.on('request', (r) => { if (r.url().endsWith('/v1/chat/completions') && r.method() === 'POST') bodies.push(JSON.parse(r.postData())); });
  try {
    const ok = await ask(page, '\u201cJesus wept.\u201d (John 11:35) Until 5:30 we read Chapter 3:16 on Sunday 10:30.');
    assert.equal(await ok.getByRole('button', { name: 'Fix the quotes' }).count(), 0, 'nothing to fix');

    const bubble = await ask(page, '\u201cJesus wept.\u201d (John 11:35) and \u201cI can do all things through Christ who strengtheneth me.\u201d (Philippians 4:13), as in Jhon 3:16. Until 5:30 we read Chapter 3:16.');
    const fix = bubble.getByRole('button', { name: 'Fix the quotes' });
    assert.equal(await fix.count(), 1);
    const sent = bodies.length;
    await fix.click();
    await until(async () => bodies.length > sent && !(await page.evaluate(() => window.Sunmere.busy())), { message: 'the new answer' });
    const text = bodies[bodies.length - 1].messages.map((m) => String(m.content)).find((c) => c.includes('Your previous answer')) || '';
    const end = 'do not cite them: Jhon 3:16.';
    const note = text.slice(text.indexOf('Your previous answer'), text.indexOf(end) + end.length);
    assert.equal(note, 'Your previous answer to this question quoted the Bible inaccurately. Answer the question again. ' +
      'Quote these verses exactly as written below, word for word, or do not quote them at all:\n\n' +
      'Philippians 4:13 (King James Version): "I can do all things through Christ which strengtheneth me."\n\n' +
      'These references do not exist in the King James Bible, so do not cite them: Jhon 3:16.');
  } finally { await o.context.close(); }
});
