// The one-click helpers: the row, typed text, files, the last answer (skipping failed ones),
// the tip and its timing on Playwright's clock, the translation list, and the busy page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

const FIX = 'Fix the spelling, grammar and punctuation. Keep my wording and meaning. Reply with only the corrected text:';
const SUM = 'Summarize this in a few short bullet points:';
const SUM_FILES = 'Summarize the attached files in a few short bullet points.';
let site, browser, eng;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '60' } });
});
after(async () => { await browser?.close(); await eng?.stop(); });

// Opens the page ready to send, with the Bible text in memory (so an ordinary question
// would carry verses), recording every request body and its last message as sent.
async function open(opts) {
  const o = await openPage(browser, eng.url, opts);
  o.asked = [];
  o.bodies = [];
  o.page.on('request', r => {
    if (!r.url().endsWith('/v1/chat/completions')) return;
    const body = JSON.parse(r.postData());
    o.bodies.push(body);
    o.asked.push(body.messages[body.messages.length - 1].content);
  });
  await until(async () => (await status(o.page)).dot === 'dot ok', { message: 'ready status' });
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}
const idle = page => until(async () => !(await page.evaluate(() => window.__page.state().busy)), { timeout: 30000, message: 'answer finished' });
const helper = (page, label) => page.click(`#helpers button:text-is("${label}")`);
async function seed(page, chats, docs = []) {
  await page.evaluate(async ([cs, ds]) => {
    for (const d of ds) await window.__page.dbPut('docs', d);
    for (const c of cs) await window.__page.dbPut('chats', c);
  }, [chats, docs]);
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
  await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
}

test('the row: six buttons with their tooltips, then the translation list', async () => {
  const { context, page } = await open();
  try {
    assert.equal(await page.getAttribute('#helpers', 'role'), 'toolbar');
    const buttons = await page.$$eval('#helpers button', bs => bs.map(b => [b.textContent, b.title]));
    const other = 'Uses the text in the box, or the last answer';
    assert.deepEqual(buttons, [['Summarize', 'Uses the text in the box, the attached files, or the last answer'],
      ['Rewrite as email', other], ['Fix grammar', other], ['Make shorter', other], ['Explain simply', other], ['Bullet points', other]]);
    const list = await page.$eval('#helpers select', s => ({
      name: s.getAttribute('aria-label'), title: s.title, value: s.value,
      options: [...s.options].map(o => [o.textContent, o.value]),
    }));
    assert.equal(list.name, 'Translate');
    assert.equal(list.title, 'Translate the text in the box, or the last answer');
    assert.equal(list.value, '');
    assert.deepEqual(list.options[0], ['Translate to…', '']);
    assert.deepEqual(list.options.slice(1).map(o => o[0]), ['Spanish', 'English', 'French', 'German', 'Portuguese', 'Italian',
      'Chinese', 'Japanese', 'Korean', 'Vietnamese', 'Hindi', 'Arabic', 'Russian', 'Tagalog']);
    assert.equal(await page.isVisible('#helperTip'), false);
  } finally { await context.close(); }
});

test('typed text: the request holds the instruction and the text alone, no verses; the new chat\'s title; German resets the list', async () => {
  const { context, page, asked, bodies } = await open();
  try {
    await page.fill('#input', 'their  going\n home');
    await helper(page, 'Fix grammar');
    assert.equal(await page.inputValue('#input'), '');
    await idle(page);
    // the whole request: the chat's opening and the helper's question, exactly
    const system = await page.evaluate(() => window.__page.buildMessages({ id: 'x', messages: [], docIds: [] }, null).messages[0].content);
    assert.deepEqual(Object.keys(bodies[0]).sort(), ['chat_template_kwargs', 'messages', 'stream', 'temperature']);
    assert.deepEqual(bodies[0].messages, [{ role: 'system', content: system }, { role: 'user', content: FIX + '\n\ntheir  going\n home' }]);
    assert.equal(await page.locator('#convs .conv.active .conv-title').textContent(), 'Fix grammar: their going home');
    assert.equal(await page.locator('#msgs .used').count(), 0, 'no sources under the answer');

    await page.fill('#input', 'Good morning');
    await page.selectOption('#helpers select', 'German');
    assert.equal(await page.inputValue('#helpers select'), '');
    assert.equal(await page.$eval('#helpers select', s => s.selectedOptions[0].textContent), 'Translate to…');
    await idle(page);
    assert.equal(asked[1], 'Translate this into German. Reply with only the translation:\n\nGood morning');
    assert.ok(bodies[1].messages.every(m => !m.content.includes('<<<')), 'no reference material in the chat');

    // An ordinary question in the same chat gets its verses, and the helpers' turns stay bare.
    await page.fill('#input', 'What does Psalm 23 say about fear?');
    await page.press('#input', 'Enter');
    await idle(page);
    assert.match(asked[2], /^<<<REFERENCE>>>[\s\S]*<<<KJV>>>[\s\S]*<<<END REFERENCE>>>\n\nWhat does Psalm 23 say about fear\?$/);
    assert.deepEqual(bodies[2].messages.slice(0, 4), bodies[1].messages, 'the request begins with the one before');

    // Edited, a helper's question is still the helper's: it goes without verses.
    await page.locator('#msgs > .msg').first().getByRole('button', { name: 'Edit' }).click();
    await page.locator('.editq textarea').fill(FIX + '\n\nthere going');
    await page.locator('.editq textarea').press('Enter');
    await until(() => bodies.length === 4, { message: 'the edited question sent' });
    await idle(page);
    assert.deepEqual(bodies[3].messages.slice(1), [{ role: 'user', content: FIX + '\n\nthere going' }]);
  } finally { await context.close(); }
});

test('empty box: the files instruction alone, else the last answer that is not a warning', async () => {
  const { context, page, asked } = await open();
  const now = Date.now();
  try {
    await seed(page, [
      { id: 'withfiles', title: 'Report', messages: [{ role: 'user', content: 'hi' }, { role: 'assistant', content: 'An answer.' }],
        docIds: ['d1'], docInfo: { d1: { name: 'report.txt', chars: 18 } }, created: now, updated: now },
      { id: 'plain', title: 'Plain', created: now - 1, updated: now - 1, docIds: [], messages: [
        { role: 'user', content: 'first' }, { role: 'assistant', content: 'The good answer.\nTwo lines.' },
        { role: 'user', content: 'second' }, { role: 'assistant', content: '⚠️ The AI engine answered with an error (500).' }] },
    ], [{ id: 'd1', chatId: 'withfiles', name: 'report.txt', size: 18, chars: 18, added: now, text: 'Quarterly figures.' }]);

    await helper(page, 'Summarize');
    await idle(page);
    // files beat the last answer; their passages go with it, and no verses
    const files = asked.at(-1);
    assert.ok(files.startsWith('<<<REFERENCE>>>\n') && files.endsWith('\n<<<END REFERENCE>>>\n\n' + SUM_FILES), files);
    assert.ok(files.includes('\n<<<FILE: report.txt>>>\nQuarterly figures.\n<<<END FILE>>>\n'), files);
    assert.ok(!files.includes('<<<KJV>>>'), files);
    // a helper without a files instruction goes on to the last answer
    await helper(page, 'Explain simply');
    await idle(page);
    assert.match(asked.at(-1), /^Explain this in simple, plain language \(the text is your last answer, below\):\n\n/);
    // typed text beats files
    await page.fill('#input', 'typed words');
    await helper(page, 'Summarize');
    await idle(page);
    assert.equal(asked.at(-1), SUM + '\n\ntyped words');

    await page.click('#convs .conv:has-text("Plain")');
    await helper(page, 'Summarize');
    await idle(page);
    assert.equal(asked.at(-1), 'Summarize this in a few short bullet points (the text is your last answer, below):\n\nThe good answer.\nTwo lines.');
    assert.equal(await page.locator('#convs .conv.active .conv-title').textContent(), 'Plain', 'an open chat keeps its title');
    assert.equal(await page.isVisible('#helperTip'), false);
  } finally { await context.close(); }
});

test('nothing to use: the tip, replaced and shown for 6 s on the page clock; nothing is sent', async () => {
  const { context, page, asked } = await open({ clock: true });
  try {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await helper(page, 'Make shorter');
    assert.equal(await page.textContent('#helperTip'), 'Type or paste some text in the box first, then click Make shorter.');
    assert.equal(await page.isVisible('#helperTip'), true);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
    await page.clock.runFor(4000);
    // a new tip replaces the old one and starts the 6 s again
    await helper(page, 'Summarize');
    assert.equal(await page.textContent('#helperTip'),
      'Type or paste some text in the box first, then click Summarize. Or add a file with the paperclip.');
    await page.clock.runFor(5900);
    assert.equal(await page.isVisible('#helperTip'), true);
    await page.clock.runFor(200);
    assert.equal(await page.isVisible('#helperTip'), false);

    await page.selectOption('#helpers select', 'Tagalog');
    assert.equal(await page.textContent('#helperTip'), 'Type or paste some text in the box first, then click Translate to Tagalog.');
    assert.deepEqual(asked, []);
    assert.equal(await page.evaluate(() => window.__page.state().chats.length), 0);
  } finally { await context.close(); }
});

test('while an answer streams, helpers change nothing but the list reset', async () => {
  const slow = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '150' } });
  const { context, page } = await openPage(browser, slow.url);
  const asked = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) asked.push(r.url()); });
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'Tell me a story');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'busy' });
    await page.fill('#input', 'keep this');
    await helper(page, 'Fix grammar');
    await page.selectOption('#helpers select', 'French');
    assert.equal(await page.inputValue('#helpers select'), '');
    assert.equal(await page.inputValue('#input'), 'keep this');
    assert.equal(await page.evaluate(() => window.__page.state().current.messages.length), 2);
    await page.fill('#input', '');
    await helper(page, 'Bullet points');
    assert.equal(await page.isVisible('#helperTip'), false);
    assert.equal(asked.length, 1);
  } finally { await context.close(); await slow.stop(); }
});
