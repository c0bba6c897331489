// Reading plans and the verse of the day on the real chat page: a plan through the reader
// across a date change (Playwright's clock is the page's today), plans in backups, and the
// verse of the day for two dates. How the plans are cut into days is tested in Node
// (tests/unit/plans.test.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, backupJSON, restore, STORE } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready(opts) {
  const o = await openPage(browser, eng.url, opts);
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}
const storedPlans = (page) => page.evaluate((db) => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => {
    const g = r.result.transaction('notes').objectStore('notes').getAll();
    g.onsuccess = () => { r.result.close(); res(g.result.filter((n) => n.kind === 'plan').map((n) => [n.plan, n.start, n.read])); };
  };
}), STORE + '.db');
const openPlans = async (page) => {
  await page.evaluate(() => window.__bible.openBible({ kind: 'books' }));
  await page.click('[data-plans-open]');
  await page.waitForSelector('#bBody .plan-offers, #bBody .plan');
};
// What a running plan's card says: the count line, the day line and the chapter links.
const card = (page, id) => page.evaluate((id) => {
  const h = document.getElementById('planH-plan-' + id);
  if (!h) return null;
  const s = h.closest('.plan');
  const text = (sel) => (s.querySelector(sel)?.textContent || '').replace(/\s+/g, ' ').trim();
  return { count: text('.plan-count'), day: text('.plan-day'), links: [...s.querySelectorAll('.plan-ch')].map((a) => a.textContent) };
}, id);

test('a plan through the reader: today’s reading, Mark as read, missed days kept across a date change, two plans at once, kept after a reload', async () => {
  const { context, page, dialogs } = await ready({ clock: { time: new Date(2026, 0, 30, 8, 0) } });
  try {
    await openPlans(page);
    assert.equal(await page.textContent('#bTitle'), 'Reading plans');
    await page.getByRole('button', { name: 'Start Bible in a year' }).click();
    await page.waitForSelector('#planH-plan-year');
    await page.getByRole('button', { name: 'Start New Testament in 90 days' }).click();
    await page.waitForSelector('#planH-plan-nt90');
    assert.deepEqual(await card(page, 'year'), { count: '0 of 365 days read · on schedule', day: 'Today’s reading · day 1', links: ['Genesis 1', 'Genesis 2', 'Genesis 3'] });
    assert.deepEqual((await card(page, 'nt90')).links, ['Matthew 1', 'Matthew 2', 'Matthew 3', 'Matthew 4']);
    assert.deepEqual(await page.locator('.plan-offer b').allTextContents(), ['Psalms and Proverbs in a month']);

    // A link opens the reader there; Back returns to the plans.
    await page.getByRole('link', { name: 'Genesis 2' }).click();
    assert.deepEqual(await page.evaluate(() => { const v = window.__bible.state().view; return [v.kind, v.b, v.c]; }), ['chapter', 0, 2]);
    await page.click('#bBack');
    await page.getByRole('button', { name: 'Mark as read: day 1 of Bible in a year' }).click();
    await until(async () => (await card(page, 'year')).count.startsWith('1 of'));
    assert.deepEqual(await card(page, 'year'), { count: '1 of 365 days read', day: 'Today’s reading is done. Next, day 2:', links: ['Genesis 4', 'Genesis 5', 'Genesis 6'] });
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Mark as read: day 2 of Bible in a year', 'the keyboard stays on the plan');

    // Three days on: the missed days wait, and the view says how far behind.
    await page.clock.setSystemTime(new Date(2026, 1, 2, 7, 30));
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await until(async () => (await card(page, 'year')).count.includes('behind'));
    assert.deepEqual(await card(page, 'year'), { count: '1 of 365 days read · 2 days behind', day: 'Today’s reading · day 2 (catching up)', links: ['Genesis 4', 'Genesis 5', 'Genesis 6'] });
    assert.equal((await card(page, 'nt90')).count, '0 of 90 days read · 3 days behind');
    for (const day of [2, 3]) {
      await page.getByRole('button', { name: `Mark as read: day ${day} of Bible in a year` }).click();
      await until(async () => (await card(page, 'year')).count.startsWith(day + ' of'));
    }
    assert.deepEqual(await card(page, 'year'), { count: '3 of 365 days read · on schedule', day: 'Today’s reading · day 4', links: ['Genesis 10', 'Genesis 11', 'Genesis 12'] });

    // Stopping a plan nothing was read in asks nothing; one with days read asks first.
    await page.locator('section.plan', { has: page.locator('#planH-plan-nt90') }).getByRole('button', { name: 'Stop plan' }).click();
    await until(async () => !(await card(page, 'nt90')));
    assert.equal(dialogs.length, 0);
    assert.deepEqual(await storedPlans(page), [['year', '2026-01-30', [1, 2, 3]]]);

    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await openPlans(page);
    assert.equal((await card(page, 'year')).count, '3 of 365 days read · on schedule');
    await page.evaluate(() => window.__bible.go({ kind: 'books' }));
    assert.equal(await page.textContent('.plans-entry span'), '1 running');
  } finally { await context.close(); }
});

test('once a plan\'s time is over, every unread day counts behind, the last one too', async () => {
  const { context, page } = await ready({ clock: { time: new Date(2026, 3, 15, 9, 0) } });
  try {
    const upTo = (n) => Array.from({ length: n }, (_, i) => i + 1);
    const pp = (read) => ({ id: 'plan-pp31', kind: 'plan', plan: 'pp31', start: '2026-03-01', read, refs: [] });
    const cases = [
      // [plan, today, behind, next]
      [pp(upTo(30)), '2026-03-31', 0, 31, 'the last day itself is today'],
      [pp(upTo(30)), '2026-04-01', 1, 31, 'the day after the last'],
      [pp(upTo(30)), '2026-04-15', 1, 31, 'two weeks on'],
      [pp([]), '2026-04-15', 31, 1, 'nothing read'],
      [pp([]), '2026-03-31', 30, 1, 'nothing read, on the last day'],
      [pp(upTo(31)), '2026-05-01', 0, 0, 'finished'],
      [{ ...pp([1, 3]), id: 'plan-nt90', plan: 'nt90' }, '2026-06-30', 88, 2, 'ninety days, long over'],
    ];
    for (const [rec, today, behind, next, why] of cases) {
      const st = await page.evaluate(([r, t]) => window.__bible.planState(r, t), [rec, today]);
      assert.deepEqual([st.behind, st.next], [behind, next], why);
    }
    await page.evaluate((r) => window.Sunmere.notes.save([{ ...r, created: 1, updated: 1 }], []), pp(upTo(30)));
    await openPlans(page);
    assert.deepEqual(await card(page, 'pp31'), { count: '30 of 31 days read · 1 day behind', day: 'Today\u2019s reading · day 31 (catching up)', links: ['Psalms 145', 'Psalms 146', 'Psalms 147', 'Psalms 148', 'Psalms 149', 'Psalms 150', 'Proverbs 31'] });
  } finally { await context.close(); }
});

test('a finished plan says so and starts again; stopping one with days read asks first', async () => {
  const { context, page, dialogs } = await ready({ clock: { time: new Date(2026, 6, 1, 12, 0) } });
  try {
    const now = Date.now();
    await page.evaluate((now) => window.Sunmere.notes.save([
      { id: 'plan-pp31', kind: 'plan', plan: 'pp31', start: '2026-05-01', read: Array.from({ length: 31 }, (_, i) => i + 1), refs: [], created: now, updated: now },
      { id: 'plan-year', kind: 'plan', plan: 'year', start: '2026-06-01', read: [1], refs: [], created: now + 1, updated: now },
    ], []), now);
    await openPlans(page);
    assert.equal(await page.textContent('.plan-done'), 'Finished: all 31 days read.');
    await page.getByRole('button', { name: 'Start again' }).click();
    await until(async () => (await card(page, 'pp31')).count === '0 of 31 days read · on schedule');
    assert.deepEqual((await card(page, 'pp31')).links.slice(-1), ['Proverbs 1']);

    await page.locator('section.plan', { has: page.locator('#planH-plan-year') }).getByRole('button', { name: 'Stop plan' }).click();
    await until(async () => !(await card(page, 'year')));
    assert.deepEqual(dialogs, ['Stop “Bible in a year”? The 1 day you have read in it will be forgotten.']);
    assert.deepEqual(await storedPlans(page), [['pp31', '2026-07-01', []]]);
  } finally { await context.close(); }
});

test('backups carry the plans apart from the notes; restore brings them back, an older backup restores as before, damaged plans change nothing', async () => {
  const note = { id: 'n1', kind: 'bookmark', label: '', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], created: 5, updated: 5 };
  const plan = { id: 'plan-year', kind: 'plan', plan: 'year', start: '2026-03-01', read: [1, 2], refs: [], created: 6, updated: 6 };
  const a = await ready();
  let backup;
  try {
    await a.page.evaluate((recs) => window.Sunmere.notes.save(recs, []), [note, plan]);
    backup = await backupJSON(a.page);
    // A page from before the plans refuses a backup whose notes it doesn't know; this one has none.
    assert.deepEqual([backup.notes.map((n) => n.id), backup.plans], [['n1'], [plan]]);
  } finally { await a.context.close(); }

  const { context, page, dialogs } = await ready({ clock: { time: new Date(2026, 2, 5, 9, 0) } });
  try {
    const mine = { id: 'plan-pp31', kind: 'plan', plan: 'pp31', start: '2026-03-04', read: [1], refs: [], created: 7, updated: 7 };
    await page.evaluate((r) => window.Sunmere.notes.save([r], []), mine);
    for (const [why, plans] of [['not a list', { 'plan-year': plan }], ['day 0', [{ ...plan, read: [0] }]],
      ['no start', [{ ...plan, start: 'soon' }]], ['a plan with verses', [{ ...plan, refs: note.refs }]], ['no plan', [{ ...plan, plan: '' }]]]) {
      assert.equal(await restore(page, dialogs, 'bad.json', { ...backup, plans }), 'The reading plans in that backup are damaged, so nothing was restored.', why);
    }
    assert.deepEqual(await storedPlans(page), [['pp31', '2026-03-04', [1]]], 'nothing written');

    const old = { ...backup };
    delete old.plans;
    assert.equal(await restore(page, dialogs, 'old.json', old), 'Restored 0 chats. Restored 1 note.');
    assert.deepEqual(await storedPlans(page), [['pp31', '2026-03-04', [1]]], 'the plans here are as they were');
    assert.equal(await restore(page, dialogs, 'full.json', backup), 'Restored 0 chats. Restored 0 notes. Restored 1 reading plan.');
    assert.deepEqual((await storedPlans(page)).sort(), [['pp31', '2026-03-04', [1]], ['year', '2026-03-01', [1, 2]]]);
    await openPlans(page);
    assert.equal((await card(page, 'year')).count, '2 of 365 days read · 2 days behind');
    assert.equal((await card(page, 'pp31')).count, '1 of 31 days read · on schedule');
    await page.evaluate(() => window.__bible.go({ kind: 'notes' }));
    assert.equal(await page.locator('#nList .nrow').count(), 1, 'the Notes view lists no plan');
  } finally { await context.close(); }
});

test('verse of the day: every reference in the text, none twice; one verse all day, another the next day; read in context and ask', async () => {
  const { context, page } = await ready({ clock: { time: new Date(2026, 4, 10, 0, 5) } });
  try {
    const list = await page.evaluate(() => window.__bible.dailyVerses().map((d) => ({
      label: window.__bible.refLabel({ b: d.b, c: d.c, v1: d.v, v2: d.v }), carried: d.text, text: window.__bible.verseText(d.b, d.c, d.v),
    })));
    assert.ok(list.length >= 366, list.length + ' verses');
    assert.deepEqual(list.filter((d) => !d.text || d.carried !== d.text).map((d) => d.label), [], 'each carried verse is the text’s');
    assert.equal(new Set(list.map((d) => d.label)).size, list.length, 'no verse twice');
    const words = (t) => t.replace(/[[\]]/g, '').toLowerCase().replace(/[^a-z]+/g, ' ').trim();
    assert.equal(new Set(list.map((d) => words(d.carried))).size, list.length, 'no words under two references');
    // Over any run of 366 days, across a year's end, no verse comes back.
    const run = await page.evaluate(() => Array.from({ length: 366 }, (_, i) => window.__bible.dailyVerse(new Date(2027, 6, 1 + i)).label));
    assert.equal(new Set(run).size, 366);
    const at = (y, m, d, h, min) => page.evaluate((a) => window.__bible.dailyVerse(new Date(...a)).label, [y, m, d, h, min]);
    assert.equal(await at(2026, 4, 10, 0, 5), await at(2026, 4, 10, 23, 59));

    const shown = () => page.evaluate(() => [document.querySelector('.vday-ref').textContent, document.getElementById('vdayT').textContent]);
    const first = await shown();
    const want = list.find((d) => d.label === first[0]);
    assert.deepEqual(first, [await at(2026, 4, 10, 12, 0), want.text.replace(/[[\]]/g, '')]);
    assert.equal(await page.evaluate(() => document.querySelector('.vday').previousElementSibling.className), 'bible-cta');

    // The next morning, on coming back to the page.
    await page.clock.setSystemTime(new Date(2026, 4, 11, 7, 0));
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await until(async () => (await shown())[0] !== first[0]);
    const second = await shown();
    assert.equal(second[0], await at(2026, 4, 11, 7, 0));
    assert.equal(await page.locator('.vday').count(), 1);

    await page.getByRole('button', { name: 'Read in context' }).click();
    await page.waitForSelector('#bible.open #bBody .bverse.hit');
    const ref = second[0];
    assert.equal(await page.evaluate(() => { const v = window.__bible.state().view; return window.__bible.refLabel({ b: v.b, c: v.c, v1: v.v1, v2: v.v1 }); }), ref);
    assert.equal(await page.evaluate(() => document.querySelector('#bBody .bverse.hit').id), 'bv' + ref.split(':')[1]);

    await page.evaluate(() => window.__bible.closeBible());
    await page.getByRole('button', { name: 'Ask about this verse' }).click();
    await until(() => page.evaluate(() => !window.Sunmere.busy() && window.__page.state().current?.messages.length === 2));
    const asked = await page.evaluate(() => window.__page.state().current.messages[0].content);
    assert.equal(asked, 'Explain ' + ref + ' (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"' + second[1] + '"');
  } finally { await context.close(); }
});

test('the verse of the day is whole on the first drawn screen, before the Bible text loads, and starts no load', async () => {
  // No idle moment comes, so nothing loads the text.
  const { context, page } = await openPage(browser, eng.url, { init: () => { window.requestIdleCallback = () => 0; } });
  try {
    const card = await page.evaluate(() => ({ ref: document.querySelector('.vday-ref')?.textContent, words: document.getElementById('vdayT')?.textContent }));
    assert.ok(card.ref && card.words.length > 10, JSON.stringify(card));
    assert.deepEqual(await page.evaluate(() => [window.__bible.verseText(0, 1, 1),
      performance.getEntriesByType('resource').filter((e) => e.name.includes('kjv')).length]), ['', 0], 'the text is not loaded');
  } finally { await context.close(); }
});
