// Two tabs of the page in one browser, opened the way the launcher opens them: an older one
// left open, a newer one at each start. The page is live in the newest; the older one hands
// over and shows that the page is open elsewhere. Each case ends with what the database
// holds after a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, backupJSON, tap, STORE } from './lib/harness.mjs';

const AWAY = 'Sunmere Bible is open in another tab.';
let site, browser, eng;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '60' } });
});
after(async () => { await browser?.close(); await eng?.stop(); });

const u = content => ({ role: 'user', content });
const a = content => ({ role: 'assistant', content, reasoning: '', sources: [], stats: '9.9 tokens/sec · 1.0s' });
const chat = (id, title, messages, updated) => ({ id, title, messages, updated, created: updated, docIds: [], docInfo: {} });

// The database as stored, read outside the page's own code.
const storedAll = (page, store) => page.evaluate(([db, s]) => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => { const g = r.result.transaction(s).objectStore(s).getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), [STORE + '.db', store]);
// Writes records straight into the database, as another writer would have.
const putRaw = (page, store, recs) => page.evaluate(([db, s, list]) => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => {
    const t = r.result.transaction(s, 'readwrite');
    for (const x of list) t.objectStore(s).put(x);
    t.oncomplete = () => { r.result.close(); res(); };
  };
}), [STORE + '.db', store, recs]);

// A newer tab in the same browser, as the launcher opens one at a start.
async function newTab(context, url = eng.url) {
  const tab = await context.newPage();
  const dialogs = [];
  tab.on('dialog', d => { dialogs.push(d.message()); d.accept(); });
  tab.dialogs = dialogs;
  await tab.goto(url);
  await tab.evaluate(() => window.__page.whenStarted());
  return tab;
}
const state = page => page.evaluate(() => ({ live: window.__page.state().live, away: window.__page.state().away }));
const gate = page => page.evaluate(() => {
  const g = document.getElementById('liveGate');
  return g && g.classList.contains('show') ? g.textContent.trim() : '';
});
const ask = async (page, q) => {
  await page.fill('#input', q);
  await page.press('#input', 'Enter');
  await until(() => page.evaluate(q => {
    const s = window.__page.state();
    const m = s.current && s.current.messages;
    return !s.busy && m && m.at(-2)?.content === q && !!m.at(-1).content;
  }, q), { message: 'the answer to ' + q, timeout: 30000 });
};
const titles = page => page.locator('#convs .conv-title').allTextContents();
const questions = c => c.messages.filter(m => m.role === 'user').map(m => m.content);

test('a chat: the newer tab takes over; the answer streaming in the older one is saved as it stands, and "Use here" takes the page back', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await putRaw(page, 'chats', [chat('c1', 'Plans', [u('q1'), a('a1')], 1)]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await state(page), { live: true, away: false });
    await page.click('#convs .conv-open');
    await page.fill('#input', 'Tell me a long story with a table and code');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().current.messages[3]?.content.length > 20), { message: 'streaming' });

    const tab = await newTab(context);
    // The older tab handed over before the newer one read anything.
    assert.deepEqual(await state(page), { live: false, away: true });
    assert.equal(await gate(page), AWAY + 'Use here');
    const kept = await page.evaluate(() => {
      const m = window.__page.state().current.messages[3];
      return { content: m.content, finish: m.finish, streaming: !!m.streaming };
    });
    assert.equal(kept.streaming, false, 'the answer stopped');
    assert.equal(kept.finish, 'stopped');
    const there = (await tab.evaluate(() => window.__page.state().chats)).find(c => c.id === 'c1');
    assert.deepEqual(questions(there), ['q1', 'Tell me a long story with a table and code'], 'its question kept');
    assert.equal(there.messages[3].content, kept.content, 'the answer as it stood');
    assert.deepEqual(await state(tab), { live: true, away: false });

    // The newer tab goes on in that chat; the older one cannot send.
    await tab.click('#convs .conv-open');
    await ask(tab, 'asked in the newer tab');
    assert.equal(await page.evaluate(() => window.Sunmere.send('sent from behind the notice')), false);
    // The kept list is the live tab's: a redraw behind the notice writes none.
    const keptList = () => page.evaluate(() => JSON.parse(localStorage.getItem('zaruzavuz.izera.list')).map(r => r[1]));
    assert.deepEqual(await keptList(), ['Plans']);
    await page.evaluate(() => { window.__page.state().chats[0].title = 'Stale title'; window.__page.render(); });
    assert.deepEqual(await keptList(), ['Plans']);

    // "Use here": the older tab takes the page back and shows what the database holds now.
    await page.click('#useHere');
    await until(async () => (await state(tab)).away, { message: 'the newer tab steps aside' });
    assert.equal(await gate(tab), AWAY + 'Use here');
    assert.deepEqual(await state(page), { live: true, away: false });
    assert.equal(await gate(page), '');
    assert.ok((await page.locator('#msgs .bubble.user').allTextContents()).includes('asked in the newer tab'));
    assert.deepEqual(await titles(page), ['Plans'], 'the titles the database holds');
    await ask(page, 'asked after Use here');
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const c1 = (await storedAll(page, 'chats')).find(c => c.id === 'c1');
    assert.deepEqual(questions(c1), ['q1', 'Tell me a long story with a table and code', 'asked in the newer tab', 'asked after Use here']);
    assert.ok(c1.messages.every(m => m.role === 'user' || m.content), 'every answer kept');
    assert.equal(c1.messages[3].content, kept.content);
  } finally { await context.close(); }
});

// A browser context on the page's own clock, in which the tab named 'frozen' hears nothing
// from the others.
async function frozenContext() {
  const context = await browser.newContext();
  await context.clock.install();
  await context.addInitScript(store => {
    localStorage.setItem(store + '.terms', '2025-01-01T00:00:00.000Z');
    if (window.name === 'frozen') window.BroadcastChannel = class { postMessage() {} addEventListener() {} close() {} };
  }, STORE);
  return context;
}
// The older tab, frozen, opened first.
async function openFrozen(context, url) {
  const old = await context.newPage();
  await old.goto('about:blank');
  await old.evaluate(() => { window.name = 'frozen'; });
  await old.goto(url);
  await old.evaluate(() => window.__page.whenStarted());
  return old;
}
// A newer tab: it waits for an answer that never comes, on the page's own clock, then starts.
async function takeOver(context, url) {
  const tab = await context.newPage();
  await tab.goto(url);
  let started = false;
  tab.evaluate(() => window.__page.whenStarted()).then(() => { started = true; });
  await until(async () => { if (!started) await tab.clock.fastForward(500); return started; }, { message: 'the newer tab starts' });
  return tab;
}

// A phone opens the page on the computer's address: no Web Locks there. The older tab here
// never hears the newer one (frozen): the newer one takes over after its wait, and what the
// older one writes afterwards never reaches the database.
test('on a phone, a frozen older tab is taken over after a short wait, and nothing it writes afterwards is stored', async () => {
  const phone = eng.url.replace('127.0.0.1', 'phone.test');
  const context = await frozenContext();
  try {
    const old = await openFrozen(context, phone);
    assert.equal(await old.evaluate(() => !!navigator.locks || window.isSecureContext), false, 'opened as a phone does');
    await ask(old, 'asked before');

    const tab = await takeOver(context, phone);
    assert.deepEqual(await state(tab), { live: true, away: false });
    assert.deepEqual(await state(old), { live: true, away: false }, 'the frozen tab never heard');

    // The older tab writes: the lease names the newer one, so nothing is stored and it steps aside.
    await old.fill('#input', 'asked in the frozen tab');
    await old.press('#input', 'Enter');
    await until(async () => (await state(old)).away, { message: 'the older tab steps aside' });
    assert.equal(await gate(old), AWAY + 'Use here');
    await tab.reload();
    await tab.evaluate(() => window.__page.whenStarted());
    const all = (await storedAll(tab, 'chats')).flatMap(questions);
    assert.deepEqual(all, ['asked before']);
  } finally { await context.close(); }
});

// On the computer the frozen tab holds the Web Lock: the newer tab takes it after its wait,
// and the older one steps aside before it writes anything.
test('on the computer, a frozen older tab holding the lock is taken over after a short wait and steps aside', async () => {
  const context = await frozenContext();
  try {
    const old = await openFrozen(context, eng.url);
    assert.equal(await old.evaluate(async () => (await navigator.locks.query()).held.length), 1, 'the live tab holds the lock');
    const tab = await takeOver(context, eng.url);
    await until(async () => (await state(old)).away, { message: 'the older tab steps aside' });
    assert.deepEqual(await state(old), { live: false, away: true });
    assert.deepEqual(await state(tab), { live: true, away: false });
    assert.equal(await old.evaluate(() => window.Sunmere.send('from the frozen tab')), false);
  } finally { await context.close(); }
});

const openPlans = async (page) => {
  await page.evaluate(() => window.__bible.openBible({ kind: 'books' }));
  await page.click('[data-plans-open]');
  await page.waitForSelector('#bBody .plan-offers, #bBody .plan');
};
const plansStored = async page => (await storedAll(page, 'notes')).filter(n => n.kind === 'plan').map(n => [n.plan, n.read]);

test('plans and notes: a view that is behind never drops read days or a note, and an older tab changes nothing', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await page.evaluate(() => window.__bible.loadBible());
    await openPlans(page);
    await page.click('[data-plan-act="start"][data-plan="year"]');
    await page.waitForSelector('[data-plan-act="read"][data-plan="plan-year"]');
    await page.click('[data-plan-act="read"][data-plan="plan-year"]');
    await until(async () => (await plansStored(page))[0]?.[1].length === 1, { message: 'day 1 read' });
    const noteId = await page.evaluate(async () => {
      const id = window.Sunmere.notes.newId();
      await window.Sunmere.notes.save([{ id, kind: 'note', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], text: 'first words', created: 1, updated: 1 }], []);
      return id;
    });

    // Behind this view, the stored plan went on to day 3 and the note got other words.
    const year = (await storedAll(page, 'notes')).find(n => n.id === 'plan-year');
    await putRaw(page, 'notes', [Object.assign({}, year, { read: [1, 2, 3] })]);
    // "Mark as read" here still shows day 2: the stored days stay.
    await page.click('[data-plan-act="read"][data-plan="plan-year"]');
    await until(() => page.evaluate(() => window.Sunmere.notes.plans()[0].read.length === 3), { message: 'the view catches up' });
    assert.deepEqual(await plansStored(page), [['year', [1, 2, 3]]]);
    // "Start" offered by a view that does not know the plan runs: the running plan stays.
    await page.evaluate(() => { const p = window.Sunmere.notes.plans()[0]; p.kind = 'x'; });
    await page.evaluate(() => window.__bible.openBible({ kind: 'books' }));
    await openPlans(page);
    await tap(page, '[data-plan-act="start"][data-plan="year"]');
    await until(() => page.evaluate(() => window.Sunmere.notes.plans().some(p => p.plan === 'year')), { message: 'the stored plan shown' });
    assert.deepEqual(await plansStored(page), [['year', [1, 2, 3]]]);

    // A newer tab: the older one is behind the notice; a click that still reaches it changes nothing.
    const tab = await newTab(context);
    assert.equal(await gate(page), AWAY + 'Use here');
    await tab.evaluate(() => window.__bible.loadBible());
    await openPlans(tab);
    await tab.click('[data-plan-act="read"][data-plan="plan-year"]');
    await until(async () => (await plansStored(tab))[0][1].length === 4, { message: 'day 4 read there' });
    await tap(page, '[data-plan-act="read"][data-plan="plan-year"]');
    await tap(page, '[data-plan-act="stop"][data-plan="plan-year"]');
    const refused = await page.evaluate(id => window.Sunmere.notes.change(id, n => Object.assign(n, { text: 'from behind' })).then(() => 'saved', e => e.name), noteId);
    assert.equal(refused, 'NotLiveError');
    // The note saved in the newer tab keeps only its own change.
    await tab.evaluate(id => window.Sunmere.notes.change(id, n => Object.assign(n, { text: 'newer words' })), noteId);

    await tab.reload();
    await tab.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await plansStored(tab), [['year', [1, 2, 3, 4]]]);
    assert.deepEqual((await storedAll(tab, 'notes')).filter(n => n.kind === 'note').map(n => n.text), ['newer words']);
  } finally { await context.close(); }
});

test('the Plans view offers nothing until the stored plans are read', async () => {
  const { context, page } = await openPage(browser, eng.url, {
    // The database answers only when the test says so (with sessionStorage hold=1).
    init: () => {
      const open = indexedDB.open.bind(indexedDB);
      indexedDB.open = (...args) => {
        const req = open(...args);
        if (sessionStorage.getItem('hold') !== '1') return req;
        const fake = { result: null, error: null };
        req.onupgradeneeded = () => { fake.result = req.result; if (fake.onupgradeneeded) fake.onupgradeneeded(); };
        req.onsuccess = () => { fake.result = req.result; window.__letNotes = () => fake.onsuccess && fake.onsuccess(); };
        req.onerror = () => { fake.error = req.error; if (fake.onerror) fake.onerror(); };
        return fake;
      };
    },
  });
  try {
    await putRaw(page, 'notes', [{ id: 'plan-year', kind: 'plan', plan: 'year', start: '2026-01-01', read: [1, 2, 3, 4, 5], refs: [], created: 1, updated: 1 }]);
    await page.evaluate(() => sessionStorage.setItem('hold', '1'));
    await page.reload();
    await until(() => page.evaluate(() => !!window.__bible && !!window.__letNotes), { message: 'the notes read held' });
    await page.evaluate(() => window.__bible.loadBible());
    await page.evaluate(() => window.__bible.openBible({ kind: 'plans' }));
    assert.equal(await page.locator('#bBody [data-plan-act]').count(), 0, 'nothing offered yet');
    await page.evaluate(() => window.__letNotes());
    await page.waitForSelector('#bBody [data-plan-act="read"][data-plan="plan-year"]');
    assert.equal(await page.locator('#bBody [data-plan-act="start"][data-plan="year"]').count(), 0, 'the running plan is not offered');
    await page.evaluate(() => sessionStorage.removeItem('hold'));
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await plansStored(page), [['year', [1, 2, 3, 4, 5]]]);
  } finally { await context.close(); }
});

test('backup and restore: the live tab backs up what the database holds; the one behind the notice backs up and restores nothing', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ask(page, 'a question in the first tab');
    const tab = await newTab(context);
    // The newer tab starts a plan and restores a chat.
    await tab.evaluate(() => window.Sunmere.notes.change('plan-nt90', () => ({ kind: 'plan', plan: 'nt90', start: '2026-01-01', read: [1], refs: [], created: 1, updated: 1 })));
    const file = { app: 'x', format: 1, chats: [chat('r1', 'Restored', [u('rq'), a('ra')], 5)], docs: [], notes: [], plans: [] };
    await tab.setInputFiles('#restoreFile', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(file)) });
    await until(() => tab.dialogs.length > 0, { message: 'restored' });
    assert.equal(tab.dialogs[0], 'Restored 1 chat.');

    // Behind the notice: no backup, no restore.
    await page.evaluate(() => {
      window.__blobs = 0;
      const make = URL.createObjectURL;
      URL.createObjectURL = (...x) => { window.__blobs++; return make(...x); };
    });
    await tap(page, '#backupBtn');
    await page.setInputFiles('#restoreFile', { name: 'b.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(Object.assign({}, file, { chats: [chat('r2', 'Not here', [u('x'), a('y')], 6)] }))) });
    await storedAll(page, 'chats');
    assert.equal(await page.evaluate(() => window.__blobs), 0, 'no backup file');

    // "Use here", then a backup: everything the database holds, from both tabs.
    await page.click('#useHere');
    await until(async () => (await state(page)).live, { message: 'live again' });
    // Written behind this tab's memory: the backup still holds it.
    await putRaw(page, 'notes', [{ id: 'plan-pp31', kind: 'plan', plan: 'pp31', start: '2026-02-01', read: [], refs: [], created: 2, updated: 2 }]);
    const body = await backupJSON(page);
    assert.deepEqual(body.chats.map(c => c.title).sort(), ['Restored', 'a question in the first tab']);
    assert.deepEqual(body.plans.map(p => [p.plan, p.read]).sort(), [['nt90', [1]], ['pp31', []]]);

    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual((await storedAll(page, 'chats')).map(c => c.id).sort(), ['r1', (await page.evaluate(() => window.__page.state().chats.find(c => c.id !== 'r1').id))].sort());
    assert.deepEqual((await storedAll(page, 'notes')).map(n => n.id).sort(), ['plan-nt90', 'plan-pp31']);
  } finally { await context.close(); }
});
