// Screenshots of the Bible reader on the real page, for review by eye:
//   node tools/screenshots/bible.mjs [out-folder]     (default scratch/screenshots)
// Needs the launcher and the development engine built (build/native, or
// SUNMERE_LAUNCHER / SUNMERE_DEV_ENGINE).
import { openPage, until } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('bible');

try {
  for (const [label, viewport] of [['wide', { width: 1366, height: 820 }], ['phone', { width: 390, height: 800 }]]) {
    const { context, page } = await openPage(browser, eng.url, { context: { viewport, deviceScaleFactor: label === 'phone' ? 2 : 1 } });
    await until(() => page.evaluate(() => !!document.querySelector('#msgs .bible-cta')));
    await page.evaluate(() => window.__bible.loadBible());
    await until(() => page.evaluate(() => document.getElementById('dot').className.includes('ok')));
    await shot(page, `${label}-empty-chat`);

    await page.click('.bible-cta button:has-text("Open the Bible")');
    await until(() => page.locator('#bBody .bbook-btn').count());
    await shot(page, `${label}-books`);

    await page.fill('#bq', 'John 3:16');
    await page.press('#bq', 'Enter');
    for (const v of [16, 17, 18, 21]) await page.click(`#bv${v} .vn`);
    await shot(page, `${label}-john3-selected`);

    // word study: the panel for "loved" in John 3:16
    await page.click('#bv16 .sw[aria-label="Word study: loved"]');
    await page.locator('#wPanel .wren').waitFor();
    await shot(page, `${label}-word-panel`);
    await page.keyboard.press('Escape');

    await page.click('#bClear');
    await page.selectOption('#bScope', 'nt');
    await page.fill('#bq', 'love');
    await page.press('#bq', 'Enter');
    await shot(page, `${label}-search`);

    await page.evaluate(() => window.__bible.go({ kind: 'chapter', b: 18, c: 23 }));
    await page.click('#bTr');
    await until(async () => (await page.locator('#bTr').textContent()) === 'Translate again');
    await page.locator('#bTrOut').scrollIntoViewIfNeeded();
    await shot(page, `${label}-translated`);

    await page.keyboard.press('Escape');
    await page.fill('#input', 'What do John 3:16 and Psalm 23 teach about God\'s care? Compare Romans 8:28.');
    await page.press('#input', 'Enter');
    await until(async () => !(await page.evaluate(() => window.Sunmere.busy())) && (await page.locator('#msgs a.vref').count()) > 0);
    await shot(page, `${label}-answer-links`);

    // the quote check: one faithful quote, one in a modern wording, its comparison open
    await page.fill('#input', 'Psalm 23:1 says, \u201cThe LORD is my shepherd; I shall not want.\u201d And \u201cFor God so loved the world that he gave his one and only Son, that whoever believes in him shall not perish but have eternal life\u201d (John 3:16).');
    await page.press('#input', 'Enter');
    await until(async () => !(await page.evaluate(() => window.Sunmere.busy())) &&
      (await page.locator('#msgs .bubble.ai').last().locator('.qcheck').count()) === 2);
    await page.locator('#msgs .bubble.ai').last().locator('button.qmark').click();
    await shot(page, `${label}-quote-check`);
    await context.close();
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
