// Add-ons in the page: loading (scripts, styles, data files, failures) and the Add-ons panel.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const seen = await page.evaluate(() => window.betaSeen);
    assert.deepEqual(seen.addon, { base: 'lib/addons/beta/', id: 'beta', name: 'Add-on beta', version: '1.0' });
    assert.equal(seen.me.notice, 'Beta </script> notice');
    assert.deepEqual(await until(() => page.evaluate(() => window.betaData), { message: 'data file' }), { word: 'selah' });
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--beta-mark').trim()), '"beta"');
    assert.ok(errors.some(t => t.startsWith('Add-on alpha failed:')), errors.join('\n'));
    assert.deepEqual(await page.evaluate(() => window.APP.addons.map(a => a.id)), ['alpha', 'beta']);
    assert.equal(page.errors, undefined, 'no uncaught error');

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
