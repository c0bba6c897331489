// The commentary panel, its chat helper and the parallel World English Bible on the real
// page with the development engine: each file fetched on first use only, sections by
// verse, reference links, the commentary marked as such in the prompt, the WEB beside
// (or under) each verse with folded footnotes, WEB search, copies that name the
// translation, and the accessibility audit in both themes, wide and at phone size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openBible, until, ROOT } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '3' } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const STUDY_FILES = /\/lib\/(mhcc|web)\.json\.gz$/;
const AXE = path.join(ROOT, 'node_modules/axe-core/axe.min.js');

const ready = (opts) => openBible(browser, eng.url, { files: STUDY_FILES, ...opts });
const chapter = (page, b, c) => page.evaluate(([b, c]) => window.__bible.openBible({ kind: 'chapter', b, c }), [b, c]);

test('the commentary: fetched on first use, the chapter or the selected verses, links that open the reader', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await chapter(page, 0, 1);
    assert.deepEqual(o.fetched, [], 'nothing before the button');
    const btn = page.getByRole('button', { name: 'Commentary', exact: true });
    await btn.click();
    const panel = page.getByRole('dialog', { name: 'Matthew Henry\u2019s Concise Commentary' });
    await panel.locator('.chd').first().waitFor();
    assert.deepEqual(o.fetched, ['mhcc.json.gz']);
    assert.equal(await btn.getAttribute('aria-expanded'), 'true');
    // nothing selected: the whole chapter, its outline and every section
    assert.equal(await panel.locator('.cwhere').textContent(), 'On Genesis 1, the whole chapter');
    assert.ok(await panel.locator('.coutline li').count() >= 7);
    assert.deepEqual(await panel.locator('.chd').allTextContents(), ['Verses 1\u20132', 'Verses 3\u20135', 'Verses 6\u201313', 'Verses 14\u201319', 'Verses 20\u201325', 'Verses 26\u201328', 'Verses 29\u201330', 'Verse 31']);
    await page.keyboard.press('Escape');
    assert.equal(await panel.count(), 0);
    assert.ok(await page.evaluate(() => document.getElementById('bible').classList.contains('open')), 'Escape closes the panel, not the reader');

    // a selected verse: its section only; two verses of different sections: both
    const cases = [[[4], 'On Genesis 1:3-5', ['Verses 3\u20135']], [[2, 14], 'On Genesis 1:1-2, Genesis 1:14-19', ['Verses 1\u20132', 'Verses 14\u201319']]];
    for (const [verses, where, heads] of cases) {
      await page.evaluate(() => document.getElementById('bClear').click());
      for (const v of verses) await page.click(`#bv${v} .vn`);
      await btn.click();
      await panel.locator('.chd').first().waitFor();
      assert.equal(await panel.locator('.cwhere').textContent(), where);
      assert.deepEqual(await panel.locator('.chd').allTextContents(), heads);
      await page.click('#cClose');
    }

    // John 3: the first section is Nicodemus; a verse the source left without its own heading
    // belongs to the section before it
    await chapter(page, 42, 3);
    await page.click('#bv16 .vn');
    await page.getByRole('button', { name: 'Commentary', exact: true }).click();
    await panel.locator('p').nth(1).waitFor();
    assert.match(await panel.locator('.cwhere + .chd + p').textContent(), /^Nicodemus was afraid, or ashamed to be seen with Christ, therefore came in the night\./);
    // the section's reference to Numbers 21:6-9 opens the reader there
    const link = panel.locator('a.cref', { hasText: 'Nu 21:6-9' });
    assert.equal(await link.getAttribute('title'), 'Numbers 21:6-9');
    await link.click();
    assert.equal(await panel.count(), 0);
    const st = await page.evaluate(() => window.__bible.state().view);
    assert.deepEqual([st.kind, st.b, st.c, st.v1, st.v2], ['chapter', 3, 21, 6, 9]);
    assert.deepEqual(o.fetched, ['mhcc.json.gz'], 'fetched once');
    assert.deepEqual(page.errors || [], []);
  } finally { await o.context.close(); }
});

test('"What does Matthew Henry say about this?" sends the section as commentary, the verses as King James text', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await chapter(page, 42, 3);
    await page.click('#bv3 .vn');
    await page.getByRole('button', { name: 'What does Matthew Henry say about this?' }).click();
    await until(() => o.bodies.length === 1 && page.evaluate(() => !window.Sunmere.busy()), { message: 'answer' });
    // the reference material travels with the question, wherever the page puts it
    const sent = (body) => body.messages.map((m) => m.content).join('\n');
    const sys = sent(o.bodies[0]);
    assert.match(sys, /What does Matthew Henry say about John 3:3 \(KJV\)\?/);
    const comm = /Commentary, not scripture[^\n]*\n<<<COMMENTARY>>>\n([\s\S]*?)\n<<<END COMMENTARY>>>/.exec(sys);
    assert.ok(comm, 'a commentary block marked as not scripture');
    assert.match(comm[1], /^John 3:1-8: Nicodemus was afraid/);
    assert.ok(!/\{\{/.test(comm[1]), 'references as written, not as link marks');
    // the King James block holds the verse itself, and the commentary is not inside it
    const kjv = /<<<KJV>>>\n([\s\S]*?)\n<<<END KJV>>>/.exec(sys)[1];
    assert.match(kjv, /^John 3:3 \u2014 Jesus answered/m);
    assert.ok(!kjv.includes('Nicodemus was afraid'));
    assert.ok(sys.indexOf('<<<END KJV>>>') < sys.indexOf('<<<COMMENTARY>>>'));
    // an ordinary question gets no commentary
    await page.fill('#input', 'What does John 3:3 mean?');
    await page.press('#input', 'Enter');
    await until(() => o.bodies.length === 2 && page.evaluate(() => !window.Sunmere.busy()), { message: 'second answer' });
    const asked = o.bodies[1].messages;
    assert.ok(!asked[asked.length - 1].content.includes('<<<COMMENTARY>>>'));
  } finally { await o.context.close(); }
});

test('a commentary question shares the one allowance: the commentary up to half, the verses the rest', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.evaluate(() => window.__bible.loadMhcc());
    const r = await page.evaluate(() => {
      const q = 'What does Matthew Henry say about Psalms 119:1-40 (KJV)? Explain his notes on it plainly, and keep them apart from the Bible text.';
      return [5324, 4096].map((allowance) => {
        const t = window.__bible.bibleContext(q, allowance).text;
        // the King James block's fixed opening and closing lines are not counted against the room
        const fixed = t.indexOf('<<<KJV>>>\n') + '<<<KJV>>>\n'.length + '\n<<<END KJV>>>'.length;
        return { allowance, size: t.length - fixed, verses: (t.match(/^Psalms 119:\d+ \u2014 /gm) || []).length, comm: /<<<COMMENTARY>>>\n[\s\S]{500,}\n<<<END COMMENTARY>>>$/.test(t) };
      });
    });
    for (const x of r) {
      assert.ok(x.size <= x.allowance, `${x.size} characters for an allowance of ${x.allowance}`);
      assert.ok(x.comm, 'the commentary is there');
      assert.ok(x.verses >= 8, x.verses + ' verses');
    }
    // an ordinary question keeps the whole allowance for its verses
    const plain = await page.evaluate(() => [window.__bible.bibleContext('Psalms 119:1-40', 5324).text, window.__bible.context('Psalms 119:1-40', 5324).text]);
    assert.equal(plain[0], plain[1]);
  } finally { await o.context.close(); }
});

test('parallel: the WEB beside each verse, footnotes folded, kept on, copied and saved with its name; search in the WEB', async () => {
  const o = await ready({ context: { viewport: { width: 1280, height: 800 } } });
  const { page } = o;
  try {
    await chapter(page, 42, 3);
    assert.deepEqual(o.fetched, []);
    const sw = page.getByRole('switch', { name: 'Parallel' });
    await sw.check();
    await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length === 36), { message: 'WEB laid' });
    assert.deepEqual(o.fetched, ['web.json.gz']);
    const web16 = page.locator('#bv16 .bweb');
    assert.equal(await web16.locator('.btag').textContent(), 'WEB');
    assert.match(await web16.textContent(), /For God so loved the world, that he gave his only born\u2020.*Son, that whoever believes/);
    // beside on a wide screen
    const [k, w] = await Promise.all([page.locator('#bv16 .bvt').boundingBox(), web16.boundingBox()]);
    assert.ok(w.x > k.x + k.width - 1 && Math.abs(w.y - k.y) < 20, JSON.stringify([k, w]));
    // the footnote opens and closes without selecting the verse
    const fn = web16.getByRole('button', { name: 'Footnote' });
    const note = web16.locator('.bnm-t');
    assert.equal(await note.isVisible(), false);
    await fn.click();
    assert.equal(await fn.getAttribute('aria-expanded'), 'true');
    assert.match(await note.textContent(), /only begotten/);
    assert.equal(await page.locator('#bv16.sel').count(), 0);
    await fn.click();
    assert.equal(await note.isVisible(), false);

    // copy and save name the translation
    await page.click('#bv16 .vn');
    const copied = await page.evaluate(() => window.__bible.copyText(window.__bible.selRange()));
    assert.match(copied, /^John 3:16 \(KJV\)\n16 For God so loved the world, that he gave his only begotten Son/);
    assert.match(copied, /\n\nJohn 3:16 \(WEB\)\n16 For God so loved the world, that he gave his only born Son/);
    const md = await page.evaluate(() => window.__bible.chapterMd(42, 3, []));
    assert.match(md, /## John 3 \(World English Bible\)\n\n\*\*1\*\* Now there was a man of the Pharisees named Nicodemus/);

    // the next chapter is drawn with it, and it stays on after a reload
    await page.click('#bClear');
    await page.locator('.bnext').first().click();
    await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length === 54), { message: 'John 4 laid' });
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await until(() => page.evaluate(() => !!window.__bible));
    await page.evaluate(() => window.__bible.loadBible());
    await chapter(page, 44, 16);
    await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length === 27), { message: 'Romans 16 laid' });
    assert.match(await page.locator('#bv27 .bweb').textContent(), /to the only wise God, through Jesus Christ/);

    // off: gone, and the copy is the King James text alone
    await page.getByRole('switch', { name: 'Parallel' }).uncheck();
    assert.equal(await page.locator('#bBody .bweb').count(), 0);
    await page.click('#bv1 .vn');
    assert.ok(!(await page.evaluate(() => window.__bible.copyText(window.__bible.selRange()))).includes('(WEB)'));

    // search in: WEB finds its own words, KJV does not
    await page.getByRole('radio', { name: 'WEB' }).check();
    await page.fill('#bq', 'only born son');
    await page.press('#bq', 'Enter');
    await page.locator('.bcount').waitFor();
    assert.match(await page.locator('.bcount').textContent(), /^\d+ verses? for \u201conly born son\u201d in the whole Bible \(WEB\)$/);
    assert.match(await page.locator('.bres').first().textContent(), /^Luke 7:12 .*the only born son of his mother/);
    assert.ok(await page.locator('.bres', { hasText: 'John 3:16' }).count());
    await page.getByRole('radio', { name: 'KJV' }).check();
    await until(() => page.evaluate(() => /^0 verses/.test(document.querySelector('.bcount').textContent)), { message: 'KJV: none' });
    assert.deepEqual(page.errors || [], []);
  } finally { await o.context.close(); }
});

test('parallel on a phone: the WEB under each verse', async () => {
  const o = await ready({ context: { viewport: { width: 390, height: 844 } } });
  const { page } = o;
  try {
    await chapter(page, 18, 23);
    await page.getByRole('switch', { name: 'Parallel' }).check();
    await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length === 6));
    const [k, w] = await Promise.all([page.locator('#bv1 .bvt').boundingBox(), page.locator('#bv1 .bweb').boundingBox()]);
    assert.ok(w.y >= k.y + k.height - 1, JSON.stringify([k, w]));
    assert.match(await page.locator('#bv1 .bweb').textContent(), /^WEB A Psalm by David\. Yahweh is my shepherd/);
  } finally { await o.context.close(); }
});

for (const [width, height] of [[1280, 800], [390, 844]]) {
  for (const scheme of ['light', 'dark']) {
    test(`commentary panel and parallel view pass the audit, ${scheme} theme, ${width} px wide`, async () => {
      const o = await ready({ context: { viewport: { width, height }, colorScheme: scheme, reducedMotion: 'reduce' } });
      const { page } = o;
      const audit = async () => {
        if (!await page.evaluate(() => !!window.axe)) await page.addScriptTag({ path: AXE });
        return page.evaluate(async () => {
          const r = await window.axe.run({ include: ['#bible'] }, { resultTypes: ['violations'] });
          return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
            .map((v) => v.id + ': ' + v.nodes.slice(0, 4).map((n) => n.target.join(' ')).join(' | '));
        });
      };
      try {
        await chapter(page, 42, 3);
        await page.getByRole('switch', { name: 'Parallel' }).check();
        await until(() => page.evaluate(() => document.querySelectorAll('#bBody .bweb').length === 36));
        await page.click('#bv16 .bfn');
        await page.click('#bv16 .vn');
        const found = (await audit()).map((f) => 'parallel: ' + f);
        await page.getByRole('button', { name: 'Commentary', exact: true }).click();
        await page.locator('#cPanel .chd').first().waitFor();
        found.push(...(await audit()).map((f) => 'commentary: ' + f));
        await page.getByRole('radio', { name: 'WEB' }).check();
        await page.fill('#bq', 'shepherd');
        await page.press('#bq', 'Enter');
        await page.locator('.bres').first().waitFor();
        found.push(...(await audit()).map((f) => 'WEB search: ' + f));
        assert.deepEqual(found, []);
      } finally { await o.context.close(); }
    });
  }
}
