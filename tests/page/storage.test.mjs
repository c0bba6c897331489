// Chat storage: backup and restore, the legacy move, the 1.3.0 repair, no database, save warning.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, backupJSON, status, STORE } from './lib/harness.mjs';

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
    const r = indexedDB.open(store + '.db');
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

const storedDocs = page => page.evaluate(store => new Promise(res => {
  const r = indexedDB.open(store + '.db');
  r.onsuccess = () => { const g = r.result.transaction('docs').objectStore('docs').getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), STORE);

test('restore checks the whole file first and writes all of it or nothing; files already here stay', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  const restore = async (name, backup) => {
    fs.writeFileSync(path.join(tmp, name), JSON.stringify(backup));
    const n = dialogs.length;
    await page.setInputFiles('#restoreFile', path.join(tmp, name));
    await until(() => dialogs.length === n + 1, { message: name + ' alert' });
    return dialogs[n];
  };
  const good = { id: 'g1', title: 'Good', messages: msgs('q', 'a'), docIds: ['f1'], docInfo: {}, created: 1, updated: 1 };
  const file = { id: 'f1', chatId: 'g1', name: 'new.txt', size: 3, chars: 3, added: 1, text: 'new' };
  try {
    const bad = [
      ['null message', [{ role: 'user', content: 'hi' }, null]],
      ['text message', ['just text']],
      ['no role', [{ content: 'hi' }]],
      ['content not text', [{ role: 'assistant', content: 5 }]],
      ['sources not a list', [{ role: 'assistant', content: 'x', sources: 'KJV' }]],
      ['a passage place not a pair', [{ role: 'user', content: 'q', sent: { files: 'full', at: ['f1'] } }]],
      ['extension text not text', [{ role: 'user', content: 'q', sent: { ext: [5] } }]],
      ['extension entry without its name', [{ role: 'user', content: 'q', sent: { ext: [{ keep: { v: [] } }] } }]],
      ['extension entry without keep', [{ role: 'user', content: 'q', sent: { ext: [{ x: 'bible' }] } }]],
      ['extension entry with more', [{ role: 'user', content: 'q', sent: { ext: [{ x: 'bible', keep: 1, text: 'x' }] } }]],
    ];
    for (const [name, messages] of bad) {
      const said = await restore('bad.json', { chats: [good, { id: 'b1', title: 'Bad', messages }], docs: [file] });
      assert.equal(said, `That file isn't a chat backup from ${NAME}.`, name);
    }
    assert.equal(await restore('nullchat.json', { chats: [good, null], docs: [file] }), `That file isn't a chat backup from ${NAME}.`);
    assert.deepEqual([await stored(page), await storedDocs(page), await titles(page)], [[], [], []], 'a bad entry after a good one writes nothing');

    // Writes that fail restore nothing and say so.
    await page.evaluate(() => {
      const put = IDBObjectStore.prototype.put;
      window.__put = put;
      IDBObjectStore.prototype.put = function (v) {
        if (this.name === 'chats') throw new DOMException('full', 'QuotaExceededError');
        return put.call(this, v);
      };
    });
    assert.equal(await restore('full.json', { chats: [good], docs: [file] }),
      'Nothing was restored: your browser could not save the chats (QuotaExceededError). Try deleting old chats or files, then restore again.');
    assert.deepEqual([await stored(page), await storedDocs(page), await titles(page)], [[], [], []]);
    await page.evaluate(() => { IDBObjectStore.prototype.put = window.__put; });

    // A file record already here is kept as it is.
    await seed(page, [], [{ ...file, name: 'mine.txt', text: 'original' }]);
    assert.equal(await restore('good.json', { chats: [good], docs: [{ ...file, text: 'replaced' }] }), 'Restored 1 chat.');
    assert.deepEqual((await storedDocs(page)).map(d => [d.id, d.text]), [['f1', 'original']]);
    assert.deepEqual(await titles(page), ['Good']);
  } finally { await context.close(); }
});

test('a backup whose files cannot be read still saves the chats and says the file texts are missing', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url, {
    init: () => {
      const getAll = IDBObjectStore.prototype.getAll;
      IDBObjectStore.prototype.getAll = function (...a) {
        if (this.name === 'docs') throw new DOMException('broken', 'UnknownError');
        return getAll.apply(this, a);
      };
    },
  });
  try {
    await seed(page, [{ id: 'w1', title: 'With a file', messages: msgs('q', 'a'), docIds: ['d1'], docInfo: { d1: { name: 'a.txt', chars: 1 } }, created: 1, updated: 1 }],
      [{ id: 'd1', chatId: 'w1', name: 'a.txt', size: 1, chars: 1, added: 1, text: 'x' }]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await page.evaluate(() => window.__page.openChat(null)); // nothing of it in memory
    const b = await backupJSON(page);
    assert.deepEqual(b.chats.map(c => c.id), ['w1']);
    await until(() => dialogs.length === 1, { message: 'backup warning' });
    assert.equal(dialogs[0], 'The backup holds your chats but not the text of their files: your browser could not read them (UnknownError).');
  } finally { await context.close(); }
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

test('storage note shows the usage, what the browser answered about keeping it, and its tooltip', async () => {
  for (const [kept, tail] of [[true, 'Kept safe by your browser.'], [false, 'Use Back up now and then to keep a copy.']]) {
    const { context, page } = await openPage(browser, eng.url, {
      init: `(() => {
        StorageManager.prototype.persisted = () => Promise.resolve(${kept});
        StorageManager.prototype.persist = () => Promise.resolve(${kept});
        StorageManager.prototype.estimate = () => Promise.resolve({ usage: 1500000, quota: 1e9 });
      })()`,
    });
    try {
      await until(async () => (await page.textContent('#storeInfo')).endsWith(tail), { message: 'storage note ' + kept });
      assert.equal(await page.textContent('#storeInfo'), 'Storage used: 1.5 MB on this device. ' + tail);
      assert.ok(await page.isVisible('#storeInfo'));
      assert.match(await page.getAttribute('#storeInfo', 'title'), /^Chats and files are saved in this browser only\./);
    } finally { await context.close(); }
  }
});

const LOST = 'This page was updated in another tab: reload it to keep saving.';
const BLOCKED = 'This page was updated, but an older copy of it is still open in another tab: close that tab, then reload this one to keep saving.';

test('a tab left open while another upgrades the database says so, and its saves fail loudly', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  const other = await context.newPage();
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready' });
    await other.goto(eng.url + 'health');
    // A newer page opens the database at a higher version; this tab must let go of it.
    await other.evaluate(name => new Promise((res, rej) => {
      const r = indexedDB.open(name, 4);
      r.onsuccess = () => { window.__db = r.result; res(); };
      r.onerror = () => rej(r.error);
    }), STORE + '.db');
    await until(async () => (await status(page)).text === LOST, { message: 'the note' });
    assert.equal((await status(page)).dot, 'dot bad');
    await page.evaluate(() => window.__page.checkStatus());
    assert.equal((await status(page)).text, LOST, 'the engine check does not hide it');

    await page.fill('#input', 'not saved');
    await page.press('#input', 'Enter');
    await until(() => dialogs.length > 0, { message: 'the failed save said' });
    await until(async () => !(await page.evaluate(() => window.__page.state().busy)), { message: 'answered' });
    assert.deepEqual(dialogs, [LOST], 'said once, with the way out');
    const kept = await other.evaluate(() => new Promise(res => {
      const g = window.__db.transaction('chats').objectStore('chats').getAll();
      g.onsuccess = () => res(g.result.length);
    }));
    assert.equal(kept, 0);
  } finally { await context.close(); }
});

test('an upgrade held up by an older tab that does not let go says so, and the page goes on without saving', async () => {
  const { context, page } = await openPage(browser, eng.url + 'health', { started: false, clock: true });
  try {
    // The older tab: version 1, and no versionchange handler.
    await page.evaluate(name => new Promise(res => {
      const r = indexedDB.open(name, 1);
      r.onupgradeneeded = () => { for (const s of ['chats', 'docs']) r.result.createObjectStore(s, { keyPath: 'id' }); };
      r.onsuccess = () => { window.__db = r.result; res(); };
    }), STORE + '.db');
    const tab = await context.newPage();
    const said = [];
    tab.on('dialog', d => { said.push(d.message()); d.accept(); });
    await tab.goto(eng.url);
    await until(async () => (await status(tab)).text === BLOCKED, { message: 'the blocked note' });
    let started = false;
    tab.evaluate(() => window.__page.whenStarted()).then(() => { started = true; });
    await tab.clock.fastForward(10000);
    await until(() => started, { message: 'the start goes on' });
    assert.equal((await status(tab)).text, BLOCKED);
    assert.equal(await tab.evaluate(() => window.__page.state().db), false);
    await tab.evaluate(() => window.__page.dbPut('chats', { id: 'x' }));
    assert.deepEqual(said, [BLOCKED], 'a save says why it failed');
    // Once the older tab lets go, the upgrade that came too late is closed again at once:
    // it holds up no one.
    await page.evaluate(() => window.__db.close());
    const next = await page.evaluate(name => new Promise(res => {
      const r = indexedDB.open(name, 4);
      r.onblocked = () => res('blocked');
      r.onsuccess = () => { res(r.result.version); r.result.close(); };
    }), STORE + '.db');
    assert.equal(next, 4);
  } finally { await context.close(); }
});
