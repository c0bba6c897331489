// Add-ons in the page: loading (scripts, styles, data files, failures) and the Add-ons panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';

let site, browser, eng;
const manifest = (id, more = {}) => ({ id, name: 'Add-on ' + id, version: '1.0', ...more });

before(async () => {
  site = await writePage({
    addons: {
      // Throws while loading, and its hooks throw too.
      alpha: { 'addon.json': manifest('alpha', { js: 'a.js' }),
        'a.js': `window.Sunmere.extend({ context() { throw new Error('ctx'); }, decorate() { throw new Error('dec'); } });
                 throw new Error('alpha broke');` },
      beta: { 'addon.json': manifest('beta', { js: 'b.js', css: 'b.css', files: ['words.json'], notice: 'Beta </script> notice' }),
        'b.js': `window.betaSeen = { addon: ADDON, me: window.Sunmere.addon(ADDON.id) };
                 window.Sunmere.api(ADDON.base + 'words.json').then(r => r.json()).then(j => { window.betaData = j; });
                 const s = '</script><b>not markup</b>';`,
        'b.css': 'body { --beta-mark: "beta"; }',
        'words.json': '{"word":"selah"}' },
      broken: { 'addon.json': '{"id": "broken", ' },
      // Doesn't even parse.
      gamma: { 'addon.json': manifest('gamma', { js: 'g.js' }), 'g.js': 'window.gammaRan = (;' },
      omega: { 'addon.json': manifest('omega', { js: 'o.js' }), 'o.js': 'window.omegaRan = ADDON.id;' },
    },
  });
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '5' } });
});
after(async () => { await browser?.close(); await eng?.stop(); });

test('an add-on script, its styles and data files load; a throwing add-on leaves the page and the others working', async () => {
  const errors = [];
  const { context, page } = await openPage(browser, eng.url, { started: false });
  page.on('console', m => { if (m.type() === 'error') errors.push(m.text()); });
  try {
    page.errors = undefined;
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const seen = await page.evaluate(() => window.betaSeen);
    assert.deepEqual(seen.addon, { base: 'lib/addons/beta/', id: 'beta', name: 'Add-on beta', version: '1.0' });
    assert.equal(seen.me.notice, 'Beta </script> notice');
    assert.deepEqual(await until(() => page.evaluate(() => window.betaData), { message: 'data file' }), { word: 'selah' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--beta-mark').trim()), '"beta"');
    assert.ok(errors.some(t => t.startsWith('Add-on alpha failed:')), errors.join('\n'));
    assert.deepEqual(await page.evaluate(() => window.APP.addons.map(a => a.id)), ['alpha', 'beta', 'gamma', 'omega']);
    // The add-on that doesn't parse costs only itself: the edition's script and the others ran.
    assert.equal(await page.evaluate(() => window.gammaRan), undefined);
    assert.equal(await page.evaluate(() => window.omegaRan), 'omega');
    assert.equal(await page.evaluate(() => typeof window.__bible), 'object');
    assert.deepEqual(page.errors?.map(e => e.name), ['SyntaxError'], 'only the syntax error is uncaught');

    // The hooks of the broken add-on throw on every message; the chat still answers.
    await page.fill('#input', 'Hello there');
    await page.click('#send');
    await until(async () => !(await page.evaluate(() => window.Sunmere.busy()))
      && (await page.evaluate(() => window.__page.state().current.messages.length)) === 2, { message: 'answer' });
    const last = await page.evaluate(() => window.__page.state().current.messages.at(-1));
    assert.equal(last.role, 'assistant');
    assert.ok(last.content.length > 0);
  } finally { await context.close(); }
  assert.equal(fs.readFileSync(path.join(site.dir, 'addons', 'problems.txt'), 'utf8'), 'broken: addon.json can\'t be read\r\n');
});

// The panel reads the catalogue straight from the maker's site; here the browser's requests
// to it are answered by the test, so nothing leaves the machine.
const CATALOG = 'https://corvane.example/download/addons/catalog.json';
const NAME = 'Corvane AI Company Sunmere Bible';
const OPENER = 'Corvane AI Company Sunmere Bible Setup';
const entry = (id, version, more = {}) => ({ id, name: 'Cat ' + id, version, file: id + '.zip', size: 1000, sha256: 'a'.repeat(64), ...more });

async function withCatalog(context, answer) {
  const seen = [];
  await context.route('https://corvane.example/**', route => {
    seen.push(route.request());
    const a = typeof answer === 'function' ? answer(route.request()) : answer;
    if (a === 'abort') return route.abort('internetdisconnected');
    return route.fulfill({ status: a.status || 200, headers: { 'content-type': 'application/json', ...(a.cors === false ? {} : { 'access-control-allow-origin': '*' }) },
      body: typeof a.body === 'string' ? a.body : JSON.stringify(a.body) });
  });
  return seen;
}

async function openPanel(page) {
  await page.click('#addonsBtn');
  await until(() => page.evaluate(() => !document.getElementById('addonsAvail').textContent.startsWith('Checking')), { message: 'catalogue read' });
}

const cards = (page, sel) => page.evaluate(sel => [...document.querySelectorAll(sel + ' .addon')].map(c => [
  c.querySelector('.ad-main b').textContent, c.querySelector('.ad-ver').textContent,
  (c.querySelector('button, a.btn') || {}).textContent]), sel);

test('the panel lists installed and offered add-ons, filters the catalogue and escapes its text', async () => {
  const { context, page, links } = await openPage(browser, eng.url + '?addons=kx3f#');
  try {
    assert.equal(await page.evaluate(() => location.pathname + location.search), '/', 'the query is dropped');
    assert.equal(await page.textContent('#addonsCount'), '4 on');
    // One line high, however tall the side column is.
    assert.ok(await page.$eval('#addonsBtn', b => b.getBoundingClientRect().height) < 48);
    const seen = await withCatalog(context, { body: { addons: [
      entry('bible', '9'),
      entry('other', '1', { editions: ['another-edition'] }),
      entry('mine', '1', { editions: ['another-edition', 'sunmere-bible'], notice: 'Read me' }),
      entry('alpha', '1.0'),                     // installed and current
      entry('beta', '1.10', { description: 'Newer beta' }),
      entry('hymns', '2', { min_app: '1.5' }),
      entry('psalms', '1', { min_app: '1.4', editions: [] }),
      entry('evil', '1', { name: '<img src=x onerror="window.pwned=1">', description: '<b>bold</b>', notice: '<script>window.pwned=2</script>' }),
    ] } });
    await openPanel(page);
    assert.equal(seen.length, 1);
    assert.equal(seen[0].url(), CATALOG);
    assert.equal(seen[0].headers()['authorization'], undefined, 'no access code to the maker');

    const body = await page.textContent('#addonsBody');
    assert.ok(body.startsWith(`Add-ons give ${NAME} extra features and reference books.`));
    assert.ok(body.includes(`When you click Add or Remove, your browser asks to open ${OPENER}. Click Open ${OPENER}, then press Enter in the window that appears.`));
    const installed = await page.evaluate(() => [...document.querySelectorAll('#addonsBody > .addon')].map(c => c.textContent));
    assert.equal(installed.length, 4);
    assert.ok(installed[1].includes('Beta </script> notice'));
    assert.deepEqual(await cards(page, '#addonsAvail'), [
      ['Cat mine', 'v1', 'Add'],
      ['Cat beta', 'v1.10', 'Update'],
      ['Cat hymns', 'v2', 'Update app first'],
      ['Cat psalms', 'v1', 'Add'],
      ['<img src=x onerror="window.pwned=1">', 'v1', 'Add'],
    ]);
    const link = await page.$eval('#addonsAvail a.btn', a => [a.href, a.target, a.title]);
    assert.deepEqual(link, ['https://corvane.example/sunmere/', '_blank', 'Needs version 1.5 or newer']);
    assert.equal(await page.evaluate(() => document.querySelectorAll('#addons img, #addons script').length), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);

    // Buttons produce links; the page asks nothing and changes nothing itself.
    await page.clock.install();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await page.click('#addonsAvail .ad-install[data-id="beta"]');
    await until(() => links.includes('zirededuroza-addon:install-beta'), { message: 'install link' });
    const btn = '#addonsAvail .ad-install[data-id="beta"]';
    assert.deepEqual(await page.$eval(btn, b => [b.disabled, b.textContent]), [true, 'Opening…']);
    await page.clock.runFor(5999);
    assert.equal(await page.$eval(btn, b => b.disabled), true);
    await page.clock.runFor(1);
    assert.deepEqual(await page.$eval(btn, b => [b.disabled, b.textContent]), [false, 'Update']);
    await page.dispatchEvent('#addonsBody > .addon .ad-remove >> nth=0', 'click');
    await until(() => links.includes('zirededuroza-addon:remove-alpha'), { message: 'remove link' });
  } finally { await context.close(); }
});

test('while the catalogue is on its way the panel names the host it asks', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    let release;
    const held = new Promise(r => { release = r; });
    await context.route('https://corvane.example/**', async route => { await held; await route.abort('internetdisconnected'); });
    await page.click('#addonsBtn');
    assert.equal(await page.textContent('#addonsAvail'), 'Checking corvane.example for add-ons\u2026');
    release();
    await until(() => page.evaluate(() => !document.getElementById('addonsAvail').textContent.startsWith('Checking')), { message: 'catalogue given up' });
  } finally { await context.close(); }
});

test('catalogue failures show the offline text; a current set says so', async () => {
  const cases = [
    [{ status: 404, body: 'missing' }, 'offline'],
    [{ body: 'not json' }, 'offline'],
    [{ body: { addons: 'x' } }, 'offline'],
    ['abort', 'offline'],
    [{ body: { addons: [entry('alpha', '0.9'), entry('beta', '1.0.0'), entry('bible', '2')] } }, 'current'],
  ];
  for (const [answer, want] of cases) {
    const { context, page } = await openPage(browser, eng.url);
    try {
      await withCatalog(context, answer);
      await openPanel(page);
      const text = await page.textContent('#addonsAvail');
      if (want === 'offline') {
        assert.equal(text, "Couldn't check for add-ons. This computer may be offline. When you're online, see corvane.example/sunmere/add-ons.", JSON.stringify(answer));
        assert.deepEqual(await page.$eval('#addonsAvail a', a => [a.href, a.target]), ['https://corvane.example/sunmere/add-ons/', '_blank']);
        assert.equal(await page.locator('#addonsBody > .addon .ad-remove').count(), 4, 'Remove still offered');
      } else {
        assert.equal(text, `You have every add-on available for ${NAME}.`);
      }
    } finally { await context.close(); }
  }
});

test('without add-ons the count is empty; from a phone the button stays hidden', async () => {
  const plain = await writePage();
  const eng2 = await startEngine({ ui: plain.ui });
  try {
    const { context, page } = await openPage(browser, eng2.url);
    try {
      await withCatalog(context, 'abort');
      assert.equal(await page.textContent('#addonsCount'), '');
      await openPanel(page);
      assert.ok((await page.textContent('#addonsBody')).includes('InstalledNo add-ons yet.Available'));
      assert.equal(await page.textContent('#addonsBody h3'), 'Installed');
      await page.click('#addonsClose');
      assert.equal(await page.isVisible('#addons'), false);
    } finally { await context.close(); }
    const phone = await openPage(browser, `http://phone.test:${eng2.port}/`);
    try {
      assert.equal(await phone.page.isHidden('#addonsBtn'), true);
    } finally { await phone.context.close(); }
  } finally { await eng2.stop(); }
});

// A real second server on another port: the browser's own cross-origin rules decide, as on the
// maker's site. The page's request must stay a simple one (no preflight, no access code).
test('the catalogue is read across origins only when its server allows it', async () => {
  const seen = [];
  let allow = false;
  const server = http.createServer((req, res) => {
    seen.push({ method: req.method, url: req.url, headers: req.headers });
    const headers = { 'content-type': 'application/json' };
    if (allow) headers['access-control-allow-origin'] = '*';
    res.writeHead(200, headers);
    res.end(JSON.stringify({ addons: [entry('psalms', '1.0', { notice: 'From the real server' })] }));
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const catalog = `http://127.0.0.1:${server.address().port}/download/addons/catalog.json`;
  // The page is built for the maker's site; point its catalogue at this server before its scripts run.
  const init = `(() => { let v; Object.defineProperty(window, 'APP', { configurable: true, get: () => v,
    set: x => { v = x; if (x) x.catalog = ${JSON.stringify(catalog)}; } }); })()`;
  try {
    for (const allowed of [false, true]) {
      allow = allowed;
      seen.length = 0;
      const { context, page } = await openPage(browser, eng.url, { init });
      try {
        await openPanel(page);
        const text = await page.textContent('#addonsAvail');
        if (allowed) assert.deepEqual(await cards(page, '#addonsAvail'), [['Cat psalms', 'v1.0', 'Add']], text);
        else assert.ok(text.startsWith("Couldn't check for add-ons."), text);
        assert.deepEqual(seen.map(s => s.method + ' ' + s.url), ['GET /download/addons/catalog.json']);
        assert.equal(seen[0].headers.authorization, undefined);
        assert.equal(seen[0].headers.cookie, undefined);
        assert.match(seen[0].headers['cache-control'] || '', /no-cache/, 'caching is off');
      } finally { await context.close(); }
    }
  } finally { server.close(); }
});

test('the Add-ons and Phone dialogs close with Escape and give focus back; Escape leaves the terms alone', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await withCatalog(context, { body: { addons: [] } });
    await page.click('#addonsBtn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'addonsClose');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#addons'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'addonsBtn');

    await page.click('#phoneBtn');
    await until(() => page.isVisible('#phone'), { message: 'the phone dialog' });
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#phone'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'phoneBtn');

    // The terms must be answered: Escape doesn't close them.
    await page.evaluate(() => document.getElementById('termsLink').click());
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.querySelector('.modal.show')?.id), 'terms');
  } finally { await context.close(); }
});
