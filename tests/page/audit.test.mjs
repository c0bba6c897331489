// Accessibility audit: axe-core over every page state, in both themes, wide and at phone
// width. A "serious" or "critical" finding fails; no rule is switched off.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, ROOT } from './lib/harness.mjs';
import { seedChat } from './lib/seed.mjs';

const AXE = path.join(ROOT, 'node_modules/axe-core/axe.min.js');
let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function audit(page) {
  if (!await page.evaluate(() => !!window.axe)) await page.addScriptTag({ path: AXE });
  // Transitions would let axe see half-faded colours.
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
      .map(v => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 4).map(n => n.target.join(' ') + ' — ' + n.failureSummary.split('\n').slice(1, 2).join('')).join(' | '));
  });
  return found;
}

const bibleReady = page => until(() => page.evaluate(() => !!window.__bible), { message: 'Bible script' })
  .then(() => page.evaluate(() => window.__bible.loadBible()));

// Each state is reached from a freshly opened page with the seeded chat; `wide` says
// whether it exists only at phone width.
const STATES = [
  ['empty chat', async page => { await page.click('#newBtn', { force: true }).catch(() => page.evaluate(() => window.__page.openChat(null))); }],
  ['chat with an answer and sources', async page => {
    await until(() => page.evaluate(() => document.querySelectorAll('#msgs .qmark').length), { message: 'quote marks' });
  }],
  ['an opened quote popover', async page => {
    await until(() => page.evaluate(() => document.querySelector('#msgs button.qmark')), { message: 'quote mark button' });
    await page.click('#msgs button.qmark');
  }],
  ['reader: books', async page => { await bibleReady(page); await page.evaluate(() => window.__bible.openBible({ kind: 'books' })); }],
  ['reader: a chapter with a verse selected', async page => {
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3, v1: 16 }));
    await page.click('#bv3 .vn');
  }],
  ['reader: search results', async page => {
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'search', q: 'hope', scope: 'all' }));
  }],
  ['terms dialog', async page => { await page.click('#termsLink'); }],
  ['phone dialog', async page => { await page.click('#phoneBtn'); await page.waitForSelector('#phone.show'); }],
  ['add-ons dialog', async page => {
    await page.evaluate(() => { document.getElementById('addonsBtn').hidden = false; });
    await page.click('#addonsBtn');
    await page.waitForSelector('#addons.show');
  }],
  ['access-code dialog with its error', async page => {
    await page.evaluate(() => document.getElementById('codeModal').classList.add('show'));
    await page.fill('#codeInput', 'no!');
    await page.click('#codeOk');
  }],
  ['chat drawer', async page => { await page.click('#menuBtn'); await page.waitForSelector('#side.open'); }, 'phone'],
];

for (const [width, height] of [[1280, 800], [390, 844]]) {
  for (const scheme of ['light', 'dark']) {
    test(`no serious or critical findings, ${scheme} theme, ${width} px wide`, async () => {
      const { context, page } = await openPage(browser, eng.url, {
        context: { viewport: { width, height }, colorScheme: scheme, reducedMotion: 'reduce' },
      });
      try {
        await seedChat(page);
        const all = [];
        for (const [name, reach, only] of STATES) {
          if (only === 'phone' && width > 760) continue;
          await page.reload();
          await page.evaluate(() => window.__page.whenStarted());
          assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
          await reach(page);
          for (const f of await audit(page)) all.push(name + ': ' + f);
        }
        assert.deepEqual(all, []);
      } finally { await context.close(); }
    });
  }
}
