// The chat list: search with snippets and marks, and the row actions rename, export and delete.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
let site, browser, eng;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '100' } });
});
after(async () => { await browser?.close(); await eng?.stop(); });

const chat = (id, title, messages, updated, files = {}) => ({
  id, title, messages, updated, created: updated, docIds: Object.keys(files),
  docInfo: Object.fromEntries(Object.entries(files).map(([k, name]) => [k, { name, chars: 10 }])),
});
const doc = (id, chatId, name) => ({ id, chatId, name, size: 10, chars: 10, added: 1, text: 'some text' });
const u = content => ({ role: 'user', content });
const a = content => ({ role: 'assistant', content, reasoning: 'hidden thoughts', sources: ['x.pdf'], stats: '9.9 tokens/sec · 1.0s' });

// Writes the records into the page's database and reloads, so the page loads them as saved chats.
async function seed(page, chats, docs = []) {
  await page.evaluate(async ([cs, ds]) => {
    for (const d of ds) await window.__page.dbPut('docs', d);
    for (const c of cs) await window.__page.dbPut('chats', c);
  }, [chats, docs]);
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
}
const stored = (page, store) => page.evaluate(s => new Promise(res => {
  const r = indexedDB.open('zaruzavuz.izera.db');
  r.onsuccess = () => { const g = r.result.transaction(s).objectStore(s).getAllKeys(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), store);
const titles = page => page.locator('#convs .conv-title').allTextContents();
const row = (page, title) => page.locator('#convs .conv', { has: page.locator('.conv-title', { hasText: title }) });

test('search: every term anywhere, snippets with marks from the messages, escaped queries', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await seed(page, [
      chat('c1', 'Evening routine', [u('How should I store it?'), a('Keep the lamp away from drafts and use clean kerosene oil for a steady flame all night long.')], 5000),
      chat('c2', 'Oil prices', [u('What moves crude markets?'), a('Supply and demand.')], 4000),
      chat('c3', 'Notes', [u('nothing here'), a('Indeed.')], 3000, { d1: 'lamp-oil inventory.txt' }),
      chat('c4', 'Markup', [u('What is <b>bold</b> in HTML?'), a('A tag.')], 2000),
    ]);
    await page.fill('#search', 'Lamp  OIL ');
    assert.deepEqual(await titles(page), ['Evening routine', 'Notes']);
    assert.equal(await row(page, 'Evening routine').locator('.snip').innerHTML(),
      '…? Keep the <mark>lamp</mark> away from drafts and use clean kerosene <mark>oil</mark> for a…');
    // found by a file name only: listed, with the paperclip mark and no snippet line
    assert.equal(await row(page, 'Notes').locator('.snip').count(), 0);
    assert.equal(await row(page, 'Notes').locator('.has-files').getAttribute('title'), 'Has files');

    await page.fill('#search', 'kerosene');
    assert.deepEqual(await titles(page), ['Evening routine'], 'a word only inside an answer');
    await page.fill('#search', 'prices');
    assert.deepEqual(await titles(page), ['Oil prices'], 'a word only in the title');
    assert.equal(await row(page, 'Oil prices').locator('.snip').count(), 0);

    await page.fill('#search', '<b>');
    assert.deepEqual(await titles(page), ['Markup']);
    const snip = row(page, 'Markup').locator('.snip');
    assert.equal(await snip.innerHTML(), 'What is <mark>&lt;b&gt;</mark>bold&lt;/b&gt; in HTML? A tag.…');
    assert.equal(await snip.locator('b').count(), 0, 'the query is text, never markup');

    await page.fill('#search', 'lamp zebra');
    assert.equal(await page.textContent('#convs'), 'No chats match your search.');
    // a chat that changes is searched as it is now, not as it was first read
    await page.evaluate(() => {
      const c = window.__page.state().chats.find((x) => x.id === 'c3');
      c.messages[1].content = 'A zebra lamp.';
    });
    await page.fill('#search', 'lamp zebra ');
    assert.deepEqual(await titles(page), ['Notes']);
    await page.fill('#search', '');
    assert.deepEqual(await titles(page), ['Evening routine', 'Oil prices', 'Notes', 'Markup']);
  } finally { await context.close(); }
});

test('rename: cancel and blank keep the title, long titles are cut to 80, the new title is saved', async () => {
  const answers = [null, '   ', 'x'.repeat(100), '  Trip plans  '];
  const shown = [];
  const { context, page, dialogs } = await openPage(browser, eng.url, {
    dialog: async d => {
      if (d.type() !== 'prompt') return false;
      shown.push(d.defaultValue());
      const v = answers.shift();
      if (v == null) await d.dismiss(); else await d.accept(v);
      return true;
    },
  });
  try {
    await seed(page, [chat('c1', 'Open one', [u('hi'), a('hello')], 5000), chat('c2', 'Old title', [u('q'), a('r')], 4000)]);
    const other = row(page, 'Old title');
    // the actions show on the open chat's row, and on another row only under the pointer
    assert.equal(await row(page, 'Open one').locator('.act[data-act="rename"]').isVisible(), true);
    assert.equal(await other.locator('.act').first().isVisible(), false);
    await other.hover();
    assert.deepEqual(await other.locator('.act').evaluateAll(bs => bs.map(b => b.title)), ['Rename', 'Save this chat as a file', 'Print chat', 'Delete']);

    const rename = async () => {
      await page.locator('#convs .conv').nth(1).hover();
      await page.locator('#convs .conv').nth(1).locator('.act[data-act="rename"]').click();
    };
    await rename();
    assert.equal(dialogs.at(-1), 'Rename chat');
    assert.equal((await titles(page))[1], 'Old title', 'cancel');
    await rename();
    assert.equal((await titles(page))[1], 'Old title', 'blank');
    await rename();
    assert.equal((await titles(page))[1], 'x'.repeat(80));
    await rename();
    assert.equal((await titles(page))[1], 'Trip plans');
    assert.deepEqual(shown, ['Old title', 'Old title', 'Old title', 'x'.repeat(80)], 'the prompt offers the current title');
    assert.equal(await page.locator('.msg.user .bubble').first().textContent(), 'hi', 'the action did not open the chat');

    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.ok((await titles(page)).includes('Trip plans'), 'saved');
  } finally { await context.close(); }
});

test('export: Markdown file named from the title, with files, both sides and no reasoning', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await seed(page, [
      chat('c1', 'Q3: plan/notes', [u('What is the plan?'), a('**Grow** sales.'), u('Thanks')], 5000, { d1: 'report.pdf', d2: 'budget.xlsx' }),
      chat('c2', '', [u('untitled')], 4000),
    ]);
    const save = async i => {
      const [dl] = await Promise.all([page.waitForEvent('download'),
        page.locator('#convs .conv').nth(i).hover().then(() => page.locator('#convs .conv').nth(i).locator('.act[data-act="export"]').click())]);
      return { name: dl.suggestedFilename(), text: fs.readFileSync(await dl.path(), 'utf8') };
    };
    const one = await save(0);
    assert.equal(one.name, 'Q3  plan notes.md');
    const lines = one.text.split('\n');
    assert.deepEqual(lines.slice(0, 2), ['# Q3: plan/notes', '']);
    assert.match(lines[2], new RegExp('^\\*' + NAME + ' · saved .*\\d.*\\*$'));
    assert.deepEqual(lines.slice(3), ['', 'Files: report.pdf, budget.xlsx', '',
      '## You', '', 'What is the plan?', '', '## ' + NAME, '', '**Grow** sales.', '', '## You', '', 'Thanks', '', '']);
    assert.ok(!/hidden thoughts|tokens\/sec|x\.pdf/.test(one.text));

    const two = await save(1);
    assert.equal(two.name, 'chat.md');
    assert.match(two.text, /^# Chat\n\n\*.*\*\n\n## You\n\nuntitled\n\n$/);
  } finally { await context.close(); }
});

test('delete: confirmation wording, files and chat gone from the database, open chat handling', async () => {
  let decline = true;
  const { context, page, dialogs } = await openPage(browser, eng.url, {
    dialog: async d => {
      if (d.type() !== 'confirm' || !decline) return false;
      decline = false;
      await d.dismiss();
      return true;
    },
  });
  const del = async title => {
    await row(page, title).hover();
    await row(page, title).locator('.act[data-act="delete"]').click();
  };
  try {
    await seed(page, [
      chat('c1', 'Budget', [u('hi'), a('hello')], 5000, { d1: 'a.txt', d2: 'b.txt' }),
      chat('c2', 'Keep me', [u('stay')], 4000, { d3: 'c.txt' }),
      chat('c3', '', [u('nameless')], 3000),
    ], [doc('d1', 'c1', 'a.txt'), doc('d2', 'c1', 'b.txt'), doc('d3', 'c2', 'c.txt')]);

    await del('Budget');
    assert.equal(dialogs.at(-1), 'Delete "Budget" and its files? This can\'t be undone.');
    assert.deepEqual(await titles(page), ['Budget', 'Keep me', 'New chat'], 'declined: nothing changes');

    await del('New chat');
    assert.equal(dialogs.at(-1), "Delete this chat? This can't be undone.");
    // The row goes once the database has deleted the chat.
    await until(async () => (await titles(page)).length === 2, { message: 'the row gone' });
    assert.deepEqual(await titles(page), ['Budget', 'Keep me']);
    assert.equal(await page.locator('.msg.user .bubble').first().textContent(), 'hi', 'another chat deleted: the open one stays');

    await del('Budget');
    await until(async () => (await titles(page)).length === 1, { message: 'the open chat\'s row gone' });
    assert.equal(await page.locator('.empty h1').textContent(), 'How can I help?', 'the open chat deleted: the empty view');
    assert.equal(await page.evaluate(() => window.__page.state().current), null);
    assert.deepEqual(await titles(page), ['Keep me']);

    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await stored(page, 'chats'), ['c2']);
    assert.deepEqual(await stored(page, 'docs'), ['d3']);
  } finally { await context.close(); }
});

test('deleting the chat whose answer streams stops the answer, and the chat does not come back', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'Tell me a long story');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().current.messages[1].content.length > 0), { message: 'streaming' });
    await page.evaluate(() => { window.__ai = window.__page.state().current.messages[1]; });
    await page.locator('#convs .conv.active .act[data-act="delete"]').click();
    await until(async () => !(await page.evaluate(() => window.__page.state().busy)), { message: 'answer stopped' });
    // Stopped, not finished: a finished answer has its speed figure.
    assert.deepEqual(await page.evaluate(() => [window.__ai.stats, window.__ai.content.includes('⚠️')]), [undefined, false]);
    assert.deepEqual(await titles(page), []);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await stored(page, 'chats'), []);
    assert.equal(await page.textContent('#convs'), 'Your chats are saved here, on this device.');
  } finally { await context.close(); }
});

test('a delete the browser refuses says so and keeps the chat; markup in a title is shown as text', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    const odd = '<img src=x onerror="window.__ran=1">Plans';
    await seed(page, [chat('c1', odd, [u('hi')], 5000, { d1: 'a.txt' }), chat('c2', 'Other', [u('yo')], 4000)], [doc('d1', 'c1', 'a.txt')]);
    assert.deepEqual(await titles(page), [odd, 'Other']);
    assert.equal(await page.locator('#convs img').count(), 0);

    await page.evaluate(() => {
      window.__realDelete = IDBObjectStore.prototype.delete;
      IDBObjectStore.prototype.delete = () => { throw new DOMException('full', 'QuotaExceededError'); };
    });
    await row(page, 'Plans').hover();
    await row(page, 'Plans').locator('.act[data-act="delete"]').click();
    await until(() => dialogs.length === 2, { message: 'the failure alert' });
    assert.equal(dialogs[1], 'Your browser could not delete this chat (QuotaExceededError). It is still in your list.');
    assert.deepEqual(await titles(page), [odd, 'Other']);
    assert.equal(await page.evaluate(() => window.__page.state().current.id), 'c1', 'still open');
    await page.evaluate(() => { IDBObjectStore.prototype.delete = window.__realDelete; });
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await stored(page, 'chats'), ['c1', 'c2']);
    assert.deepEqual(await stored(page, 'docs'), ['d1'], 'its file is kept with it');
    assert.equal(await page.evaluate(() => window.__ran), undefined);
  } finally { await context.close(); }
});

// Holds the database's answer until the test calls window.__dbRelease() (with sessionStorage hold=1).
const holdDb = () => {
  const open = indexedDB.open.bind(indexedDB);
  indexedDB.open = (...args) => {
    const req = open(...args);
    if (!window.__dbHeld) return req;
    const fake = { result: null, error: null };
    req.onupgradeneeded = () => { fake.result = req.result; if (fake.onupgradeneeded) fake.onupgradeneeded(); };
    req.onsuccess = () => { fake.result = req.result; window.__dbRelease = () => fake.onsuccess && fake.onsuccess(); };
    req.onerror = () => { fake.error = req.error; if (fake.onerror) fake.onerror(); };
    return fake;
  };
  window.__dbHeld = sessionStorage.getItem('hold') === '1';
};

test('the next start draws the kept list before the chats are read; a row clicked then opens once they are', async () => {
  const { context, page } = await openPage(browser, eng.url, {
    // the database answers only when the test says so
    init: holdDb,
  });
  try {
    await seed(page, [chat('c1', 'Older <b>', [u('q1'), a('first answer')], 1), chat('c2', 'Newer', [u('q2'), a('second answer')], 2, { f: 'x.txt' })]);
    assert.deepEqual(await titles(page), ['Newer', 'Older <b>']);
    await page.evaluate(() => sessionStorage.setItem('hold', '1'));
    await page.reload();
    await until(async () => (await titles(page)).length === 2, { message: 'the kept list' });
    assert.deepEqual(await titles(page), ['Newer', 'Older <b>'], 'drawn, escaped, before the database answered');
    assert.equal(await page.locator('#convs .conv').first().locator('.has-files').count(), 1);
    assert.equal(await page.evaluate(() => window.__page.state().chats.length), 0, 'the chats are not read yet');
    await row(page, 'Older').locator('.conv-open').click();
    assert.equal(await page.evaluate(() => window.__page.state().current), null);
    await page.evaluate(() => window.__dbRelease());
    await until(() => page.evaluate(() => window.__page.state().current?.id === 'c1'), { message: 'the clicked chat opens' });
    assert.match(await page.locator('#msgs').innerText(), /first answer/);
  } finally { await context.close(); }
});

test('a long list: the first hundred kept rows are drawn at once, every chat once they are read', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: holdDb });
  try {
    await seed(page, Array.from({ length: 130 }, (_, i) => chat('k' + i, 'Chat ' + i, [u('q'), a('a')], i)));
    assert.equal((await titles(page)).length, 130);
    await page.evaluate(() => sessionStorage.setItem('hold', '1'));
    await page.reload();
    await until(async () => (await titles(page)).length > 0, { message: 'the kept list' });
    const kept = await titles(page);
    assert.equal(kept.length, 100);
    assert.deepEqual(kept.slice(0, 2), ['Chat 129', 'Chat 128'], 'newest first, as the list');
    await page.evaluate(() => window.__dbRelease());
    await until(async () => (await titles(page)).length === 130, { message: 'the whole list once the chats are in' });
  } finally { await context.close(); }
});

// The start with the database held: the kept list is drawn, the chats are not read yet.
async function heldStart(page, chats) {
  await seed(page, chats);
  await page.evaluate(() => sessionStorage.setItem('hold', '1'));
  await page.reload();
  await until(async () => (await titles(page)).length === chats.length, { message: 'the kept list' });
  assert.equal(await page.evaluate(() => window.__page.state().chats.length), 0, 'the chats are not read yet');
}
const storedChats = page => page.evaluate(() => new Promise(res => {
  window.__dbHeld = false; // the hold is for the page's own start only
  const r = indexedDB.open('zaruzavuz.izera.db');
  r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}));

test('a question and a backup asked for before the chats are read wait for them; the question\'s chat stays open and is saved', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: holdDb });
  try {
    await heldStart(page, [chat('c1', 'Older', [u('q1'), a('first answer')], 1), chat('c2', 'Newer', [u('q2'), a('second answer')], 2)]);
    let asked = 0;
    await page.route('**/v1/chat/completions', route => { asked++; return route.continue(); });
    await page.fill('#input', 'asked early');
    await page.press('#input', 'Enter');
    await until(async () => (await page.locator('#msgs .bubble.user').allTextContents()).join() === 'asked early', { message: 'the question shown at once' });
    const download = page.waitForEvent('download');
    await page.click('#backupBtn');
    assert.equal(asked, 0, 'nothing is asked before the chats are read');
    await page.evaluate(() => window.__dbRelease());

    const b = JSON.parse(fs.readFileSync(await (await download).path(), 'utf8'));
    assert.deepEqual(b.chats.map(c => c.id).filter(id => id === 'c1' || id === 'c2').sort(), ['c1', 'c2'], 'the backup holds the stored chats');
    await until(() => page.evaluate(() => !window.__page.state().busy && !!window.__page.state().current.messages[1].content), { message: 'the answer' });
    const st = await page.evaluate(() => { const s = window.__page.state(); return { n: s.chats.length, title: s.current.title, answer: s.current.messages[1].content }; });
    assert.deepEqual([st.n, st.title, asked], [3, 'asked early', 1], 'merged with the stored chats, still open, asked once');
    assert.deepEqual(await titles(page), ['asked early', 'Newer', 'Older']);
    const kept = (await storedChats(page)).find(c => c.title === 'asked early');
    assert.deepEqual(kept && kept.messages.map(m => m.content), ['asked early', st.answer], 'question and answer saved');
  } finally { await context.close(); }
});

test('Stop while a question waits for the chats keeps the question; it is saved once they are read', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: holdDb });
  try {
    await heldStart(page, [chat('c1', 'Older', [u('q1'), a('first answer')], 1)]);
    await page.fill('#input', 'stopped early');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'waiting' });
    await page.click('#send');
    await until(() => page.evaluate(() => !window.__page.state().busy), { message: 'stopped' });
    await page.evaluate(() => window.__dbRelease());
    await page.evaluate(() => window.__page.whenStarted());
    await until(async () => (await storedChats(page)).some(c => c.title === 'stopped early'), { message: 'the question saved' });
    assert.equal(await page.evaluate(() => window.__page.state().current.title), 'stopped early');
  } finally { await context.close(); }
});

test('a note saved before the stored notes are read is written and kept beside them', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: holdDb });
  try {
    await page.evaluate(() => window.Sunmere.notes.save([{ id: 'n-old', kind: 'bookmark', label: '', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], created: 1, updated: 1 }], []));
    await heldStart(page, [chat('c1', 'Older', [u('q1'), a('first answer')], 1)]);
    await page.evaluate(() => {
      window.__early = window.Sunmere.notes.save([{ id: 'n-early', kind: 'note', text: 'typed early', refs: [{ b: 18, c: 23, v1: 1, v2: 1 }], created: 2, updated: 2 }], [])
        .then(() => 'saved', e => 'failed: ' + e);
    });
    await page.evaluate(() => window.__dbRelease());
    assert.equal(await page.evaluate(() => window.__early), 'saved');
    assert.deepEqual(await page.evaluate(() => window.Sunmere.notes.list().map(n => n.id).sort()), ['n-early', 'n-old'], 'both in memory');
    await page.evaluate(() => { window.__dbHeld = false; });
    assert.deepEqual((await stored(page, 'notes')).sort(), ['n-early', 'n-old'], 'and both written');
  } finally { await context.close(); }
});

test('files dropped and a restore made before the chats are read are written once they are', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url, { init: holdDb });
  try {
    await heldStart(page, [chat('c1', 'Older', [u('q1'), a('first answer')], 1)]);
    await page.setInputFiles('#fileInput', { name: 'early.txt', mimeType: 'text/plain', buffer: Buffer.from('dropped early') });
    await until(() => page.evaluate(() => window.__page.state().current?.title === 'Files: early.txt'), { message: 'the files chat' });
    const backup = { chats: [chat('r1', 'Restored', [u('q'), a('restored answer')], 5)] };
    await page.setInputFiles('#restoreFile', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(backup)) });
    assert.deepEqual(dialogs, [], 'the restore waits');
    await page.evaluate(() => window.__dbRelease());
    await until(() => dialogs.length === 1, { message: 'the restore alert' });
    assert.equal(dialogs[0], 'Restored 1 chat.');
    await until(() => page.evaluate(() => window.__page.state().current?.docIds.length === 1), { message: 'the file in its chat' });
    assert.equal(await page.evaluate(() => window.__page.state().current.title), 'Files: early.txt', 'the files chat stays open');
    await page.evaluate(() => sessionStorage.removeItem('hold'));
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual((await titles(page)).sort(), ['Files: early.txt', 'Older', 'Restored']);
    const texts = await stored(page, 'docs');
    assert.equal(texts.length, 1, 'the file record written');
  } finally { await context.close(); }
});

test('the kept list follows deletes and renames made during a search', async () => {
  const { context, page } = await openPage(browser, eng.url, {
    dialog: async d => { if (d.type() !== 'prompt') return false; await d.accept('Trips'); return true; },
  });
  const kept = () => page.evaluate(() => JSON.parse(localStorage.getItem('zaruzavuz.izera.list')).map(r => r[1]));
  const act = async (title, what) => {
    await row(page, title).hover();
    await row(page, title).locator(`.act[data-act="${what}"]`).click();
  };
  try {
    await seed(page, [chat('c1', 'Plans', [u('q1'), a('a1')], 1), chat('c2', 'Other', [u('q2'), a('a2')], 2), chat('c3', 'Third', [u('q3'), a('a3')], 3)]);
    assert.deepEqual(await kept(), ['Third', 'Other', 'Plans']);

    await page.fill('#search', 'other');
    await act('Other', 'delete');
    await until(async () => !(await kept()).includes('Other'), { message: 'the deleted chat out of the kept list' });
    await page.fill('#search', 'plans');
    await act('Plans', 'rename');
    await until(async () => (await kept()).includes('Trips'), { message: 'the new title kept' });
    assert.deepEqual((await kept()).sort(), ['Third', 'Trips']);
  } finally { await context.close(); }
});
