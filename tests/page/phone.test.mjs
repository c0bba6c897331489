// Phone panel: off, switching on (the test plays the launcher), QR code, switching off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { writePage, startEngine, launchBrowser, openPage, until, status, tap, STORE, SCHEME, ROOT } from './lib/harness.mjs';

const qrcode = createRequire(import.meta.url)(path.join(ROOT, 'node_modules/qrcode-generator/dist/qrcode.js'));
const NAME = 'Corvane AI Company Sunmere Bible';
const OPENER = 'Corvane AI Company Sunmere Bible Setup';
let site, browser;
before(async () => { site = await writePage(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const writeLan = obj => fs.writeFileSync(path.join(site.ui, 'lan.json'), JSON.stringify(obj));
const body = page => page.evaluate(() => document.getElementById('phoneBody').innerText.replace(/\s+/g, ' ').trim());

test('switching phone access on and off through the launcher links', async () => {
  writeLan({ lan: false, port: 1 });
  const eng = await startEngine({ ui: site.ui });
  const { context, page, links } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#phone'), { message: 'the phone dialog' });
    assert.equal(await body(page), `Chat with ${NAME} from your phone, tablet or another computer on the same Wi-Fi. The AI still runs on this computer, and nothing goes over the internet. `
      + "You'll get a QR code to scan with your phone's camera. A private access code keeps other people on the Wi-Fi out. Use it on your home or office Wi-Fi, not public Wi-Fi. Turn on phone access");
    assert.equal(await page.textContent('#phoneBody b'), 'same Wi-Fi');
    assert.equal(await page.getAttribute('#lanOn', 'class'), 'ok');

    await page.click('#lanOn');
    const link = await until(() => links.find(l => l.startsWith(SCHEME + ':lan-on-')), { message: 'the lan-on link' });
    const code = link.slice((SCHEME + ':lan-on-').length);
    assert.match(code, /^[A-HJ-NP-Za-km-z2-9]{20}$/);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), code, 'stored before the switch');
    assert.equal(await body(page), 'Turning on phone access… this takes about 10–30 seconds. '
      + `If your browser asks to open ${OPENER}, click Open ${OPENER} (it doesn't reinstall anything). If Windows asks whether to allow llama-server on networks, tick Private networks and click Allow.`);
    assert.equal(await page.locator('#phoneBody button').count(), 0);

    // The launcher's part: new lan.json, engine restarted with the code as its key.
    writeLan({ lan: true, ips: ['192.168.1.23', '10.0.0.5'], port: eng.port });
    await eng.restart({ apiKey: code });
    await until(() => page.isVisible('#lanOff'), { timeout: 15000, message: 'the on panel' });
    const url = `http://192.168.1.23:${eng.port}/`;
    assert.equal(await page.textContent('#phoneBody .url'), url);
    assert.equal(await page.textContent('#phoneBody .pin'), code);
    const text = await body(page);
    assert.ok(text.includes('1. Connect your phone to the same Wi-Fi. 2. Open the camera and point it at the code. 3. Tap the link that appears.'), text);
    assert.ok(text.includes(`If that doesn't load, try: http://10.0.0.5:${eng.port}/`), text);
    assert.ok(text.includes(`Not loading on the phone? Check it's on the same Wi-Fi (not mobile data), and that Windows allowed llama-server on Private networks. ${NAME} has to stay running on this computer.`), text);

    // The QR code holds the phone address with the code, as the library draws it at cell size 4, margin 2.
    const svg = await page.evaluate(() => {
      const s = document.querySelector('#phoneBody .qr svg');
      return s && { box: s.getAttribute('viewBox'), width: s.getAttribute('width'), d: s.querySelector('path').getAttribute('d'), w: s.getBoundingClientRect().width };
    });
    const q = qrcode(0, 'M');
    q.addData(url + '#k=' + code);
    q.make();
    const size = q.getModuleCount() * 4 + 4;
    assert.equal(svg.box, `0 0 ${size} ${size}`);
    assert.equal(svg.width, null, 'scalable');
    assert.equal(svg.d, /d="([^"]+)"/.exec(q.createSvgTag({ cellSize: 4, margin: 2, scalable: true }))[1]);
    assert.ok(Math.abs(svg.w - 190) < 2, 'drawn in a 190 px box');

    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready with the code' });
    await until(() => page.evaluate(() => phoneBtn.classList.contains('on')), { message: 'phone button on' });
    assert.equal(await page.getAttribute('#phoneBtn', 'title'), 'Phone access is on — click for the QR code');

    await tap(page, '#lanOff');
    await until(() => links.includes(SCHEME + ':lan-off'), { message: 'the lan-off link' });
    assert.equal(await body(page), `Turning off phone access… this takes about 10–30 seconds. If your browser asks to open ${OPENER}, click Open ${OPENER} (it doesn't reinstall anything).`);
    writeLan({ lan: false, port: eng.port });
    await eng.restart({ apiKey: '' });
    await until(() => page.isVisible('#lanOn'), { timeout: 15000, message: 'the off panel' });
    assert.equal(await page.textContent('#lanOn'), 'Turn on phone access');
    await until(() => page.evaluate(() => !phoneBtn.classList.contains('on')), { message: 'phone button off' });
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), code, 'switching off keeps the code');
    await tap(page, '#phoneClose');
    assert.equal(await page.isVisible('#phone'), false);
  } finally { await context.close(); await eng.stop(); }
});

test('phone access on without a local address offers only switching off', async () => {
  writeLan({ lan: true, port: 8644 });
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#lanOff'));
    assert.equal(await body(page), "Phone access is on, but this computer doesn't seem to be connected to a Wi-Fi or wired network. Connect to your Wi-Fi and reopen this panel. Turn off phone access");
    assert.equal(await page.getAttribute('#lanOff', 'class'), 'ghost');
    assert.equal(await page.evaluate(() => window.__page.phoneURL()), '');
  } finally { await context.close(); await eng.stop(); }
});

test('switching on while an answer streams only alerts; the code stays', async () => {
  writeLan({ lan: false, port: 1 });
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '400' } });
  const { context, page, dialogs, links } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    await page.evaluate(k => localStorage.setItem(k, 'Before23456789abcdefg'), STORE + '.key');
    await page.click('#phoneBtn');
    await page.fill('#input', 'a slow answer');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy));
    await page.click('#lanOn');
    await until(() => dialogs.length === 1);
    assert.deepEqual(dialogs, ['Please wait for the current answer to finish.']);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'Before23456789abcdefg');
    assert.deepEqual(links, []);
    assert.ok(await page.isVisible('#lanOn'));
  } finally { await context.close(); await eng.stop(); }
});

test('randomKey draws from the 57-letter alphabet', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    const keys = await page.evaluate(() => [window.__page.randomKey(), window.__page.randomKey(64), ...Array.from({ length: 200 }, () => window.__page.randomKey())]);
    assert.equal(keys[0].length, 20);
    assert.equal(keys[1].length, 64);
    const seen = new Set(keys.join(''));
    for (const ch of seen) assert.match(ch, /[A-HJ-NP-Za-km-z2-9]/);
    assert.ok(seen.size > 50, 'uses (nearly) the whole alphabet');
    assert.equal(new Set(keys).size, keys.length);
  } finally { await context.close(); await eng.stop(); }
});
