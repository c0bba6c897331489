// Screenshots of the dark theme and the largest text size, for review by eye:
//   node tools/screenshots/comfort.mjs [out-folder]     (default scratch/screenshots)
// Needs the launcher and the development engine built (see chat.mjs).
import { openPage, until } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';
import { seedChat } from '../../tests/page/lib/seed.mjs';

const { eng, browser, shots, shot, close } = await shooting('comfort');
const bible = async (page, view) => {
  await until(() => page.evaluate(() => !!window.__bible), { message: 'Bible script' });
  await page.evaluate(() => window.__bible.loadBible());
  await page.evaluate(v => window.__bible.openBible(v), view);
  await page.waitForTimeout(300);
};

try {
  const runs = [
    ['dark-wide', { width: 1366, height: 820 }, 1, 'dark', 'normal'],
    ['dark-phone', { width: 390, height: 800 }, 2, 'dark', 'normal'],
    ['largest-phone', { width: 360, height: 740 }, 2, 'light', 'largest'],
    ['largest-dark-phone', { width: 360, height: 740 }, 2, 'dark', 'largest'],
  ];
  for (const [label, viewport, scale, scheme, size] of runs) {
    const { context, page } = await openPage(browser, eng.url, {
      context: { viewport, deviceScaleFactor: scale, colorScheme: scheme, reducedMotion: 'reduce' },
      init: `localStorage.setItem('zaruzavuz.izera.textSize', ${JSON.stringify(size)})`,
    });
    await seedChat(page);
    await until(() => page.evaluate(() => document.querySelectorAll('#msgs .qmark').length), { message: 'quote marks' });
    await shot(page, `${label}-answer`);
    await page.evaluate(() => window.__page.openChat(null));
    await shot(page, `${label}-empty`);
    if (viewport.width < 760) {
      await page.click('#menuBtn');
      await page.waitForSelector('#side.open');
      await shot(page, `${label}-drawer`);
      await page.evaluate(() => document.getElementById('scrim').click());
    }
    await bible(page, { kind: 'chapter', b: 42, c: 3, v1: 16 });
    await page.click('#bv17 .vn');
    await shot(page, `${label}-chapter`);
    await bible(page, { kind: 'search', q: 'hope', scope: 'all' });
    await shot(page, `${label}-search`);
    await page.evaluate(() => window.__bible.closeBible());
    await page.click('#phoneBtn');
    await page.waitForSelector('#phone.show');
    await shot(page, `${label}-phone-dialog`);
    await context.close();
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
