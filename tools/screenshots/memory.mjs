// Screenshots of related verses and verse memory, for review by eye:
//   node tools/screenshots/memory.mjs [out-folder]     (default scratch/screenshots)
// The related verses of John 3:3, the empty chat's review line, My memory verses, and
// practice at each step with a checked recall; light and dark, wide and phone.
import { openPage } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('memory');
const stamp = (days) => { const d = new Date(Date.now() + days * 864e5); return d.toISOString().slice(0, 10); };

try {
  for (const [label, viewport] of [['wide', { width: 1366, height: 820 }], ['phone', { width: 390, height: 800 }]]) {
    for (const scheme of ['light', 'dark']) {
      const name = `${label}-${scheme}`;
      const { context, page } = await openPage(browser, eng.url, {
        context: { viewport, colorScheme: scheme, deviceScaleFactor: label === 'phone' ? 2 : 1 },
      });
      await page.evaluate(() => window.__bible.loadBible());
      await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
      await page.click('#bv3 .vn');
      await shot(page, `${name}-selection`);
      await page.click('#bRelated');
      await page.waitForSelector('.rel-item');
      await shot(page, `${name}-related`);

      const now = Date.now();
      await page.evaluate(([now, a, b]) => window.Sunmere.notes.save([
        { id: 'mem-1', kind: 'memory', refs: [{ b: 18, c: 23, v1: 1, v2: 3 }], box: 0, due: a, created: now, updated: now },
        { id: 'mem-2', kind: 'memory', refs: [{ b: 42, c: 3, v1: 16, v2: 16 }], box: 3, due: b, created: now + 1, updated: now },
      ], []), [now, stamp(0), stamp(5)]);
      await page.evaluate(() => window.__bible.closeBible());
      await page.waitForSelector('#msgs .mem-today');
      await page.locator('#msgs .mem-today').scrollIntoViewIfNeeded();
      await shot(page, `${name}-empty-chat`);
      await page.evaluate(() => window.__bible.openBible({ kind: 'memory' }));
      await page.waitForSelector('.mem-row');
      await shot(page, `${name}-list`);
      await page.getByRole('button', { name: 'Practice John 3:16' }).click();
      await page.waitForSelector('#memText');
      await shot(page, `${name}-practice-read`);
      await page.click('[data-mem-step="1"]');
      await shot(page, `${name}-practice-third`);
      await page.click('[data-mem-step="2"]');
      await page.fill('#memIn', 'For God so loved the world, that he gave his only son');
      await page.click('#memCheck');
      await page.waitForSelector('.mem-bad');
      await shot(page, `${name}-practice-letters`);
      await page.click('[data-mem-step="3"]');
      await shot(page, `${name}-practice-hidden`);
      await context.close();
    }
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
