// Answer control: Edit, Regenerate, Continue, Copy, versions in storage and backups, and
// "Fix the quotes", against the development engine (which logs every request it gets).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, status, STORE } from './lib/harness.mjs';

// A question as typed, without the reference material sent ahead of it.
const bare = c => c.replace(/^<<<REFERENCE>>>\n[\s\S]*?\n<<<END REFERENCE>>>\n\n/, '');
let site, browser, tmp;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-versions-'));
});
after(async () => { await browser?.close(); fs.rmSync(tmp, { recursive: true, force: true }); });

let logs = 0;
// An engine whose received chat requests a test can read back.
async function engine(env = {}) {
  const log = path.join(tmp, `requests-${++logs}.jsonl`);
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_REQUEST_LOG: log, ...env } });
  eng.requests = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map(l => JSON.parse(l)) : []);
  return eng;
}

const ready = page => until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
const idle = page => until(async () => !(await page.evaluate(() => window.__page.state().busy)), { message: 'answer finished' });
async function ask(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await idle(page);
}
// The thread as shown: role and content of each message.
const thread = page => page.evaluate(() => window.__page.state().current.messages.map(m => [m.role, m.content]));
const counters = page => page.locator('.vcount').allTextContents();
const row = (page, n) => page.locator('#msgs > .msg').nth(n);

// Whether keyboard focus is on a button of the tools under answer row n.
const focusedIn = (page, n) => row(page, n).evaluate(r => !!document.activeElement && !!document.activeElement.closest('.tools') && r.contains(document.activeElement));

const seed = (page, chats) => page.evaluate(([chats, store]) => new Promise((res, rej) => {
  const r = indexedDB.open(store + '.db');
  r.onerror = () => rej(r.error);
  r.onsuccess = () => {
    const t = r.result.transaction('chats', 'readwrite');
    for (const c of chats) t.objectStore('chats').put(c);
    t.oncomplete = () => { r.result.close(); res(); };
    t.onerror = () => rej(t.error);
  };
}), [chats, STORE]);
const stored = page => page.evaluate(store => new Promise(res => {
  const r = indexedDB.open(store + '.db');
  r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), STORE);

test('editing a question in the middle: later turns go, the new answer streams, the old thread stays a version away', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    for (const q of ['First question', 'Second question', 'Third question']) await ask(page, q);
    const before = await thread(page);

    // Escape leaves the editor and changes nothing.
    await row(page, 2).hover();
    await row(page, 2).getByRole('button', { name: 'Edit' }).click();
    await until(() => page.evaluate(() => document.activeElement.matches('.editq textarea')), { message: 'the editor has the focus' });
    await page.keyboard.type(' never sent');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('.editq').count(), 0);
    assert.deepEqual(await thread(page), before);

    await row(page, 2).getByRole('button', { name: 'Edit' }).click();
    const box = page.locator('.editq textarea');
    assert.equal(await box.inputValue(), 'Second question');
    await box.fill('Second question, asked better');
    await page.locator('.editq').getByRole('button', { name: 'Send' }).click();
    await idle(page);

    const now = await thread(page);
    assert.equal(now.length, 4, 'the third turn is hidden');
    assert.deepEqual(now.slice(0, 2), before.slice(0, 2));
    assert.deepEqual(now[2], ['user', 'Second question, asked better']);
    assert.match(now[3][1], /^You asked: Second question, asked better\n/);
    const sent = eng.requests().at(-1).messages.slice(1).map(m => bare(m.content));
    assert.deepEqual(sent, [before[0][1], before[1][1], 'Second question, asked better'], 'history up to the edited question only');
    assert.deepEqual(await counters(page), ['2 / 2']);

    await row(page, 2).getByRole('button', { name: 'Previous version' }).click();
    assert.deepEqual(await thread(page), before, 'the old question brings its whole thread back');
    assert.deepEqual(await counters(page), ['1 / 2']);
    await row(page, 2).getByRole('button', { name: 'Next version' }).click();
    assert.deepEqual(await thread(page), now);
  } finally { await context.close(); await eng.stop(); }
});

test('regenerate twice, step through three versions across a reload; the same thinking setting; export writes the shown one', async () => {
  const eng = await engine({ DEV_ENGINE_COUNT_ANSWERS: '1' });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    // the same verses every time: grounding ranks by the word index and topics once they are in
    await page.evaluate(() => window.__bible.groundReady());
    await until(() => page.evaluate(() => window.__bible.indexed()), { timeout: 30000, message: 'word index' });
    await page.check('#think');
    await ask(page, 'Tell me about Ruth');
    await page.uncheck('#think');
    const answers = [(await thread(page))[1][1]];
    for (let k = 0; k < 2; k++) {
      await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
      await idle(page);
      answers.push((await thread(page))[1][1]);
    }
    const reqs = eng.requests();
    assert.equal(reqs.length, 3);
    for (const r of reqs.slice(1)) {
      assert.deepEqual(r.chat_template_kwargs, { enable_thinking: true }, 'asked as the first answer was');
      assert.deepEqual(r.messages.slice(1), reqs[0].messages.slice(1));
    }
    assert.deepEqual(await counters(page), ['3 / 3']);

    await row(page, 1).getByRole('button', { name: 'Previous version' }).click();
    assert.deepEqual(await counters(page), ['2 / 3']);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await page.locator('#convs .conv').first().click();
    assert.deepEqual(await counters(page), ['2 / 3']);
    assert.equal((await thread(page))[1][1], answers[1]);
    await row(page, 1).getByRole('button', { name: 'Previous version' }).click();
    assert.equal((await thread(page))[1][1], answers[0]);
    assert.equal(await row(page, 1).getByRole('button', { name: 'Previous version' }).isDisabled(), true);
    for (const k of [1, 2]) {
      await row(page, 1).getByRole('button', { name: 'Next version' }).click();
      assert.deepEqual(await counters(page), [`${k + 1} / 3`]);
      assert.equal((await thread(page))[1][1], answers[k]);
      const arrows = await Promise.all(['Previous version', 'Next version'].map(n => row(page, 1).getByRole('button', { name: n }).isDisabled()));
      assert.deepEqual(arrows, [false, k === 2], `arrows at ${k + 1} / 3: only the newest has no next`);
    }

    await page.locator('#convs .conv').first().hover();
    const [dl] = await Promise.all([page.waitForEvent('download'), page.locator('#convs .conv [data-act="export"]').first().click()]);
    const md = fs.readFileSync(await dl.path(), 'utf8');
    assert.deepEqual(answers.map(a => md.includes(a)), [false, false, true]);
  } finally { await context.close(); await eng.stop(); }
});

test('Continue after the length limit: the request ends with the text so far, and one joined answer results', async () => {
  const eng = await engine({ DEV_ENGINE_MAX_TOKENS: '12' });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Tell me a long story');
    const cut = (await thread(page))[1][1];
    const ai = row(page, 1);
    assert.match(await ai.locator('.vnote').textContent(), /reached the length limit.*Click Continue/);
    await ai.getByRole('button', { name: 'Continue' }).click();
    await idle(page);

    const last = eng.requests().at(-1);
    assert.deepEqual(last.messages.at(-1), { role: 'assistant', content: cut });
    assert.equal(bare(last.messages.at(-2).content), 'Tell me a long story');
    const joined = await thread(page);
    assert.equal(joined.length, 2, 'no new message');
    assert.ok(joined[1][1].startsWith(cut) && joined[1][1].length > cut.length);
    // The engine went on where it stopped: the joined text is the answer it would have given whole.
    assert.equal(joined[1][1].split('You asked:').length, 2);
    assert.deepEqual(await counters(page), [], 'continuing makes no version');
    assert.equal(await focusedIn(page, 1), true, 'focus on the answer\'s tools');
  } finally { await context.close(); await eng.stop(); }
});

test('Copy puts the exact Markdown of an answer (no thinking) and the text of a question on the clipboard', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url, { context: { permissions: ['clipboard-read', 'clipboard-write'] } });
  try {
    await ready(page);
    await page.check('#think');
    await ask(page, 'A table, please\nwith two lines');
    const [[, q], [, a]] = await thread(page);
    await row(page, 1).locator('.tools').getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), a);
    assert.match(a, /\*\*development engine\*\*/);
    await row(page, 0).hover();
    await row(page, 0).getByRole('button', { name: 'Copy' }).click();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), q);
    assert.equal(await row(page, 0).locator('[data-act="copy"]').getAttribute('aria-label'), 'Copied', 'said to screen readers too');
  } finally { await context.close(); await eng.stop(); }
});

test('a failed retry shows the earlier version and says why; nothing of it is saved; a failed edit keeps its text', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Hello there');
    const before = await thread(page);
    const savedBefore = await stored(page);
    await page.route('**/v1/chat/completions', r => r.fulfill({ status: 500, contentType: 'application/json', body: '{"error":{"code":500,"message":"boom","type":"server_error"}}' }));

    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    await idle(page);
    assert.deepEqual(await thread(page), before);
    assert.deepEqual(await counters(page), []);
    assert.equal(await row(page, 1).locator('.vfail').textContent(), '⚠️ The AI engine answered with an error (500). boom');
    assert.deepEqual((await stored(page)).map(c => c.messages), savedBefore.map(c => c.messages));

    await row(page, 0).hover();
    await row(page, 0).getByRole('button', { name: 'Edit' }).click();
    await page.locator('.editq textarea').fill('Hello again');
    await page.locator('.editq textarea').press('Enter');
    await idle(page);
    assert.deepEqual(await thread(page), before);
    assert.equal(await page.locator('.editq textarea').inputValue(), 'Hello again', 'the edited text is not lost');
    assert.match(await page.locator('.editq .vfail').textContent(), /answered with an error \(500\)/);
    assert.deepEqual((await stored(page)).map(c => c.messages), savedBefore.map(c => c.messages));
  } finally { await context.close(); await eng.stop(); }
});

test('Stop during a retry: before any text the old version comes back; with text the new version stays and can go on', async () => {
  const eng = await engine({ DEV_ENGINE_STREAM_MS: '150' });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Hi');
    const before = await thread(page);
    // An engine that has not answered yet.
    await page.route('**/v1/chat/completions', () => {});
    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'asking' });
    await page.click('#send');
    await idle(page);
    await page.unroute('**/v1/chat/completions');
    assert.deepEqual(await thread(page), before);
    assert.deepEqual(await counters(page), []);

    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    // text, not only the white space an answer may open with (a stop then keeps nothing)
    await until(async () => (await thread(page))[1][1].trim().length > 0, { message: 'some text' });
    await page.click('#send');
    await idle(page);
    assert.deepEqual(await counters(page), ['2 / 2']);
    assert.notEqual((await thread(page))[1][1], before[1][1]);
    assert.equal(await row(page, 1).getByRole('button', { name: 'Continue' }).count(), 1);
    assert.equal(await row(page, 1).locator('.vnote').count(), 0, 'a stopped answer did not hit the limit');
  } finally { await context.close(); await eng.stop(); }
});

const oldChat = {
  id: 'old1', title: 'From before', docIds: [], docInfo: {}, created: 1000, updated: 2000,
  messages: [{ role: 'user', content: 'Old question' }, { role: 'assistant', content: 'Old **answer**', reasoning: '', sources: ['John 3:16'], stats: '9.0 tokens/sec · 1.0s' }],
};

test('records and backups without versions open and restore unchanged; a backup with versions restores with them; bad versions are refused', async () => {
  const eng = await engine();
  try {
    // A chat saved before versions existed.
    let { context, page } = await openPage(browser, eng.url);
    await seed(page, [oldChat]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await page.locator('#convs .conv').first().click();
    assert.deepEqual(await thread(page), [['user', 'Old question'], ['assistant', 'Old **answer**']]);
    assert.deepEqual(await counters(page), []);
    assert.equal(await row(page, 1).locator('.stats').textContent(), oldChat.messages[1].stats);
    assert.deepEqual(await stored(page), [oldChat], 'opening it writes nothing');
    await context.close();

    // A backup in the format of before: restored as it was.
    const oldFile = path.join(tmp, 'old-backup.json');
    fs.writeFileSync(oldFile, JSON.stringify({ app: 'x', format: 1, saved: '2025-01-01T00:00:00.000Z', chats: [oldChat], docs: [] }));
    ({ context, page } = await openPage(browser, eng.url));
    await page.setInputFiles('#restoreFile', oldFile);
    await until(async () => (await stored(page)).length === 1, { message: 'restored' });
    assert.deepEqual(await stored(page), [oldChat]);
    await context.close();

    // Versions made here go into the backup and come back from it.
    ({ context, page } = await openPage(browser, eng.url));
    await ready(page);
    await ask(page, 'Versioned');
    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    await idle(page);
    await row(page, 1).getByRole('button', { name: 'Previous version' }).click();
    const made = await thread(page);
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#backupBtn')]);
    const newFile = path.join(tmp, 'new-backup.json');
    fs.copyFileSync(await dl.path(), newFile);
    await context.close();
    const back = JSON.parse(fs.readFileSync(newFile, 'utf8'));
    assert.equal(back.chats[0].messages.length, 2, 'the shown thread is what an older page reads');
    assert.equal(back.chats[0].messages[1].versions.length, 1);

    ({ context, page } = await openPage(browser, eng.url));
    await page.setInputFiles('#restoreFile', newFile);
    await until(async () => (await page.locator('#convs .conv').count()) === 1, { message: 'restored' });
    await page.locator('#convs .conv').first().click();
    assert.deepEqual(await thread(page), made);
    assert.deepEqual(await counters(page), ['1 / 2']);
    await row(page, 1).getByRole('button', { name: 'Next version' }).click();
    assert.match((await thread(page))[1][1], /^You asked: Versioned/);

    // Versions that would break drawing the chat refuse the whole file.
    const bad = [
      ['a version of another role', { role: 'user', content: 'x' }, undefined],
      ['a version without text', { role: 'assistant' }, undefined],
      ['a thread that is not a list', { role: 'assistant', content: 'x', after: 'no' }, undefined],
      ['a place beyond the versions', { role: 'assistant', content: 'x' }, 5],
      ['a bad message in a version\'s thread', { role: 'assistant', content: 'x', after: [{ role: 'user', content: 'ok' }, { role: 'user', content: 5 }] }, undefined],
    ];
    for (const [name, version, shown] of bad) {
      const c = JSON.parse(JSON.stringify(oldChat));
      c.id = 'bad-' + name;
      c.messages[1].versions = [version];
      if (shown !== undefined) c.messages[1].shown = shown;
      const f = path.join(tmp, 'bad.json');
      fs.writeFileSync(f, JSON.stringify({ chats: [c] }));
      const dialog = page.waitForEvent('dialog');
      await page.setInputFiles('#restoreFile', f);
      assert.match((await dialog).message(), /isn't a chat backup/, name);
    }
    assert.equal((await stored(page)).length, 1, 'nothing of the bad files was written');

    // The newest version shown: its place equals the number of other versions.
    const newest = JSON.parse(JSON.stringify(oldChat));
    newest.id = 'newest';
    newest.messages[1].versions = [{ role: 'assistant', content: 'An older answer', after: [] }];
    newest.messages[1].shown = 1;
    const nf = path.join(tmp, 'newest.json');
    fs.writeFileSync(nf, JSON.stringify({ chats: [newest] }));
    const told = page.waitForEvent('dialog');
    await page.setInputFiles('#restoreFile', nf);
    assert.equal((await told).message(), 'Restored 1 chat.');
    assert.equal((await stored(page)).find(c => c.id === 'newest').messages[1].shown, 1);
    await context.close();
  } finally { await eng.stop(); }
});

test('the actions: on hover or keyboard focus on a desktop, always and compact on a phone', async () => {
  const eng = await engine();
  try {
    for (const [label, opts] of [['desktop', {}], ['phone', { viewport: { width: 390, height: 800 }, hasTouch: true, isMobile: true }]]) {
      const { context, page } = await openPage(browser, eng.url, { context: opts });
      await ready(page);
      await page.fill('#input', 'Hi');
      await page.click('#send');  // Enter is a new line on a touch screen
      await idle(page);
      const edit = row(page, 0).getByRole('button', { name: 'Edit' });
      const shown = () => edit.evaluate(b => getComputedStyle(b).opacity);
      await page.mouse.move(1, 1);
      if (label === 'desktop') {
        // the row may have been under the pointer: it fades out
        await until(async () => (await shown()) === '0', { message: 'hidden until hovered' });
        await edit.focus();
        await until(async () => (await shown()) === '1', { message: 'shown on keyboard focus' });
      } else {
        assert.equal(await shown(), '1');
        const regen = row(page, 1).getByRole('button', { name: 'Regenerate' });
        const box = await regen.boundingBox();
        assert.ok(box.width < 60 && box.height >= 34, 'compact icon button, big enough to touch');
        // A click, not a tap: on a loaded machine the browser can take a slow tap for a long press.
        await regen.click();
        await until(async () => (await counters(page)).join() === '2 / 2',
          { message: "the new version's counter" });
        await idle(page);
      }
      await context.close();
    }
  } finally { await eng.stop(); }
});

// The exact King James text of John 3:16.
const JOHN_3_16 = 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';

test('"Fix the quotes" asks again with the exact text of each flagged verse and names references that do not exist', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const chat = (id, answer) => ({
      id, title: id, docIds: [], docInfo: {}, created: 1, updated: id === 'mis' ? 3 : 2,
      messages: [{ role: 'user', content: 'What does the Bible say about love?' }, { role: 'assistant', content: answer, reasoning: '', sources: [] }],
    });
    await seed(page, [
      chat('mis', 'John 3:16 says, "For God so loved the world that he gave his one and only Son." And "The Lord is good to all" (Phillipians 3:1). At 10:30 we pray.'),
      chat('fine', 'John 3:16 says, "For God so loved the world, that he gave his only begotten Son."'),
    ]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);

    await page.locator('#convs .conv', { hasText: 'fine' }).click();
    await until(() => page.locator('.qmark').count(), { message: 'quote marks' });
    assert.equal(await page.getByRole('button', { name: 'Fix the quotes' }).count(), 0, 'nothing to fix');

    await page.locator('#convs .conv', { hasText: 'mis' }).click();
    const fix = page.getByRole('button', { name: 'Fix the quotes' });
    await until(() => fix.count(), { message: 'the button' });
    await fix.click();
    await idle(page);

    // The note goes with the question it answers again, at the end of its material.
    const sys = eng.requests().at(-1).messages.at(-1).content;
    assert.ok(sys.includes(`John 3:16 (King James Version): "${JOHN_3_16}"`), sys.slice(-600));
    assert.match(sys, /do not exist in the King James Bible, so do not cite them: Phillipians 3:1\.\n<<<END REFERENCE>>>\n\n[^\n]+$/);
    assert.ok(!sys.includes('At 10:30'));
    assert.deepEqual(await counters(page), ['2 / 2'], 'the new answer is a new version');
    assert.equal(await page.evaluate(() => window.Sunmere.regenerate({ role: 'assistant', content: 'not in the chat' })), false);
  } finally { await context.close(); await eng.stop(); }
});

test('an answer that ends is drawn at once, while its save is still being written', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url, {
    // the database finishes a write only when the test says so
    init: () => {
      const tx = IDBDatabase.prototype.transaction;
      window.__held = [];
      IDBDatabase.prototype.transaction = function (...args) {
        const t = tx.apply(this, args);
        if (!window.__hold) return t;
        let done = null;
        t.addEventListener('complete', (e) => { e.stopImmediatePropagation(); window.__held.push(() => done && done(e)); });
        Object.defineProperty(t, 'oncomplete', { set(f) { done = f; }, get() { return done; } });
        return t;
      };
    },
  });
  try {
    await ready(page);
    await page.evaluate(() => { window.__hold = true; });
    await ask(page, 'Hi');
    assert.ok(await page.evaluate(() => window.__held.length) > 0, 'the save is held');
    assert.equal(await row(page, 1).getByRole('button', { name: 'Regenerate' }).count(), 1, 'the finished answer with its tools');
    await page.evaluate(() => { window.__hold = false; for (const f of window.__held) f(); });
  } finally { await context.close(); await eng.stop(); }
});

const cutAnswer = content => ({ role: 'assistant', content, reasoning: '', sources: [], finish: 'length' });

test('in a longer chat only the last answer offers Continue, and stops offering it once a question follows', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    await seed(page, [{ id: 'm1', title: 'Two turns', docIds: [], docInfo: {}, created: 1, updated: 1,
      messages: [{ role: 'user', content: 'One' }, cutAnswer('First cut'), { role: 'user', content: 'Two' }, cutAnswer('Second cut')] }]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    const offers = () => Promise.all([1, 3].map(async n => [
      await row(page, n).getByRole('button', { name: 'Continue' }).count(),
      /Click Continue/.test(await row(page, n).locator('.vnote').textContent()),
    ]));
    assert.deepEqual(await offers(), [[0, false], [1, true]]);
    await ask(page, 'Three');
    assert.deepEqual(await offers(), [[0, false], [0, false]], 'the answer that was last is drawn again');
  } finally { await context.close(); await eng.stop(); }
});

test('an answer that ended without any text offers Regenerate', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    // Left by a reload while the answer had not begun.
    await seed(page, [{ id: 'e1', title: 'Empty', docIds: [], docInfo: {}, created: 1, updated: 1,
      messages: [{ role: 'user', content: 'Lost answer' }, { role: 'assistant', content: '', reasoning: '', sources: [] }] }]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    await idle(page);
    assert.match((await thread(page))[1][1], /Lost answer/);

    // Stopped before any text came.
    await page.route('**/v1/chat/completions', () => {});
    await page.fill('#input', 'Stopped at once');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'asking' });
    await page.click('#send');
    await idle(page);
    await page.unroute('**/v1/chat/completions');
    assert.equal((await thread(page))[3][1], '');
    assert.equal(await row(page, 3).getByRole('button', { name: 'Regenerate' }).count(), 1);
  } finally { await context.close(); await eng.stop(); }
});

test('when Regenerate or an edited question ends, focus is on the new answer\'s tools', async () => {
  const eng = await engine();
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Hello');
    await row(page, 1).getByRole('button', { name: 'Regenerate' }).click();
    await idle(page);
    assert.deepEqual(await counters(page), ['2 / 2']);
    assert.equal(await focusedIn(page, 1), true, 'after Regenerate');
    await row(page, 0).hover();
    await row(page, 0).getByRole('button', { name: 'Edit' }).click();
    await page.locator('.editq textarea').fill('Hello again');
    await page.locator('.editq textarea').press('Enter');
    await idle(page);
    assert.match((await thread(page))[1][1], /Hello again/);
    assert.equal(await focusedIn(page, 1), true, 'after an edit');
  } finally { await context.close(); await eng.stop(); }
});
