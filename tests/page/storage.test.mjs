// Chat storage: backup and restore, the legacy move, the 1.3.0 repair, no database, save warning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, status, STORE } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
let site, browser, eng, tmp;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui });
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-store-'));
});
after(async () => { await browser?.close(); await eng?.stop(); fs.rmSync(tmp, { recursive: true, force: true }); });

// Writes records straight into the page's database, as an older version would have left them.
function seed(page, chats, docs = []) {
  return page.evaluate(([chats, docs, store]) => new Promise((res, rej) => {
    const r = indexedDB.open(store + '.db', 1);
    r.onupgradeneeded = () => { for (const s of ['chats', 'docs']) if (!r.result.objectStoreNames.contains(s)) r.result.createObjectStore(s, { keyPath: 'id' }); };
    r.onsuccess = () => {
      const t = r.result.transaction(['chats', 'docs'], 'readwrite');
      for (const c of chats) t.objectStore('chats').put(c);
      for (const d of docs) t.objectStore('docs').put(d);
      t.oncomplete = () => { r.result.close(); res(); };
      t.onerror = () => rej(t.error);
    };
  }), [chats, docs, STORE]);
}
const stored = page => page.evaluate(store => new Promise(res => {
  const r = indexedDB.open(store + '.db');
  r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), STORE);
const titles = page => page.locator('#convs .conv-title').allTextContents();

const msgs = (q, a) => [{ role: 'user', content: q }, { role: 'assistant', content: a, reasoning: '', sources: [] }];

test('backup, then restore into a fresh profile; a second restore adds nothing', async () => {
  const a = await openPage(browser, eng.url);
  let file;
  try {
    await seed(a.page, [
      { id: 'c1', title: 'Oldest', messages: msgs('one', 'first'), docIds: [], docInfo: {}, created: 1000, updated: 1000 },
      { id: 'c2', title: 'With files', messages: msgs('two', 'second'), docIds: ['d1', 'd2'],
        docInfo: { d1: { name: 'notes.txt', chars: 5 }, d2: { name: 'gone.pdf', chars: 9 } }, created: 2000, updated: 2000 },
      { id: 'c3', title: 'Newest', messages: msgs('three', 'third'), docIds: [], docInfo: {}, created: 3000, updated: 3000 },
    ], [{ id: 'd1', chatId: 'c2', name: 'notes.txt', size: 5, chars: 5, added: 2000, text: 'hello' },
      { id: 'd9', chatId: 'nobody', name: 'stray.txt', size: 1, chars: 1, added: 1, text: 'x' }]);
    await a.page.reload();
    await a.page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await titles(a.page), ['Newest', 'With files', 'Oldest']);
    const [dl] = await Promise.all([a.page.waitForEvent('download'), a.page.click('#backupBtn')]);
    const day = new Date().toISOString().slice(0, 10);
    assert.equal(dl.suggestedFilename(), `${NAME} chats ${day}.json`);
    file = path.join(tmp, 'backup.json');
    await dl.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    const b = JSON.parse(text);
    assert.ok(!text.includes('\n  '), 'written without spacing');
    assert.equal(b.app, NAME);
    assert.equal(b.format, 1);
    assert.match(b.saved, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(b.chats.map(c => c.id), ['c3', 'c2', 'c1']);
    assert.deepEqual(b.docs.map(d => [d.id, d.text]), [['d1', 'hello']], 'only files attached to a chat');
  } finally { await a.context.close(); }

  const fresh = await openPage(browser, eng.url);
  try {
    const { page, dialogs } = fresh;
    assert.deepEqual(await titles(page), []);
    assert.equal(await page.textContent('#convs'), 'Your chats are saved here, on this device.');
    await page.setInputFiles('#restoreFile', file);
    await until(() => dialogs.length === 1, { message: 'restore alert' });
    assert.equal(dialogs[0], 'Restored 3 chats.');
    assert.equal(await page.inputValue('#restoreFile'), '', 'the chooser is cleared');
    assert.deepEqual(await titles(page), ['Newest', 'With files', 'Oldest']);
    const c2 = (await stored(page)).find(c => c.id === 'c2');
    assert.deepEqual(c2.docIds, ['d1', 'd2'], 'a file known only by its docInfo is kept');
    assert.equal(c2.updated, 2000, 'restored chats keep their own time');

    await page.setInputFiles('#restoreFile', file);
    await until(() => dialogs.length === 2);
    assert.equal(dialogs[1], 'Restored 0 chats. 3 were already here.');

    const more = JSON.parse(fs.readFileSync(file, 'utf8'));
    more.chats.push({ id: 'x1', title: 'No messages' }, { id: 4000, title: 'Brand new', messages: msgs('four', 'fourth'), updated: 4000 });
    fs.writeFileSync(path.join(tmp, 'more.json'), JSON.stringify(more));
    await page.setInputFiles('#restoreFile', path.join(tmp, 'more.json'));
    await until(() => dialogs.length === 3);
    assert.equal(dialogs[2], 'Restored 1 chat. 4 were already here.');
    assert.equal((await titles(page))[0], 'Brand new');
    assert.ok((await stored(page)).some(c => c.id === '4000'), 'ids become text');

    for (const [name, body] of [['bad.json', 'not json {'], ['nochats.json', '{"chats":5}'], ['list.json', '[]']]) {
      fs.writeFileSync(path.join(tmp, name), body);
      const n = dialogs.length;
      await page.setInputFiles('#restoreFile', path.join(tmp, name));
      await until(() => dialogs.length === n + 1);
      assert.equal(dialogs[n], `That file isn't a chat backup from ${NAME}.`, name);
    }
  } finally { await fresh.context.close(); }
});

test('legacy chats move out of localStorage once, with their order; a corrupt list stays put', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const old = JSON.stringify([
      { id: 3000, title: 'Three', messages: msgs('c', 'C') },
      { id: 2000, title: 'Two', messages: msgs('b', 'B') },
      { id: 1000, messages: msgs('a', 'A') },
      { id: 500, title: 'No messages' },
    ]);
    await page.evaluate(([k, v]) => localStorage.setItem(k, v), [STORE + '.chats.v1', old]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const got = (await stored(page)).sort((x, y) => y.updated - x.updated).map(c => [c.id, c.title, c.created, c.updated]);
    assert.deepEqual(got, [['3000', 'Three', 3000, 3000], ['2000', 'Two', 2000, 1999], ['1000', 'Chat', 1000, 998]]);
    assert.deepEqual(await page.evaluate(k => [localStorage.getItem(k), localStorage.getItem(k + '.moved')], STORE + '.chats.v1'), [null, old]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.equal((await stored(page)).length, 3, 'a second start moves nothing');
    assert.deepEqual(await titles(page), ['Three', 'Two', 'Chat']);

    // Entries without ids keep their list order; a corrupt list is left where it is.
    await page.evaluate(k => localStorage.setItem(k, JSON.stringify([{ title: 'P', messages: [] }, { title: 'Q', messages: [] }, { title: 'R', messages: [] }])), STORE + '.chats.v1');
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const noIds = (await stored(page)).filter(c => ['P', 'Q', 'R'].includes(c.title)).sort((x, y) => y.updated - x.updated);
    assert.deepEqual(noIds.map(c => c.title), ['P', 'Q', 'R']);
    assert.deepEqual([noIds[0].updated - noIds[1].updated, noIds[1].updated - noIds[2].updated], [1, 1]);
    await page.evaluate(k => localStorage.setItem(k, '[{oops'), STORE + '.chats.v1');
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.chats.v1'), '[{oops');
  } finally { await context.close(); }
});

test('chats saved by 1.3.0 get their file names back and lose files that are gone', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await seed(page, [{ id: 'r1', title: 'Old files', messages: msgs('q', 'a'), docIds: ['f1', 'f2'], created: 5, updated: 7 }],
      [{ id: 'f1', chatId: 'r1', name: 'kept.txt', size: 3, chars: 3, added: 5, text: 'abc' }]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const r1 = (await stored(page)).find(c => c.id === 'r1');
    assert.deepEqual(r1.docIds, ['f1']);
    assert.deepEqual(r1.docInfo, { f1: { name: 'kept.txt', chars: 3 } });
    assert.equal(r1.updated, 7, 'the repair does not change the time');
  } finally { await context.close(); }
});

test('a window without IndexedDB says so, keeps chats in memory and hides the storage note', async () => {
  const { context, page } = await openPage(browser, eng.url, {
    init: () => Object.defineProperty(window, 'indexedDB', { value: undefined }),
    started: false,
  });
  let release;
  const held = new Promise(r => { release = r; });
  await page.route('**/health', async route => { await held; await route.continue(); });
  try {
    await page.reload();
    await until(async () => (await status(page)).text === "Chats can't be saved in this browser window (private mode?).", { message: 'no-database note' });
    assert.equal(await page.isVisible('#storeInfo'), false);
    release();
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'the status check replaces the note' });
    await page.fill('#input', 'kept in memory only');
    await page.press('#input', 'Enter');
    await until(async () => !(await page.evaluate(() => window.__page.state().busy)) && (await titles(page)).length === 1);
    assert.deepEqual(await titles(page), ['kept in memory only']);
    assert.equal(await page.evaluate(() => window.__page.state().db), false);
  } finally { await context.close(); }
});

test('a failed write warns once per page life, naming the error', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    await page.evaluate(async () => {
      await window.__page.dbPut('chats', { id: 'bad', f() {} });
      await window.__page.dbPut('chats', { id: 'bad2', f() {} });
    });
    assert.deepEqual(dialogs, ['Your browser could not save this chat (DataCloneError). Try deleting old chats or files, or use Back up chats.']);
  } finally { await context.close(); }
});

test('storage note shows the usage and its tooltip', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(() => page.isVisible('#storeInfo'), { message: 'storage note' });
    const note = await page.textContent('#storeInfo');
    assert.match(note, /^Storage used: \d+(\.\d)? (KB|MB|GB) on this device\. (Kept safe by your browser\.|Use Back up now and then to keep a copy\.)?$/);
    assert.match(await page.getAttribute('#storeInfo', 'title'), /^Chats and files are saved in this browser only\./);
  } finally { await context.close(); }
});
