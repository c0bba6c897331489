// Screenshots of the chat page, for review by eye:
//   node tools/screenshots/chat.mjs [out-folder]     (default scratch/screenshots)
// Needs the launcher and the development engine built (build/native, or
// SUNMERE_LAUNCHER / SUNMERE_DEV_ENGINE).
import fs from 'node:fs';
import path from 'node:path';
import { openPage, until, status, STORE } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { site, eng, browser, shots, shot, close } = await shooting('chat', { DEV_ENGINE_STREAM_MS: '20' });
const ready = page => until(async () => (await status(page)).dot === 'dot ok', { message: 'ready' });
const answered = page => until(async () => !(await page.evaluate(() => window.Sunmere.busy())), { timeout: 30000, message: 'answer' });
async function ask(page, text, think) {
  await page.setChecked('#think', !!think);
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await answered(page);
}

try {
  for (const [label, viewport, scale] of [['wide', { width: 1366, height: 820 }, 1], ['phone', { width: 390, height: 800 }, 2]]) {
    const { context, page } = await openPage(browser, eng.url, { context: { viewport, deviceScaleFactor: scale } });
    await ready(page);
    await shot(page, `${label}-empty`);

    await ask(page, 'What does the Bible say about worry?');
    await ask(page, 'Please show a table and some code', true);
    await page.locator('.msg.ai details.think').last().evaluate(d => { d.open = true; });
    await page.evaluate(() => { const l = document.getElementById('log'); l.scrollTop = l.scrollHeight; });
    await shot(page, `${label}-answer`);

    if (label === 'phone') {
      await page.click('#menuBtn');
      await until(() => page.evaluate(() => Math.abs(document.getElementById('side').getBoundingClientRect().left) < 1), { message: 'drawer open' });
      await shot(page, 'phone-drawer');
      await page.click('#scrim', { position: { x: viewport.width - 20, y: 200 } });
    }
    // A second chat, then the list searched for a word inside answers.
    await page.evaluate(() => window.__page.openChat(null));
    await ask(page, 'Rewrite my note about the lamp oil as a short list');
    if (label === 'phone') {
      await page.click('#menuBtn');
      await until(() => page.evaluate(() => Math.abs(document.getElementById('side').getBoundingClientRect().left) < 1), { message: 'drawer open' });
    }
    await page.fill('#search', 'asked table');
    await page.locator('#convs .conv').first().hover();
    await shot(page, `${label}-search`);
    await page.fill('#search', '');
    if (label === 'phone') await page.click('#scrim', { position: { x: viewport.width - 20, y: 200 } });

    // The helper row in a new chat, with the tip of a helper that had nothing to use.
    await page.evaluate(() => window.__page.openChat(null));
    await page.click('#helpers button:text-is("Summarize")');
    await shot(page, `${label}-helpers`);

    // The launcher's part of phone access: lan.json with addresses, and the code the page keeps.
    fs.writeFileSync(path.join(site.ui, 'lan.json'), JSON.stringify({ lan: true, ips: ['192.168.1.23', '10.0.0.5'], port: 8644 }));
    await page.evaluate(k => localStorage.setItem(k, 'Hq7cTz3mWp9sKd2nRbX4'), STORE + '.key');
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#phoneBody .qr svg'), { message: 'QR code' });
    await shot(page, `${label}-phone-on`);
    fs.writeFileSync(path.join(site.ui, 'lan.json'), JSON.stringify({ lan: false, port: 8644 }));
    await page.click('#phoneClose');
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#lanOn'), { message: 'phone panel off' });
    await shot(page, `${label}-phone-off`);
    await page.click('#phoneClose');

    await page.evaluate(() => document.getElementById('codeModal').classList.add('show'));
    await shot(page, `${label}-code`);
    await context.close();
  }
  // Stopped engine: the offline look.
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 1366, height: 820 } } });
  await ready(page);
  await eng.stop();
  await page.evaluate(() => window.__page.checkStatus());
  await until(async () => (await status(page)).dot === 'dot bad', { message: 'offline' });
  await shot(page, 'wide-offline');
  await context.close();
} finally {
  await close();
}
for (const f of shots) console.log(f);
