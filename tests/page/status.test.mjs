// Page core: terms, engine status states, access code dialog and shut-down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status, tap, STORE, SCHEME } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
let site, browser;
before(async () => { site = await writePage(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('terms dialog shows on the first visit, stores the time and reopens from the footer', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url, { terms: false });
  try {
    assert.ok(await page.isVisible('#terms'));
    await page.click('#agree');
    assert.equal(await page.isVisible('#terms'), false);
    const stored = await page.evaluate(k => localStorage.getItem(k), STORE + '.terms');
    assert.match(stored, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input');
    await page.reload();
    await until(() => page.evaluate(() => window.__page && true));
    assert.equal(await page.isVisible('#terms'), false);
    await page.click('#termsLink');
    assert.ok(await page.isVisible('#terms'));
    assert.ok(!page.url().endsWith('#'), 'the Terms link is not followed');
  } finally { await context.close(); await eng.stop(); }
});

test('version badge, footer version and e-mail subjects carry the version once', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    const v = await page.evaluate(() => ({
      badge: [...document.querySelectorAll('.brand .ver')].map(e => [e.textContent, e.title]),
      foot: [...document.querySelectorAll('footer .ver-f')].map(e => e.textContent),
      mails: [...document.querySelectorAll('a[href^="mailto:"]')].map(a => a.getAttribute('href')),
    }));
    assert.deepEqual(v.badge, [['v1.4.0', NAME + ' version 1.4.0']]);
    assert.deepEqual(v.foot, ['Version 1.4.0']);
    assert.ok(v.mails.length > 0);
    for (const m of v.mails) {
      if (/subject=/i.test(m)) assert.match(m, /subject=[^&]*%20\(v1\.4\.0\)$/);
    }
  } finally { await context.close(); await eng.stop(); }
});

test('an empty version adds no badge, no footer text and no subject suffix', async () => {
  const eng = await startEngine({ ui: site.ui });
  // Catches the configuration as the page's first script sets it.
  const init = () => Object.defineProperty(window, 'APP', {
    configurable: true,
    get() { return this.__app; },
    set(v) { v.version = '  '; this.__app = v; },
  });
  const { context, page } = await openPage(browser, eng.url, { init });
  try {
    const v = await page.evaluate(() => ({
      badges: document.querySelectorAll('.ver, .ver-f').length,
      mails: [...document.querySelectorAll('a[href*="subject="]')].map(a => a.getAttribute('href')),
    }));
    assert.equal(v.badges, 0);
    assert.ok(v.mails.length > 0);
    for (const m of v.mails) assert.ok(!m.includes('(v'), m);
  } finally { await context.close(); await eng.stop(); }
});

test('an engine still loading shows the not-running state, then turns ready within 3 s of its first 200', async () => {
  const eng = await startEngine({ ui: site.ui, wait: 'listening', env: { DEV_ENGINE_LOAD_MS: '6000' } });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot bad', { message: 'offline status' });
    const s = await status(page);
    assert.equal(s.text, `${NAME} isn't running. Double-click the ${NAME} icon on your desktop.`);
    assert.deepEqual(await page.evaluate(() => [input.disabled, send.disabled, input.placeholder]),
      [true, true, 'Not running. Double-click the desktop icon to start it again.']);
    await until(async () => (await fetch(eng.url + 'health')).status === 200, { message: 'engine ready' });
    const seen = Date.now();
    await until(async () => (await status(page)).dot === 'dot ok', { timeout: 3500, message: 'ready status' });
    assert.ok(Date.now() - seen <= 3500);
    assert.equal((await status(page)).text, 'Qwen3 1.7B is ready — running privately on this computer');
    assert.deepEqual(await page.evaluate(() => [input.disabled, send.disabled, input.placeholder]), [false, false, 'Ask anything…']);
    assert.equal(await page.evaluate(() => window.__page.state().nCtx), 8192);
  } finally { await context.close(); await eng.stop(); }
});

test('going offline twice, then online, restores the template placeholder; /props context size is used', async () => {
  const eng = await startEngine({ ui: site.ui, ctx: 4096 });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    assert.equal(await page.evaluate(() => window.__page.state().nCtx), 4096);
    const seen = await page.evaluate(() => {
      const p = window.__page, out = [];
      p.setOffline(true); p.setOffline(true); out.push(input.placeholder, input.disabled);
      p.setOffline(false); out.push(input.placeholder, input.disabled);
      p.setOffline(false); out.push(input.placeholder);
      return out;
    });
    assert.deepEqual(seen, ['Not running. Double-click the desktop icon to start it again.', true, 'Ask anything…', false, 'Ask anything…']);
  } finally { await context.close(); await eng.stop(); }
});

test('an access code missing: 401 from /props shows the code dialog; a code entered connects', async () => {
  const eng = await startEngine({ ui: site.ui, apiKey: 'Abcdefgh23456789WXYZ' });
  // The real engine serves only "/" without the code; the page itself loads.
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(() => page.isVisible('#codeModal'), { message: 'code dialog' });
    assert.deepEqual(await status(page), { text: 'Enter the access code to connect.', dot: 'dot bad' });
    assert.equal(await page.evaluate(() => document.activeElement.id), 'codeInput');
    await page.click('#codeOk');
    assert.ok(await page.isVisible('#codeModal'), 'an empty entry does nothing');
    await page.fill('#codeInput', '  Abcdefgh23456789WXYZ  ');
    await page.press('#codeInput', 'Enter');
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready with the code' });
    assert.equal(await page.isVisible('#codeModal'), false);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'Abcdefgh23456789WXYZ');
  } finally { await context.close(); await eng.stop(); }
});

test('an unusable stored code counts as none; the dialog keeps only a clean code and does not open twice', async () => {
  const eng = await startEngine({ ui: site.ui, apiKey: 'Abcdefgh23456789WXYZ' });
  const { context, page } = await openPage(browser, eng.url);
  try {
    // A paste carried a zero-width space into the stored code.
    await page.evaluate(k => localStorage.setItem(k, 'Abcdefgh\u200b23456789WXYZ'), STORE + '.key');
    await page.reload();
    await until(() => page.isVisible('#codeModal'), { message: 'code dialog for an unusable code' });
    assert.deepEqual(await status(page), { text: 'Enter the access code to connect.', dot: 'dot bad' });

    // A second 401 while the dialog is open leaves it alone (the cursor stays where the user put it).
    await page.focus('#codeOk');
    await page.evaluate(() => window.__page.checkStatus());
    assert.equal(await page.evaluate(() => document.activeElement.id), 'codeOk');

    await page.fill('#codeInput', 'Abcd efgh 2345');
    await page.press('#codeInput', 'Enter');
    assert.ok(await page.isVisible('#codeModal'), 'a code with spaces inside is refused');
    assert.ok(await page.isVisible('#codeErr'));
    assert.match(await page.textContent('#codeErr'), /isn't an access code/);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'Abcdefgh\u200b23456789WXYZ');

    await page.fill('#codeInput', ' \u200bAbcdefgh23456789WXYZ\ufeff ');
    await page.press('#codeInput', 'Enter');
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready with the cleaned code' });
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'Abcdefgh23456789WXYZ');
    assert.equal(await page.isVisible('#codeErr'), false);
    assert.deepEqual(page.errors || [], []);
  } finally { await context.close(); await eng.stop(); }
});

test('model name and context size from odd engine answers; 401 from /v1/models asks for the code', async () => {
  const eng = await startEngine({ ui: site.ui });
  const cases = [
    { models: { data: [{ id: 'only-id' }] }, props: { default_generation_settings: {} }, name: 'only-id', ctx: 8192 },
    { models: { data: [{ id: 'x', aliases: [] }] }, props: { default_generation_settings: { params: { n_ctx: 3000 } } }, name: 'x', ctx: 3000 },
    { models: { data: [] }, props: 'not json', name: NAME, ctx: 8192 },
    { modelsStatus: 500, models: {}, props: { default_generation_settings: { n_ctx: 0, params: { n_ctx: 5 } } }, name: NAME, ctx: 8192 },
    { modelsStatus: 401, models: { error: { message: 'Invalid API Key' } }, props: {}, code: true },
  ];
  try {
    for (const c of cases) {
      const { context, page } = await openPage(browser, eng.url, { started: false });
      try {
        await page.route('**/v1/models', r => r.fulfill({ status: c.modelsStatus || 200, contentType: 'application/json', body: JSON.stringify(c.models) }));
        await page.route('**/props', r => r.fulfill({ status: 200, contentType: 'application/json', body: typeof c.props === 'string' ? c.props : JSON.stringify(c.props) }));
        await page.reload();
        if (c.code) {
          await until(() => page.isVisible('#codeModal'), { message: 'code dialog' });
          assert.deepEqual(await status(page), { text: 'Enter the access code to connect.', dot: 'dot bad' });
          continue;
        }
        await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready' });
        assert.equal((await status(page)).text, `${c.name} is ready — running privately on this computer`);
        assert.equal(await page.evaluate(() => window.__page.state().nCtx), c.ctx);
      } finally { await context.close(); }
    }
  } finally { await eng.stop(); }
});

test('a code in the address fragment is stored and the fragment removed; short codes are ignored', async () => {
  const eng = await startEngine({ ui: site.ui, apiKey: 'Qwertyuiop23456789AB' });
  const { context, page } = await openPage(browser, eng.url + '?x=1#k=Qwertyuiop23456789AB');
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready with the fragment code' });
    assert.equal(page.url(), eng.url);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'Qwertyuiop23456789AB');
    const long = 'a'.repeat(70);
    await page.goto(eng.url + '?r=2#k=' + long);
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'a'.repeat(64));
    await page.goto(eng.url + '?r=3#k=abcdefg');
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), 'a'.repeat(64));
    assert.ok(page.url().endsWith('#k=abcdefg'), 'a fragment without a code stays');
  } finally { await context.close(); await eng.stop(); }
});

test('a stored code travels with the first status check, asked as the page begins', async () => {
  const eng = await startEngine({ ui: site.ui, apiKey: 'Qwertyuiop23456789AB' });
  const { context, page } = await openPage(browser, eng.url, { started: false });
  try {
    await until(() => page.isVisible('#codeModal'), { message: 'code dialog without a code' });
    await page.evaluate(k => localStorage.setItem(k, 'Qwertyuiop23456789AB'), STORE + '.key');
    const asked = [];
    page.on('request', r => { if (/\/(health|v1\/models|props)$/.test(r.url())) asked.push(r.url().replace(eng.url, '/')); });
    await page.reload();
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready with the stored code' });
    assert.equal(await page.isVisible('#codeModal'), false);
    // one round of status requests, not the early one and the script's own again
    assert.deepEqual(asked.sort(), ['/health', '/props', '/v1/models']);
  } finally { await context.close(); await eng.stop(); }
});

test('shut-down: declining does nothing; accepting sends the link and ends in the stopped state', async () => {
  const eng = await startEngine({ ui: site.ui });
  let answer = false;
  const { context, page, dialogs, links } = await openPage(browser, eng.url, {
    dialog: async d => { if (d.type() === 'confirm') { await (answer ? d.accept() : d.dismiss()); return true; } return false; },
  });
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    assert.ok(await page.isVisible('#powerBtn'));
    assert.ok(await page.isVisible('#phoneBtn'));
    await page.click('#powerBtn');
    await until(() => dialogs.length === 1);
    assert.equal(dialogs[0], [
      `Shut down ${NAME} and free this computer's memory?`, '',
      'Next, your browser will ask: Open "Corvane AI Company Sunmere Bible Setup"?',
      `Click the "Open Corvane AI Company Sunmere Bible Setup" button (not Cancel). It only shuts ${NAME} down; it doesn't reinstall anything.`,
      'Tick "Always allow" to skip that question next time.'].join('\n'));
    assert.deepEqual(links, []);
    assert.equal(await page.isEnabled('#powerBtn'), true);

    // A status check that is still waiting for /health when the engine stops.
    let held = null;
    await page.route('**/health', async route => { if (!held) { held = route; return; } await route.continue().catch(() => {}); });
    await page.evaluate(() => { window.__inflight = window.__page.checkStatus(); });
    await until(() => held, { message: 'a held status check' });

    answer = true;
    await page.click('#powerBtn');
    await until(() => links.includes(SCHEME + ':now'), { message: 'the shut-down link' });
    assert.equal(await page.textContent('#powerBtn'), 'Shutting down…');
    await eng.stop(); // the launcher's part
    await until(async () => (await page.textContent('#powerBtn')) === 'Stopped', { message: 'stopped button' });
    assert.deepEqual(await status(page), {
      text: `${NAME} is shut down and its memory is freed. To use it again, double-click the ${NAME} icon on your desktop.`, dot: 'dot bad' });
    assert.deepEqual(await page.evaluate(() => [powerBtn.disabled, powerBtn.classList.contains('off'), input.disabled, window.__page.state().shutDown]),
      [true, true, true, true]);
    const stopped = await status(page);
    // Final: the held check failing now changes nothing ...
    await held.abort();
    await page.evaluate(() => window.__inflight);
    assert.deepEqual(await status(page), stopped);
    assert.equal(await page.evaluate(() => input.disabled), true);
    // ... nor does a later check with an engine answering again ...
    await page.unroute('**/health');
    await eng.restart();
    await page.evaluate(() => window.__page.checkStatus());
    assert.deepEqual(await status(page), stopped);
    assert.equal(await page.evaluate(() => input.disabled), true);
    // ... and phone access cannot be switched on, which would start the engine again.
    assert.equal(await page.isEnabled('#phoneBtn'), false);
    await page.evaluate(() => { phoneBtn.disabled = false; });
    await tap(page, '#phoneBtn');
    await until(() => page.isVisible('#lanOn'), { message: 'phone panel' });
    await tap(page, '#lanOn');
    await page.waitForTimeout(300);
    assert.ok(!links.some(l => l.includes(':lan-on-')), links.join());
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.key'), null, 'no new code');
    assert.ok(!(await page.textContent('#phoneBody')).includes('Turning on'));
    assert.deepEqual(await status(page), stopped);
  } finally { await context.close(); await eng.stop(); }
});

test('opened over the local network: no shut-down or phone button, Wi-Fi wording', async () => {
  const eng = await startEngine({ ui: site.ui });
  // phone.test resolves to 127.0.0.1 in the test browser, but is not one of the page's own-computer names.
  const { context, page } = await openPage(browser, eng.url.replace('127.0.0.1', 'phone.test'));
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready over the network' });
    assert.equal((await status(page)).text, 'Qwen3 1.7B is ready — running on your computer, over your Wi-Fi');
    assert.equal(await page.isVisible('#powerBtn'), false);
    assert.equal(await page.isVisible('#phoneBtn'), false);
    assert.equal(await page.isVisible('#addonsBtn'), false);
  } finally { await context.close(); await eng.stop(); }
});
