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

// The findings of impact "serious" or "critical" in `scope` (a selector, or the whole page).
async function audit(page, scope) {
  if (!await page.evaluate(() => !!window.axe)) await page.addScriptTag({ path: AXE });
  return page.evaluate(async (scope) => {
    const r = await window.axe.run(scope ? { include: [scope] } : document, { resultTypes: ['violations'] });
    return r.violations.filter(v => v.impact === 'serious' || v.impact === 'critical')
      .map(v => v.id + ' (' + v.impact + '): ' + v.nodes.slice(0, 4).map(n => n.target.join(' ') + ' — ' + n.failureSummary.split('\n').slice(1, 2).join('')).join(' | '));
  }, scope || null);
}

const bibleReady = page => until(() => page.evaluate(() => !!window.__bible), { message: 'Bible script' })
  .then(() => page.evaluate(() => window.__bible.loadBible()));

// Each state follows the one before on one page; the whole page is audited first and
// last, a dialog or panel on its own (axe still sees what lies behind it for contrast).
// [name, how to reach it, what to audit, phone only]
const STATES = [
  ['chat with an answer, sources and quote marks', async page => {
    await until(() => page.evaluate(() => document.querySelector('#msgs button.qmark')), { message: 'quote marks' });
  }],
  ['an opened quote popover', async page => { await page.click('#msgs button.qmark'); }, '#msgs'],
  ['the memory meter past 80% and the notice that the start is no longer seen', async page => {
    await page.keyboard.press('Escape');
    await page.evaluate(() => {
      const m = window.__page.state().current.messages[1];
      m.tokens = 7000;
      m.forgets = true;
      window.__page.render();
    });
    await page.waitForSelector('#memory.high');
  }],
  ['terms dialog', async page => {
    await page.keyboard.press('Escape');
    await page.click('#termsLink');
  }, '#terms'],
  ['phone dialog', async page => {
    await page.click('#agree');
    await page.click('#phoneBtn');
    await page.waitForSelector('#phone.show');
  }, '#phone'],
  ['add-ons dialog', async page => {
    await page.keyboard.press('Escape');
    await page.evaluate(() => { document.getElementById('addonsBtn').hidden = false; });
    await page.click('#addonsBtn', { force: true }).catch(() => page.evaluate(() => document.getElementById('addonsBtn').click()));
    await page.waitForSelector('#addons.show');
  }, '#addons'],
  ['access-code dialog with its error', async page => {
    await page.keyboard.press('Escape');
    await page.evaluate(() => document.getElementById('codeModal').classList.add('show'));
    await page.fill('#codeInput', 'no!');
    await page.click('#codeOk');
  }, '#codeModal'],
  ['custom instructions dialog', async page => {
    await page.evaluate(() => { document.getElementById('codeModal').classList.remove('show'); document.getElementById('instrBtn').click(); });
    await page.fill('#instrText', 'I lead a small group of new believers.');
  }, '#instr'],
  ['a chat in Study mode', async page => {
    await page.click('#instrCancel');
    await page.selectOption('#modeSel', 'study');
    await page.locator('#modeNote').waitFor();
  }, '#main'],
  ['reader: books', async page => {
    await page.evaluate(() => document.getElementById('codeModal').classList.remove('show'));
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'books' }));
  }, '#bible'],
  ['reader: a chapter with a verse selected', async page => {
    await page.evaluate(() => window.__bible.go({ kind: 'chapter', b: 42, c: 3, v1: 16 }));
    await page.click('#bv3 .vn');
  }, '#bible'],
  ['reader: the word-study panel', async page => {
    await until(() => page.evaluate(() => document.querySelector('#bBody .bvt[data-laid]')), { message: 'word layer' });
    await page.locator('#bv16 .sw', { hasText: /^loved$/ }).click();
    await page.locator('#wPanel .wren').waitFor();
  }, '#bible'],
  ['reader: a verse note being written', async page => {
    await page.keyboard.press('Escape');
    await page.click('#bv1 .vn');
    await page.getByRole('button', { name: 'Add note' }).click();
    await page.getByRole('textbox', { name: 'Note text' }).fill('**Nicodemus** came *by night*');
  }, '#bible'],
  ['reader: a saved note, a highlight and a bookmark in the chapter', async page => {
    await page.click('.nbox [data-act="save"]');
    await page.waitForSelector('.nbox-md');
    await page.click('#bv5 .vn');
    await page.getByRole('button', { name: 'Highlight green' }).click();
    await page.click('#bv7 .vn');
    await page.getByRole('button', { name: 'Bookmark' }).click();
    await page.getByRole('textbox', { name: 'Bookmark label' }).fill('Born again');
    await page.click('.nbox [data-act="save"]');
    await until(() => page.evaluate(() => document.querySelector('#bv7 .nmark-bookmark') && document.querySelector('#bv5.hl-green')), { message: 'marks' });
  }, '#bible'],
  ['reader: the Notes view', async page => {
    await page.evaluate(() => window.__bible.go({ kind: 'notes' }));
    await until(() => page.evaluate(() => document.querySelectorAll('#nList .nrow').length === 3), { message: 'three notes listed' });
  }, '#bible'],
  ['reader: search results', async page => {
    await page.evaluate(() => window.__bible.go({ kind: 'search', q: 'everlasting life', scope: 'all' }));
  }, '#bible'],
  ['reader: reading plans, one running and two on offer', async page => {
    await page.evaluate(() => window.__bible.go({ kind: 'plans' }));
    await page.getByRole('button', { name: 'Start Bible in a year' }).click();
    await page.waitForSelector('#planH-plan-year');
  }, '#bible'],
  ['reader: related verses with More, and practising a memory verse with a checked recall', async page => {
    await page.evaluate(() => window.__bible.loadRelated());
    await page.evaluate(() => window.__bible.go({ kind: 'related', b: 42, c: 3, v: 3 }));
    await page.click('#bRelMore');
    await page.evaluate(() => window.Sunmere.notes.save([{ id: 'mem-a', kind: 'memory', refs: [{ b: 42, c: 3, v1: 16, v2: 17 }], box: 0,
      due: '2020-01-01', created: 1, updated: 1 }], []));
    await page.evaluate(() => window.__bible.go({ kind: 'practice', id: 'mem-a' }));
    await page.click('[data-mem-step="2"]');
    await page.fill('#memIn', 'For God so loved');
    await page.click('#memCheck');
    await page.waitForSelector('.mem-bad');
  }, '#bible'],
  ['reader: my memory verses', async page => {
    await page.evaluate(() => window.__bible.go({ kind: 'memory' }));
  }, '#bible'],
  ['chat drawer', async page => {
    await page.evaluate(() => window.__bible.closeBible());
    await page.click('#menuBtn');
    await page.waitForSelector('#side.open');
  }, '#side', 'phone'],
  ['empty chat, with the verse of the day and the verses to review', async page => {
    await page.evaluate(() => { document.getElementById('scrim').click(); return window.__page.openChat(null); });
    await page.waitForSelector('#msgs .vday');
    await page.waitForSelector('#msgs .mem-today');
  }],
];

for (const [width, height] of [[1280, 800], [390, 844]]) {
  for (const scheme of ['light', 'dark']) {
    test(`no serious or critical findings, ${scheme} theme, ${width} px wide`, async () => {
      const { context, page } = await openPage(browser, eng.url, {
        context: { viewport: { width, height }, colorScheme: scheme, reducedMotion: 'reduce' },
      });
      try {
        await seedChat(page);
        assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), scheme);
        const all = [];
        for (const [name, reach, scope, only] of STATES) {
          if (only === 'phone' && width > 760) continue;
          await reach(page);
          for (const f of await audit(page, scope)) all.push(name + ': ' + f);
        }
        assert.deepEqual(all, []);
      } finally { await context.close(); }
    });
  }
}
