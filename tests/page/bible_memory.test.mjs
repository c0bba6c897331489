// Related verses and verse memory on the real chat page: the related list of a verse (its
// order, sources, "More", opening a verse), the memory comparison and schedule, practice by
// keyboard, the review line of the empty chat across days and time zones, and backups.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openBible, until, backupJSON, restore, STORE } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const ready = (opts) => openBible(browser, eng.url, opts);
const selectVerses = async (page, b, c, verses) => {
  await page.evaluate(([b, c]) => window.__bible.openBible({ kind: 'chapter', b, c }), [b, c]);
  await page.waitForSelector('#bv1');
  for (const v of verses) await page.click(`#bv${v} .vn`);
};
const storedMemory = (page) => page.evaluate((db) => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => {
    const g = r.result.transaction('notes').objectStore('notes').getAll();
    g.onsuccess = () => { r.result.close(); res(g.result.filter((n) => n.kind === 'memory').map((n) => [n.refs[0], n.box, n.due])); };
  };
}), STORE + '.db');
const memRec = (id, ref, box, due, extra) => ({ id, kind: 'memory', refs: [ref], box, due, created: 1, updated: 1, ...extra });
const reviewLine = (page) => page.evaluate(() => document.querySelector('#msgs .mem-today')?.textContent || '');

test('related verses: ranked with their sources, twelve then More, a click opens the verse and Back returns', async () => {
  const { context, page } = await ready({ files: /related/ });
  try {
    await selectVerses(page, 0, 1, [2]);
    await page.click('#bRelated');
    await page.waitForSelector('.rel-item');
    assert.equal(await page.textContent('#bTitle'), 'Related verses');
    assert.equal(await page.textContent('#bBody .bhd'), 'Related to Genesis 1:2');
    const first = await page.locator('.rel-item').first();
    // linked by two sources, so first; each says where it comes from
    assert.equal(await first.locator('.rel-ref b').textContent(), 'Jeremiah 4:23-27');
    assert.match(await first.locator('.rel-t').textContent(), /^I beheld the earth, and, lo, it was without form, and void/);
    assert.equal(await first.locator('.rel-src').textContent(), 'Scofield Reference Notes · Nave’s: Darkness');
    assert.equal(await page.locator('.rel-item').count(), 12);
    assert.equal(await page.locator('#bRelMore').count(), 0, 'twelve need no More');

    await selectVerses(page, 42, 3, [3]);
    await page.click('#bRelated');
    await page.waitForSelector('.rel-item');
    assert.equal(await page.locator('.rel-item').count(), 12);
    const labels = await page.locator('.rel-ref b').allTextContents();
    assert.deepEqual(labels.slice(0, 3), ['Psalms 51:5', 'Jeremiah 17:9', 'Mark 7:21-23']);
    // a passage shows every verse's words, numbered after the first
    assert.match(await page.locator('.rel-item').nth(2).locator('.rel-t').textContent(), /^For from within, .* 22 Thefts, .* 23 All these evil things/);
    await page.focus('#bRelMore');
    assert.equal(await page.textContent('#bRelMore'), 'More (14)');
    await page.keyboard.press('Enter');
    await until(async () => (await page.locator('.rel-item').count()) === 26);
    assert.ok(await page.evaluate(() => document.activeElement === document.querySelectorAll('.rel-ref')[12]), 'the keyboard goes on at the first verse More brought');

    await page.locator('.rel-ref').first().click();
    assert.deepEqual(await page.evaluate(() => { const v = window.__bible.state().view; return [v.kind, v.b, v.c, v.v1, v.v2]; }), ['chapter', 18, 51, 5, 5]);
    assert.equal(await page.locator('#bv5.hit').count(), 1);
    await page.click('#bBack');
    assert.equal(await page.locator('.rel-item').count(), 26, 'Back returns to the whole list');

    // a verse no work links to says so
    await page.evaluate(() => window.__bible.go({ kind: 'related', b: 6, c: 15, v: 15 }));
    assert.equal(await page.textContent('#bBody .bnote'), 'The study works carried here link no other verses to Judges 15:15.');
  } finally { await context.close(); }
});

test('related verses: the file is fetched on first use only, and a failed load says so and is tried again', async () => {
  let fail = true;
  const { context, page, fetched } = await ready({
    files: /related/,
    routes: [['**/lib/related.json.gz', (route) => (fail ? route.fulfill({ status: 404, body: 'gone' }) : route.continue())]],
  });
  try {
    assert.deepEqual(fetched, [], 'not fetched at start');
    await selectVerses(page, 42, 3, [16]);
    await page.click('#bRelated');
    await page.waitForSelector('#bBody .bnote.err');
    assert.equal(await page.textContent('#bBody .bnote.err'), 'The related verses could not be loaded (404).');
    fail = false;
    await selectVerses(page, 42, 3, [16]);
    await page.click('#bRelated');
    await page.waitForSelector('.rel-item');
    assert.equal(fetched.length, 2);
  } finally { await context.close(); }
});

test('checking a recall: letter case, punctuation, LORD, supplied words and apostrophes don’t count; the first difference is named', async () => {
  const { context, page } = await ready();
  try {
    const res = await page.evaluate(() => {
      const t = (b, c, v) => window.__bible.plain(window.__bible.verseText(b, c, v));
      const cmp = (typed, text) => { const r = window.__bible.memCompare(typed, text); return [r.ok, r.at, r.typed, r.want]; };
      const ps = t(18, 118, 24);   // This [is] the day [which] the LORD hath made; ...
      return {
        ps,
        cases: [
          cmp('this is the day which the lord hath made we will rejoice and be glad in it', ps),
          cmp('  This is the day,  which the Lord hath made!! we will rejoice and be glad in it ', ps),
          cmp('This is the day which the LORD hath maid; we will rejoice and be glad in it.', ps),
          cmp('This is the day which the LORD hath made', ps),
          cmp('This is the day which the LORD hath made; we will rejoice and be glad in it. Amen', ps),
          cmp('This the day which the LORD hath made; we will rejoice and be glad in it.', ps),
          cmp('It is the Lords doing', 'It is the LORD’s doing'),
          cmp('offer a burnt offering', 'offer a burnt-offering'),
          cmp('', ps),
        ],
      };
    });
    assert.equal(res.ps, 'This is the day which the LORD hath made; we will rejoice and be glad in it.');
    assert.deepEqual(res.cases, [
      [true, -1, '', ''],
      [true, -1, '', ''],
      [false, 8, 'maid', 'made'],
      [false, 9, '', 'we'],
      [false, 17, 'amen', ''],
      [false, 1, 'the', 'is'],   // a supplied word counts as a word
      [true, -1, '', ''],
      [true, -1, '', ''],
      [false, 0, '', 'this'],
    ]);
  } finally { await context.close(); }
});

test('the schedule: boxes of 1 to 32 days, right moves up, wrong back to the first; local calendar days across months, leap days and clock changes', async () => {
  const { context, page } = await ready();
  try {
    const r = await page.evaluate(() => {
      const { memAfter, addDays, memDue } = window.__bible;
      const rec = (box, due) => ({ box, due });
      return {
        after: [
          memAfter(rec(0, '2026-03-07'), true, '2026-03-07'),
          memAfter(rec(1, '2026-03-09'), true, '2026-03-09'),
          memAfter(rec(4, '2026-03-01'), true, '2026-03-01'),
          memAfter(rec(5, '2026-03-01'), true, '2026-03-01'),
          memAfter(rec(3, '2026-03-01'), false, '2026-03-01'),
          // reviewed three days late: the next due date counts from the day of the review
          memAfter(rec(2, '2026-03-05'), true, '2026-03-08'),
        ],
        days: [addDays('2026-03-07', 1), addDays('2026-03-28', 4), addDays('2026-12-31', 1), addDays('2028-02-28', 1), addDays('2027-02-28', 1), addDays('2026-10-24', 8)],
        due: [memDue(rec(0, '2026-03-10'), '2026-03-09'), memDue(rec(0, '2026-03-10'), '2026-03-10'), memDue(rec(0, '2026-03-10'), '2026-03-14')],
      };
    });
    assert.deepEqual(r.after, [
      { box: 1, due: '2026-03-09', seen: '2026-03-07' },
      { box: 2, due: '2026-03-13', seen: '2026-03-09' },
      { box: 5, due: '2026-04-02', seen: '2026-03-01' },
      { box: 5, due: '2026-04-02', seen: '2026-03-01' },
      { box: 0, due: '2026-03-02', seen: '2026-03-01' },
      { box: 3, due: '2026-03-16', seen: '2026-03-08' },
    ]);
    assert.deepEqual(r.days, ['2026-03-08', '2026-04-01', '2027-01-01', '2028-02-29', '2027-03-01', '2026-11-01']);
    assert.deepEqual(r.due, [false, true, true], 'a missed day stays due');
  } finally { await context.close(); }
});

test('"today" is the local day: the same moment in New York and in Tokyo, a missed day, and the review line of the empty chat', async () => {
  // 03:30 UTC on 10 March 2026: still the 9th in New York, already the 10th in Tokyo
  const at = new Date(Date.UTC(2026, 2, 10, 3, 30));
  const recs = [memRec('m1', { b: 18, c: 23, v1: 1, v2: 1 }, 0, '2026-03-10'), memRec('m2', { b: 42, c: 11, v1: 35, v2: 35 }, 2, '2026-03-08')];
  for (const [tz, line, due] of [['America/New_York', 'Verses to review today: 1', '2026-03-10'], ['Asia/Tokyo', 'Verses to review today: 2', '2026-03-11']]) {
    const { context, page } = await ready({ clock: { time: at }, context: { timezoneId: tz } });
    try {
      await page.evaluate((r) => window.Sunmere.notes.save(r, []), recs);
      await until(async () => (await reviewLine(page)) === line, { message: tz });
      assert.deepEqual(await page.evaluate(() => { const l = document.querySelector('#msgs .mem-today'); return [l.previousElementSibling.className, l.previousElementSibling.previousElementSibling.className]; }),
        ['vday', 'bible-cta'], 'under the shortcuts and the verse of the day');
      // a wrong recall today is due again tomorrow, by the local calendar
      await page.evaluate(() => window.__bible.openBible({ kind: 'memory' }));
      await page.getByRole('button', { name: 'Review John 11:35' }).click();
      await page.fill('#memIn', 'Jesus slept');
      await page.click('#memCheck');
      await until(async () => (await page.textContent('#memRes')).includes('next review'));
      assert.deepEqual((await storedMemory(page)).find(([r]) => r.c === 11), [{ b: 42, c: 11, v1: 35, v2: 35 }, 0, due], tz);
    } finally { await context.close(); }
  }
});

test('practice by keyboard: Memorize, the steps of hiding, Check with the first difference, the review recorded once; passages of up to five verses', async () => {
  const { context, page, dialogs } = await ready({ clock: { time: new Date(2026, 4, 4, 9, 0) } });
  try {
    // more than five verses, or verses apart, can't be one passage
    await selectVerses(page, 18, 23, [1, 2, 3, 4, 5, 6]);
    await page.click('#bMemorize');
    await selectVerses(page, 18, 23, [1, 3]);
    await page.click('#bMemorize');
    assert.deepEqual(dialogs, ['A memory passage can hold up to 5 verses. Select fewer verses.', 'Select verses that follow one another to memorize them as one passage.']);
    assert.deepEqual(await storedMemory(page), []);

    await selectVerses(page, 18, 118, [24]);
    await page.click('#bMemorize');
    await page.waitForSelector('#memText');
    assert.equal(await page.textContent('#bTitle'), 'Memorize Psalms 118:24');
    const shown = () => page.evaluate(() => {
      const el = document.getElementById('memText').cloneNode(true);
      el.querySelectorAll('.sr-only').forEach((s) => s.remove());
      return el.textContent;
    });
    const spoken = () => page.evaluate(() => {
      const el = document.getElementById('memText').cloneNode(true);
      el.querySelectorAll('[aria-hidden="true"]').forEach((s) => s.remove());
      return el.textContent;
    });
    assert.equal(await shown(), 'This is the day which the LORD hath made; we will rejoice and be glad in it.');
    await page.click('#memNext');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-pressed')), 'true', 'the keyboard is on the step shown');
    assert.equal(await shown(), 'This is ___ day which ___ LORD hath ____; we will _______ and be ____ in it.');
    assert.equal(await spoken(), 'This is blank day which blank LORD hath blank; we will blank and be blank in it.');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    assert.equal(await shown(), 'T___ i_ t__ d__ w____ t__ L___ h___ m___; w_ w___ r______ a__ b_ g___ i_ i_.');
    assert.equal(await spoken(), 'T blank i blank t blank d blank w blank t blank L blank h blank m blank; w blank w blank r blank a blank b blank g blank i blank i blank.');
    await page.click('[data-mem-step="3"]');
    assert.equal(await shown(), '____ __ ___ ___ _____ ___ ____ ____ ____; __ ____ _______ ___ __ ____ __ __.');
    assert.equal(await page.locator('#memNext').count(), 0);

    // wrong: the first difference, and the verse goes back to every day
    await page.getByLabel('Type it from memory').fill('This is the day which the Lord hath maid, we will rejoice and be glad in it');
    await page.focus('#memIn');
    await page.keyboard.press('Control+Enter');
    await until(async () => (await page.textContent('#memRes')).startsWith('Word'));
    assert.equal(await page.textContent('#memRes'), 'Word 9 differs: you typed “maid”, the verse has “made”. Back to every day: next review May 5, 2026.');
    assert.equal(await page.getAttribute('#memRes', 'role'), 'status');
    assert.deepEqual(await storedMemory(page), [[{ b: 18, c: 118, v1: 24, v2: 24 }, 0, '2026-05-05']]);
    assert.equal(await page.inputValue('#memIn'), 'This is the day which the Lord hath maid, we will rejoice and be glad in it', 'what was typed stays');
    // a second check the same day is practice only
    await page.fill('#memIn', 'This is the day which the LORD hath made; we will rejoice and be glad in it.');
    await page.click('#memCheck');
    await until(async () => (await page.textContent('#memRes')).startsWith('Right'));
    assert.equal(await page.textContent('#memRes'), 'Right: every word matches.');
    assert.deepEqual(await storedMemory(page), [[{ b: 18, c: 118, v1: 24, v2: 24 }, 0, '2026-05-05']]);

    // the next day it is due: a right recall moves it up to every two days
    await page.clock.setSystemTime(new Date(2026, 4, 5, 8, 0));
    await page.evaluate(() => window.__bible.go({ kind: 'memory' }));
    assert.equal(await page.textContent('#bBody .bcount'), 'Verses to review today: 1');
    await page.getByRole('button', { name: 'Review Psalms 118:24' }).click();
    assert.equal(await page.evaluate(() => document.activeElement.id), 'memIn', 'a review starts with the words hidden, ready to type');
    await page.keyboard.type('this is the day which the LORD hath made we will rejoice and be glad in it');
    await page.keyboard.press('Control+Enter');
    await until(async () => (await page.textContent('#memRes')).includes('Next review'));
    assert.equal(await page.textContent('#memRes'), 'Right: every word matches. Next review May 7, 2026.');
    assert.deepEqual(await storedMemory(page), [[{ b: 18, c: 118, v1: 24, v2: 24 }, 1, '2026-05-07']]);

    // a passage of five; Memorize on a passage already there opens it
    await selectVerses(page, 42, 3, [16, 17, 18, 19, 20]);
    await page.click('#bMemorize');
    await page.waitForSelector('#memText');
    assert.equal(await page.textContent('#bTitle'), 'Memorize John 3:16-20');
    await selectVerses(page, 42, 3, [16, 17, 18, 19, 20]);
    await page.click('#bMemorize');
    await page.waitForSelector('#memText');
    assert.equal((await storedMemory(page)).length, 2);

    await page.evaluate(() => window.__bible.go({ kind: 'memory' }));
    assert.deepEqual(await page.locator('.mem-t').allTextContents(), ['John 3:16-20Every day · review today', 'Psalms 118:24Every 2 days · next review May 7, 2026']);
    await page.getByRole('button', { name: 'Remove John 3:16-20' }).click();
    await until(async () => (await page.locator('.mem-row').count()) === 1);
    assert.equal(dialogs.at(-1), 'Remove John 3:16-20 from your memory verses?');
  } finally { await context.close(); }
});

test('backups carry the memory verses in a list of their own; restore brings them back; damaged ones change nothing', async () => {
  const note = { id: 'n1', kind: 'bookmark', label: '', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], created: 5, updated: 5 };
  const mem = memRec('mem-1', { b: 18, c: 23, v1: 1, v2: 3 }, 3, '2026-03-12', { seen: '2026-03-04' });
  const a = await ready();
  let backup;
  try {
    await a.page.evaluate((recs) => window.Sunmere.notes.save(recs, []), [note, mem]);
    backup = await backupJSON(a.page);
    assert.deepEqual([backup.notes.map((n) => n.id), backup.memory], [['n1'], [mem]]);
  } finally { await a.context.close(); }

  const { context, page, dialogs } = await ready({ clock: { time: new Date(2026, 2, 12, 9, 0) } });
  try {
    for (const [why, memory] of [['not a list', { 'mem-1': mem }], ['six verses', [{ ...mem, refs: [{ b: 18, c: 23, v1: 1, v2: 6 }] }]],
      ['box 6', [{ ...mem, box: 6 }]], ['no due date', [{ ...mem, due: 'soon' }]], ['two refs', [{ ...mem, refs: [mem.refs[0], mem.refs[0]] }]]]) {
      assert.equal(await restore(page, dialogs, 'bad.json', { ...backup, memory }), 'The memory verses in that backup are damaged, so nothing was restored.', why);
    }
    assert.deepEqual(await storedMemory(page), [], 'nothing written');
    assert.equal(await restore(page, dialogs, 'full.json', backup), 'Restored 0 chats. Restored 1 note. Restored 1 memory verse.');
    assert.deepEqual(await storedMemory(page), [[{ b: 18, c: 23, v1: 1, v2: 3 }, 3, '2026-03-12']]);
    await until(async () => (await reviewLine(page)) === 'Verses to review today: 1');
    await page.evaluate(() => window.__bible.openBible({ kind: 'notes' }));
    await page.waitForSelector('#nList');
    assert.equal(await page.locator('#nList .nrow').count(), 1, 'the Notes view lists no memory verse');
    assert.equal(await restore(page, dialogs, 'again.json', backup), 'Restored 0 chats. Restored 0 notes. Restored 0 memory verses.');
  } finally { await context.close(); }
});
