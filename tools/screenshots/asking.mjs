// Screenshots of the ways of asking, for review by eye: the side panel's answer style and
// custom instructions, their dialog, a chat in a mode, the phone's status bar and the
// printed chat (print media), light and dark:
//   node tools/screenshots/asking.mjs [out-folder]     (default scratch/screenshots)
// Needs the launcher and the development engine built (build/native, or
// SUNMERE_LAUNCHER / SUNMERE_DEV_ENGINE).
import { openPage, until, status } from '../../tests/page/lib/harness.mjs';
import { shooting } from './lib.mjs';

const { eng, browser, shots, shot, close } = await shooting('asking', { DEV_ENGINE_STREAM_MS: '2' });
const ready = page => until(async () => (await status(page)).dot === 'dot ok', { message: 'ready' });
const answered = (page, n) => until(() => page.evaluate(n => !window.Sunmere.busy() && window.__page.state().current?.messages.length >= n, n), { timeout: 30000, message: 'answer' });

const chat = {
  id: 'shot1', title: 'Ruth and Naomi', created: Date.UTC(2026, 2, 14, 12), updated: Date.UTC(2026, 2, 14, 12), docIds: [], docInfo: {}, mode: 'study',
  messages: [
    { role: 'user', content: 'Who was Ruth?' },
    { role: 'assistant', content: '### Ruth of Moab\n\nRuth was a Moabite woman who stayed with her mother-in-law Naomi: "Intreat me not to leave thee" (Ruth 1:16).\n\n- She gleaned in the field of **Boaz** (Ruth 2:3).\n- She became the great-grandmother of David (Ruth 4:17).\n\n**For reflection:** what does her loyalty teach about *hesed*, steadfast love?', stats: '9.1 tokens/sec · 4.2s' },
    { role: 'user', content: 'What does "kinsman redeemer" mean?' },
    { role: 'assistant', content: 'The Hebrew word is *go\'el* (Strong\'s H1350): a near relative who buys back land or a family member. Boaz acts as one in Ruth 4:9-10, and "For God so loved the world" (John 3:16) shows the same pattern of redemption.\n\n| Verse | Point |\n|---|---|\n| Ruth 3:9 | Ruth asks Boaz to act |\n| Ruth 4:10 | Boaz redeems |' },
  ],
};

try {
  for (const scheme of ['light', 'dark']) {
    const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 1280, height: 800 }, colorScheme: scheme } });
    await page.evaluate(async c => { await window.__page.dbPut('chats', c); }, chat);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    await page.selectOption('#styleSel', 'precise');
    await until(() => page.evaluate(() => document.querySelector('#msgs .qcheck')), { timeout: 20000, message: 'quote marks' });
    await page.evaluate(() => { document.getElementById('log').scrollTop = 0; });
    await shot(page, `chat-${scheme}`);
    await page.click('#instrBtn');
    await page.fill('#instrText', 'I teach Sunday school to children aged 8 to 11. Keep answers short and kind, and suggest one question I can ask the class.');
    await shot(page, `dialog-${scheme}`);
    await page.click('#instrCancel');
    await page.emulateMedia({ media: 'print' });
    await page.setViewportSize({ width: 794, height: 1123 });
    await page.evaluate(() => { document.getElementById('printHead').innerHTML = ''; dispatchEvent(new Event('beforeprint')); window.scrollTo(0, 0); });
    await page.screenshot({ path: shots[0].replace(/asking-chat-light\.png$/, `asking-print-${scheme}.png`), fullPage: true });
    shots.push(shots[0].replace(/asking-chat-light\.png$/, `asking-print-${scheme}.png`));
    await context.close();
  }
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 390, height: 800 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true } });
  await ready(page);
  await page.selectOption('#modeSel', 'simple');
  await page.fill('#input', 'Who was Ruth?');
  await page.click('#send');
  await answered(page, 2);
  await shot(page, 'phone');
  await page.click('#menuBtn');
  await page.waitForTimeout(300);
  await shot(page, 'phone-drawer');
  await context.close();
  console.log(shots.join('\n'));
} finally {
  await close();
}
