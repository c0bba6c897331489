// Screenshots of versions and the message actions, wide and phone, for review by eye:
//   node tools/screenshots/versions.mjs [out-folder]     (default scratch/screenshots)
// Needs the launcher and the development engine built (build/native, or
// SUNMERE_LAUNCHER / SUNMERE_DEV_ENGINE).
import { openPage, until, status, STORE } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('versions', { DEV_ENGINE_STREAM_MS: '5', DEV_ENGINE_COUNT_ANSWERS: '1', DEV_ENGINE_MAX_TOKENS: '60' });
const ready = page => until(async () => (await status(page)).dot === 'dot ok', { message: 'ready' });
// Done when the thread has grown to n messages and nothing streams.
const answered = (page, n) => until(() => page.evaluate(n => !window.Sunmere.busy() && window.__page.state().current?.messages.length >= n, n), { timeout: 30000, message: 'answer' });
const bottom = page => page.evaluate(() => { const l = document.getElementById('log'); l.scrollTop = l.scrollHeight; });

const misquote = {
  id: 'mis', title: 'Love in the Bible', docIds: [], docInfo: {}, created: 1, updated: 1,
  messages: [{ role: 'user', content: 'What does the Bible say about love?' },
    { role: 'assistant', content: 'John 3:16 says, "For God so loved the world that he gave his one and only Son."\n\nAnd "The Lord is good to all" (Phillipians 3:1).', reasoning: '', sources: [] }],
};

try {
  for (const [label, viewport, scale, mobile] of [['wide', { width: 1366, height: 820 }, 1, false], ['phone', { width: 390, height: 800 }, 2, true]]) {
    const { context, page } = await openPage(browser, eng.url, { context: { viewport, deviceScaleFactor: scale, hasTouch: mobile, isMobile: mobile } });
    await ready(page);
    let n = 0;
    for (const q of ['Who was Ruth?', 'Where did she live?']) {
      await page.fill('#input', q);
      await page.click('#send');
      await answered(page, n += 2);
    }
    const rows = page.locator('#msgs > .msg');
    await rows.nth(3).getByRole('button', { name: 'Regenerate' }).click();
    await page.waitForTimeout(300);
    await answered(page, 4);
    await rows.nth(2).getByRole('button', { name: 'Edit' }).click();
    await page.locator('.editq textarea').fill('Where did Ruth live before she met Naomi?');
    await page.locator('.editq').getByRole('button', { name: 'Send' }).click();
    await page.waitForTimeout(300);
    await answered(page, 4);
    await bottom(page);
    if (!mobile) await rows.nth(2).hover();
    await shot(page, `${label}-thread`);

    await rows.nth(2).getByRole('button', { name: 'Edit' }).click();
    await bottom(page);
    await shot(page, `${label}-edit`);
    await page.keyboard.press('Escape');

    await page.evaluate(([c, store]) => new Promise(res => {
      const r = indexedDB.open(store + '.db');
      r.onsuccess = () => { const t = r.result.transaction('chats', 'readwrite'); t.objectStore('chats').put(c); t.oncomplete = () => { r.result.close(); res(); }; };
    }), [misquote, STORE]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    await page.evaluate(() => window.__page.openChat(window.__page.state().chats.find(c => c.id === 'mis')));
    await until(() => page.getByRole('button', { name: 'Fix the quotes' }).count(), { message: 'fix button' });
    await shot(page, `${label}-fix`);
    await page.getByRole('button', { name: 'Fix the quotes' }).click();
    await page.waitForTimeout(300);
    await answered(page, 2);
    await bottom(page);
    await shot(page, `${label}-fixed`);
    await context.close();
  }
} finally {
  await close();
}
for (const f of shots) console.log(f);
