// Screenshots of the study notes on the real page, for review by eye:
//   node tools/screenshots/notes.mjs [out-folder]     (default scratch/screenshots)
// The reader with highlights, marks, an open note and the selection's row; the
// Notes view; an answer with "Save to notes". Wide and phone.
import { openPage, until } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('notes');
const day = (d) => Date.UTC(2026, 0, d);

try {
  for (const [label, viewport] of [['wide', { width: 1366, height: 820 }], ['phone', { width: 390, height: 800 }]]) {
    const { context, page } = await openPage(browser, eng.url, { context: { viewport, deviceScaleFactor: label === 'phone' ? 2 : 1 } });
    await page.evaluate(() => window.__bible.loadBible());
    await page.fill('#input', 'What do John 3:16 and Psalm 23 teach about God\'s care?');
    await page.press('#input', 'Enter');
    await until(async () => !(await page.evaluate(() => window.Sunmere.busy())) && (await page.locator('.save-note').count()) > 0);
    await page.click('.save-note');
    await shot(page, `${label}-answer-saved`);

    await page.evaluate((d) => window.Sunmere.notes.save([
      { id: 's1', kind: 'highlight', color: 'yellow', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], created: d[0], updated: d[0] },
      { id: 's2', kind: 'highlight', color: 'green', refs: [{ b: 42, c: 3, v1: 17, v2: 18 }], created: d[1], updated: d[1] },
      { id: 's3', kind: 'highlight', color: 'blue', refs: [{ b: 42, c: 3, v1: 3, v2: 3 }], created: d[1], updated: d[1] },
      { id: 's4', kind: 'highlight', color: 'pink', refs: [{ b: 42, c: 3, v1: 5, v2: 5 }], created: d[1], updated: d[1] },
      { id: 's5', kind: 'bookmark', label: 'Born again', refs: [{ b: 42, c: 3, v1: 3, v2: 7 }], created: d[2], updated: d[2] },
      { id: 's6', kind: 'note', text: '**Nicodemus** came *by night*: a ruler of the Jews, careful of being seen.\n\n- see John 7:50\n- and John 19:39', refs: [{ b: 42, c: 3, v1: 1, v2: 2 }], created: d[3], updated: d[3] },
    ], []), [day(1), day(2), day(3), day(4)]);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
    await page.click('.nmark-note');
    await shot(page, `${label}-reader-marks`);
    await page.locator('#bv16').scrollIntoViewIfNeeded();
    for (const v of [20, 21]) await page.click(`#bv${v} .vn`);
    await shot(page, `${label}-selection-row`);

    await page.click('#bClear');
    await page.evaluate(() => window.__bible.closeBible());
    if (label === 'phone') await page.click('#menuBtn');
    await page.click('#notesBtn');
    await until(() => page.locator('#nList .nrow').count());
    await shot(page, `${label}-notes-view`);
    await page.fill('#nq', 'night');
    await shot(page, `${label}-notes-search`);
    await context.close();
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
