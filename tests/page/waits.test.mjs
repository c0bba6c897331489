// The page's long waits, driven by Playwright's clock instead of real time: the shut-down
// button's /health polling (40 one-second polls) and the phone switch's lan.json polling
// (90 one-second tries), with their end states and the "Restarting…" status line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, status, tap, STORE, SCHEME } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
const OPENER = 'Corvane AI Company Sunmere Bible Setup';
let site, browser;
before(async () => { site = await writePage(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const writeLan = obj => fs.writeFileSync(path.join(site.ui, 'lan.json'), JSON.stringify(obj));
const body = page => page.evaluate(() => document.getElementById('phoneBody').innerText.replace(/\s+/g, ' ').trim());
const bold = page => page.$$eval('#phoneBody b', bs => bs.map(b => b.textContent));
const label = page => page.textContent('#powerBtn');

// Counts the page's requests per path: started (synchronously, inside the timer that makes
// them) and done (settled, counted before the page's own code goes on).
function countFetches() {
  const real = window.fetch;
  window.__started = {};
  window.__done = {};
  window.fetch = function (input) {
    const p = new URL(typeof input === 'string' ? input : input.url, location.href).pathname;
    window.__started[p] = (window.__started[p] || 0) + 1;
    const res = real.apply(this, arguments);
    const mark = () => { window.__done[p] = (window.__done[p] || 0) + 1; };
    res.then(mark, mark);
    return res;
  };
}
const counts = (page, p) => page.evaluate(p => [window.__started[p] || 0, window.__done[p] || 0], p);

// Opens the page with the clock installed, lets it start in flowing time, then stops the clock.
async function open(url, opts = {}) {
  const o = await openPage(browser, url, { clock: true, init: countFetches, ...opts });
  await until(async () => (await status(o.page)).dot === 'dot ok', { message: 'the ready status' });
  await o.page.clock.pauseAt(await o.page.evaluate(() => Date.now() + 1000));
  return o;
}

// One second of page time, then waits (in real time) for the n-th request to p to settle.
async function second(page, p, n) {
  await page.clock.runFor(1000);
  await until(async () => (await counts(page, p))[1] >= n, { message: `request ${n} to ${p}` });
}

test('shut-down: an engine that answers all 40 polls restores the button and explains', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page, dialogs, links } = await open(eng.url);
  try {
    const [h0] = await counts(page, '/health');
    await page.click('#powerBtn');
    await until(() => links.includes(SCHEME + ':now'), { message: 'the shut-down link' });
    assert.equal(dialogs.length, 1, 'the confirmation');
    // The first poll waits a full second.
    await page.clock.runFor(999);
    assert.equal((await counts(page, '/health'))[0], h0);
    await page.clock.runFor(1);
    await until(async () => (await counts(page, '/health'))[1] === h0 + 1);
    for (let i = 2; i <= 39; i++) await second(page, '/health', h0 + i);
    assert.equal(await label(page), 'Shutting down…');
    assert.equal(await page.isDisabled('#powerBtn'), true);
    assert.equal(dialogs.length, 1, 'no alert before the 40th poll');

    await page.clock.runFor(1000);
    await until(() => dialogs.length === 2, { message: 'the still-running alert' });
    assert.equal(dialogs[1], `${NAME} is still running. If your browser asked to open "${OPENER}", click "Open ${OPENER}". Otherwise use "Stop ${NAME}" in the Start menu.`);
    assert.deepEqual(await counts(page, '/health'), [h0 + 40, h0 + 40]);
    assert.equal(await label(page), 'Shut down');
    assert.deepEqual(await page.evaluate(() => [powerBtn.disabled, powerBtn.classList.contains('off'), window.__page.state().shutDown]), [false, false, false]);
    // The polling has ended: more time makes no further requests.
    await page.clock.runFor(60000);
    assert.deepEqual(await counts(page, '/health'), [h0 + 40, h0 + 40]);
  } finally { await context.close(); await eng.stop(); }
});

test('shut-down: an engine that stops after three polls ends in the final stopped state', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page, dialogs, links } = await open(eng.url);
  try {
    const [h0] = await counts(page, '/health');
    await page.click('#powerBtn');
    await until(() => links.includes(SCHEME + ':now'), { message: 'the shut-down link' });
    for (let i = 1; i <= 3; i++) await second(page, '/health', h0 + i);
    assert.equal(await label(page), 'Shutting down…');
    await eng.stop(); // the launcher's part, a little late
    await second(page, '/health', h0 + 4);
    await until(async () => (await label(page)) === 'Stopped', { message: 'the stopped button' });
    assert.deepEqual(await status(page), {
      text: `${NAME} is shut down and its memory is freed. To use it again, double-click the ${NAME} icon on your desktop.`, dot: 'dot bad' });
    assert.deepEqual(await page.evaluate(() => [powerBtn.disabled, powerBtn.classList.contains('off'), powerBtn.title, input.disabled, window.__page.state().shutDown]),
      [true, true, `${NAME} is shut down. Double-click the desktop icon to start it again.`, true, true]);
    assert.equal(dialogs.length, 1, 'no alert');
    // Final: no more polls and no status re-checks, however long the page stays open.
    await page.clock.runFor(120000);
    assert.deepEqual(await counts(page, '/health'), [h0 + 4, h0 + 4]);
    assert.equal((await status(page)).dot, 'dot bad');
  } finally { await context.close(); await eng.stop(); }
});

test('phone switch-on that the launcher never gets: 90 tries, then the failure text and a new code on Try again', async () => {
  writeLan({ lan: false, port: 1 });
  const eng = await startEngine({ ui: site.ui });
  const { context, page, links } = await open(eng.url);
  try {
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#lanOn'), { message: 'the off panel' });
    const [l0] = await counts(page, '/lan.json');
    const [h0] = await counts(page, '/health');
    await page.click('#lanOn');
    const link = await until(() => links.find(l => l.startsWith(SCHEME + ':lan-on-')), { message: 'the lan-on link' });
    const code = link.slice((SCHEME + ':lan-on-').length);
    assert.equal(await page.evaluate(() => window.__page.state().restarting), 'Restarting with phone access…');
    // Each try reads lan.json (still off) and /health; the engine stays ready, so the
    // status line keeps its ready text.
    for (let i = 1; i <= 89; i++) await second(page, '/health', h0 + i);
    assert.deepEqual(await counts(page, '/lan.json'), [l0 + 89, l0 + 89]);
    assert.ok((await body(page)).startsWith('Turning on phone access… this takes about 10–30 seconds.'));
    assert.equal(await page.locator('#phoneBody button').count(), 0);
    assert.equal((await status(page)).text, `Qwen3 1.7B is ready — running privately on this computer`);

    await second(page, '/health', h0 + 90);
    await until(() => page.isVisible('#lanOn'), { message: 'the failed-on panel' });
    assert.equal(await body(page), `Phone access didn't turn on. If your browser asked to open ${OPENER}, click Open ${OPENER} and try again. Try again`);
    assert.deepEqual(await bold(page), [OPENER, 'Open ' + OPENER]);
    assert.deepEqual(await page.$eval('#lanOn', b => [b.textContent, b.className]), ['Try again', 'ok']);
    assert.equal(await page.evaluate(() => window.__page.state().restarting), '');
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), code, 'the failed code stays stored');

    await tap(page, '#lanOn');
    const again = await until(() => links.filter(l => l.startsWith(SCHEME + ':lan-on-'))[1], { message: 'the second lan-on link' });
    const code2 = again.slice((SCHEME + ':lan-on-').length);
    assert.notEqual(code2, code);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), code2);
    assert.ok((await body(page)).startsWith('Turning on phone access…'));
  } finally { await context.close(); await eng.stop(); }
});

test('while the launcher restarts the engine, a failed check shows "Restarting with phone access…", then ready with the QR code', async () => {
  writeLan({ lan: false, port: 1 });
  const eng = await startEngine({ ui: site.ui });
  const { context, page, links } = await open(eng.url);
  try {
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#lanOn'));
    const [h0] = await counts(page, '/health');
    await page.click('#lanOn');
    const link = await until(() => links.find(l => l.startsWith(SCHEME + ':lan-on-')), { message: 'the lan-on link' });
    const code = link.slice((SCHEME + ':lan-on-').length);
    await second(page, '/health', h0 + 1);

    await eng.stop(); // the launcher takes the engine down
    const [l1] = await counts(page, '/lan.json');
    await second(page, '/lan.json', l1 + 1); // a try that cannot reach the engine
    // A send that fails for a network reason runs the status check.
    await page.fill('#input', 'are you there?');
    // Typed keys, like clicks, no longer reach a page that followed a custom-scheme link.
    await tap(page, '#send');
    await until(async () => (await status(page)).text === 'Restarting with phone access…', { message: 'the restarting status' });
    assert.equal((await status(page)).dot, 'dot');
    assert.equal(await page.isDisabled('#input'), false, 'the composer stays usable');
    // The re-check 3 s later still finds the engine gone and keeps the text.
    const [h1] = await counts(page, '/health');
    await page.clock.runFor(3000);
    await until(async () => (await counts(page, '/health'))[1] > h1, { message: 'the re-check' });
    assert.deepEqual(await status(page), { text: 'Restarting with phone access…', dot: 'dot' });

    writeLan({ lan: true, ips: ['192.168.1.23'], port: eng.port });
    await eng.restart({ apiKey: code });
    await until(async () => { await page.clock.runFor(1000); return page.isVisible('#lanOff'); }, { message: 'the on panel' });
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready again' });
    assert.equal((await status(page)).text, 'Qwen3 1.7B is ready — running privately on this computer');
    assert.equal(await page.textContent('#phoneBody .pin'), code);
    assert.equal(await page.evaluate(() => window.__page.state().restarting), '');
  } finally { await context.close(); await eng.stop(); }
});

test('phone switch-off that never happens: 90 tries, then the failure text without buttons', async () => {
  const key = 'Keep23456789abcdefgh';
  writeLan({ lan: true, ips: ['192.168.1.23'], port: 1 });
  const eng = await startEngine({ ui: site.ui, apiKey: key });
  const { context, page, links } = await open(eng.url, { init: `(${countFetches})(); localStorage.setItem('${STORE}.key', '${key}');` });
  try {
    await page.click('#phoneBtn');
    await until(() => page.isVisible('#lanOff'), { message: 'the on panel' });
    const [h0] = await counts(page, '/health');
    await page.click('#lanOff');
    await until(() => links.includes(SCHEME + ':lan-off'), { message: 'the lan-off link' });
    assert.equal(await page.evaluate(() => window.__page.state().restarting), 'Restarting without phone access…');
    for (let i = 1; i <= 89; i++) await second(page, '/health', h0 + i);
    assert.ok((await body(page)).startsWith('Turning off phone access… this takes about 10–30 seconds.'));

    await second(page, '/health', h0 + 90);
    await until(async () => (await body(page)).startsWith("Couldn't"), { message: 'the failed-off panel' });
    assert.equal(await body(page), `Couldn't turn it off. If your browser asked to open ${OPENER}, click Open ${OPENER}, or use Shut down.`);
    assert.deepEqual(await bold(page), [OPENER, 'Open ' + OPENER, 'Shut down']);
    assert.equal(await page.locator('#phoneBody button').count(), 0);
    assert.equal(await page.evaluate(() => window.__page.state().restarting), '');
    assert.equal((await status(page)).dot, 'dot ok');
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), key);
  } finally { await context.close(); await eng.stop(); }
});
