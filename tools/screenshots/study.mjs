// Screenshots of the commentary panel and the parallel view, light and dark, wide and phone:
//   node tools/screenshots/study.mjs [out-folder]     (default scratch/screenshots)
import { openPage, until } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { browser, eng, shot, close } = await shooting('study');

try {
  for (const [label, viewport] of [['wide', { width: 1366, height: 820 }], ['phone', { width: 390, height: 800 }]]) {
    for (const scheme of ['light', 'dark']) {
      const name = label + '-' + scheme;
      const { context, page } = await openPage(browser, eng.url, { context: { viewport, colorScheme: scheme, deviceScaleFactor: label === 'phone' ? 2 : 1 } });
      await page.evaluate(() => window.__bible.loadBible());
      await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
      await page.click('#bComm');
      await page.locator('#cPanel .chd').first().waitFor();
      await shot(page, `${name}-commentary-chapter`);
      await page.click('#cClose');
      await page.click('#bv16 .vn');
      await page.click('#bComm');
      await page.locator('#cPanel .chd').first().waitFor();
      await shot(page, `${name}-commentary-verse`);
      await page.click('#cClose');
      await page.click('#bClear');
      await page.click('#bPar');
      await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length > 10));
      await page.evaluate(() => { document.querySelector('#bv16').scrollIntoView(); });
      await page.click('#bv16 .bfn');
      await shot(page, `${name}-parallel`);
      await page.click('#bPar');
      await context.close();
    }
  }
} finally {
  await close();
}
