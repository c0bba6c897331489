// Screenshots of the reading plans and the verse of the day, for review by eye:
//   node tools/screenshots/plans.mjs [out-folder]     (default scratch/screenshots)
// The start screen with its verse card, the books view's way in, the plans on offer, two
// running plans (one days behind), and a finished one; light and dark, wide and phone.
import { openPage, until } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('plans');
const stamp = (days) => { const d = new Date(Date.now() - days * 864e5); return d.toISOString().slice(0, 10); };

try {
  for (const [label, viewport] of [['wide', { width: 1366, height: 820 }], ['phone', { width: 390, height: 800 }]]) {
    for (const scheme of ['light', 'dark']) {
      const name = `${label}-${scheme}`;
      const { context, page } = await openPage(browser, eng.url, {
        context: { viewport, colorScheme: scheme, deviceScaleFactor: label === 'phone' ? 2 : 1 },
      });
      await page.evaluate(() => window.__bible.loadBible());
      await page.locator('.vday').scrollIntoViewIfNeeded();
      await shot(page, `${name}-verse-of-the-day`);

      await page.evaluate(() => window.__bible.openBible({ kind: 'books' }));
      await page.click('[data-plans-open]');
      await shot(page, `${name}-offers`);

      const now = Date.now();
      await page.evaluate(([now, a, b, c]) => window.Sunmere.notes.save([
        { id: 'plan-year', kind: 'plan', plan: 'year', start: a, read: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12], refs: [], created: now, updated: now },
        { id: 'plan-pp31', kind: 'plan', plan: 'pp31', start: b, read: [1], refs: [], created: now + 1, updated: now },
        { id: 'plan-nt90', kind: 'plan', plan: 'nt90', start: c, read: Array.from({ length: 90 }, (_, i) => i + 1), refs: [], created: now + 2, updated: now },
      ], []), [now, stamp(15), stamp(0), stamp(100)]);
      await page.waitForSelector('.plan-finished, .plan-done');
      await shot(page, `${name}-running`);
      await page.evaluate(() => window.__bible.go({ kind: 'books' }));
      await shot(page, `${name}-books`);
      await context.close();
    }
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
