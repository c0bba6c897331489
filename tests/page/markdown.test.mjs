// Plain text, file names, the message view and copying (the Markdown renderer itself is
// tested in Node: tests/unit/md.test.mjs).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { MD_CASES } from '../unit/md-cases.mjs';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

let site, browser, eng;
before(async () => { site = await writePage(); browser = await launchBrowser(); eng = await startEngine({ ui: site.ui }); });
after(async () => { await browser?.close(); await eng?.stop(); });

// A streamed answer is drawn piece by piece (finished blocks once, the open block each
// time); at every point it must look exactly as the whole text drawn at once.
test('streaming draws what a full redraw draws, at every chunk boundary', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const answers = MD_CASES.map(c => c[1]).concat([
      'Intro with John 3:16 and Romans 8:28.\n\n- one\n- two\n\n1. a\n2. b\n\n| A | B |\n| - | - |\n| 1 | 2 |\n\nEnd.',
      'Before\n\n```js\nlet a = 1;\n\n\nlet b = 2;\n```\n\nAfter the code, Psalm 23:1.\n\n```\nopen fence\n\nstill code',
      'x ```inline\n\nfence``` y\n\n````\n\nfour ticks\n\n```` z\n\n\n\n### Head\ntext\n\n**bold\n\nsplit** *it*',
      '\n\n\nLeading blanks\n\n| only | table |\n|---|---|\n\n\u00a0\n\nlast',
    ]);
    const bad = await page.evaluate((answers) => {
      const P = window.__page, out = [];
      for (const text of answers) {
        for (const step of [1, 2, 5, 17]) {
          const m = { role: 'assistant', content: '', reasoning: step === 5 ? 'thinking <first>' : '', streaming: true };
          const row = document.createElement('div');
          row.appendChild(P.aiBubble(m));
          for (let k = 0; ; k = Math.min(k + step, text.length)) {
            m.content = text.slice(0, k);
            P.drawStreaming(row, m);
            const want = P.aiBubble(Object.assign({}, m)).innerHTML, got = row.firstElementChild.innerHTML;
            if (got !== want) { out.push({ text, step, k, got, want }); break; }
            if (k === text.length) break;
          }
        }
      }
      return out;
    }, answers);
    assert.deepEqual(bad.slice(0, 2), []);
  } finally { await context.close(); }
});

test('plainText, fileSafe and fmtBytes', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const r = await page.evaluate(() => {
      const P = window.__page;
      return {
        plain: P.plainText('# Title\n\n- a\n* b\n**bold** __u__ *it* `code` [l](https://x.example)\n```js\nlet c;\n```\n| A | B |\n|---|:---|\n| 1 | 2 |'),
        safe: ['Q3: plan/notes', '  a*b?c"d<e>f|g\\h\r\ni  ', '///', 'x'.repeat(80)].map(P.fileSafe),
        bytes: [0, 999, 1500, 999499, 1500000, 15000000, 999000000, 2500000000].map(P.fmtBytes),
      };
    });
    assert.equal(r.plain, 'Title\n\n- a\n- b\nbold u it code l (https://x.example)\nlet c;\nA   B\n\n1   2');
    assert.deepEqual(r.safe, ['Q3  plan notes', 'a b c d e f g h i', 'chat', 'x'.repeat(60)]);
    assert.deepEqual(r.bytes, ['1 KB', '1 KB', '2 KB', '999 KB', '1.5 MB', '15 MB', '999 MB', '2.5 GB']);
  } finally { await context.close(); }
});

test('Save as text: name from the first heading or the chat title, BOM, CRLF and a dated footer', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const save = async (content, title) => {
      const [dl] = await Promise.all([page.waitForEvent('download'), page.evaluate(([c, t]) => window.Sunmere.saveText(c, t), [content, title])]);
      return { name: dl.suggestedFilename(), body: fs.readFileSync(await dl.path(), 'utf8') };
    };
    const a = await save('# Plan: Q3\n\nFirst *point*\n\n\n\nLast', undefined);
    assert.equal(a.name, 'Plan  Q3.txt');
    const today = await page.evaluate(() => new Date().toLocaleDateString());
    assert.equal(a.body, '\ufeffPlan: Q3\r\n\r\nFirst point\r\n\r\nLast\r\n\r\nCorvane AI Company Sunmere Bible - ' + today + '\r\n');
    assert.equal((await save('no heading', 'Given *title*')).name, 'Given title.txt');
    await page.evaluate(() => window.__page.openChat({ id: 'b', title: 'Budget', messages: [], docIds: [] }));
    assert.equal((await save('no heading here', undefined)).name, 'Budget.txt');
    await page.evaluate(() => window.__page.openChat(null));
    assert.equal((await save('plain', undefined)).name, 'Corvane AI Company Sunmere Bible.txt');
  } finally { await context.close(); }
});

test('Save as PDF prints a titled document from a hidden frame', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const r = await page.evaluate(async () => {
      window.Sunmere.savePDF('## Plan: Q3\n\n| A | B |\n|---|---|\n| 1 | 2 |', undefined);
      const f = document.querySelector('body > iframe');
      const printed = await new Promise(res => {
        f.contentWindow.print = () => res(true);
        setTimeout(() => res(false), 3000);
      });
      const d = f.contentDocument;
      const box = f.getBoundingClientRect();
      return { printed, title: d.querySelector('title').textContent, table: d.querySelectorAll('table td').length, foot: d.body.lastElementChild.textContent,
        size: [box.width, box.height], css: d.querySelector('style').textContent, today: new Date().toLocaleDateString() };
    });
    assert.equal(r.printed, true);
    assert.equal(r.title, 'Plan  Q3');
    assert.equal(r.table, 2);
    assert.equal(r.foot, 'Corvane AI Company Sunmere Bible · ' + r.today);
    assert.deepEqual(r.size, [0, 0]);
    assert.match(r.css, /@page\{margin:18mm\}/);
  } finally { await context.close(); }
});

test('answer view: thinking only, nothing yet, streaming, sources and the empty view', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    assert.equal(await page.locator('.empty h1').textContent(), 'How can I help?');
    assert.equal(await page.locator('.empty .chip').count(), 4);
    assert.match(await page.locator('.empty .tip').textContent(), /^Tip: click the paperclip/);
    await page.locator('.empty .chip').first().click();
    assert.equal(await page.inputValue('#input'), 'What does the Bible say about worry?');

    const view = await page.evaluate(async () => {
      const msgs = [
        { role: 'user', content: 'line 1\nline <2>' },
        { role: 'assistant', content: '', reasoning: 'pondering', streaming: true },
        { role: 'assistant', content: '', reasoning: '' },
        { role: 'assistant', content: 'partial', reasoning: '', sources: ['a.pdf'], streaming: true },
        { role: 'assistant', content: 'done', reasoning: '', sources: ['a.pdf (p. 1)', '<John 3:16>'], stats: '9.0 tokens/sec · 1.0s' },
      ];
      await window.__page.openChat({ id: 'v', title: 'View', messages: msgs, docIds: [] });
      return [...document.querySelectorAll('#msgs .msg')].map(m => ({
        cls: m.className, text: m.querySelector('.bubble').textContent, html: m.querySelector('.bubble').innerHTML,
        think: !!m.querySelector('details.think'), tools: [...m.querySelectorAll('.tools button')].map(b => b.textContent),
        used: [...m.querySelectorAll('.used .pill')].map(p => p.textContent), stats: m.querySelector('.stats')?.textContent,
      }));
    });
    assert.equal(view[0].cls, 'msg user');
    assert.equal(view[0].text, 'line 1\nline <2>');
    assert.ok(view[1].think && view[1].text === 'Thinking…pondering' && view[1].tools.length === 0);
    assert.equal(view[2].text, '…');
    assert.ok(/class="muted/.test(view[2].html));
    assert.deepEqual([view[3].used, view[3].tools], [[], []], 'no sources or tools while streaming');
    assert.deepEqual(view[4].used, ['a.pdf (p. 1)', '<John 3:16>']);
    assert.ok(view[4].html.includes('&lt;John 3:16&gt;'));
    // The Bible edition's "Save to notes" follows the chat's own three.
    assert.deepEqual(view[4].tools, ['Copy', 'Save as PDF', 'Save as text', 'Save to notes']);
    assert.equal(view[4].stats, '9.0 tokens/sec · 1.0s');
  } finally { await context.close(); }
});

test('Copy: clipboard on the own computer, the copy command over the network', async () => {
  for (const host of ['127.0.0.1', 'phone.test']) {
    const { context, page } = await openPage(browser, eng.url.replace('127.0.0.1', host));
    try {
      if (host === '127.0.0.1') await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: eng.url.slice(0, -1) });
      await page.evaluate(() => {
        const orig = document.execCommand.bind(document);
        window.__copied = [];
        document.execCommand = c => { window.__copied.push([c, document.activeElement.value]); return orig(c); };
        window.__page.openChat({ id: 'c', title: 'C', messages: [{ role: 'user', content: 'q' }, { role: 'assistant', content: '**raw** text', reasoning: '' }], docIds: [] });
      });
      const copy = page.locator('.tools button').first();
      const areas = await page.locator('textarea').count();
      await copy.click();
      await until(async () => (await copy.textContent()) === 'Copied', { message: 'Copied label' });
      if (host === '127.0.0.1') {
        assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '**raw** text');
        assert.deepEqual(await page.evaluate(() => window.__copied), []);
      } else {
        assert.deepEqual(await page.evaluate(() => window.__copied), [['copy', '**raw** text']]);
        assert.equal(await page.locator('textarea').count(), areas, 'the temporary area is removed');
      }
      await until(async () => (await copy.textContent()) === 'Copy', { timeout: 3000, message: 'label back' });
    } finally { await context.close(); }
  }
});

test('render() draws again only the rows whose message or state changed, and keeps focus', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const r = await page.evaluate(async () => {
      const P = window.__page;
      const messages = [];
      for (let i = 0; i < 3; i++) {
        messages.push({ role: 'user', content: 'Question ' + i });
        messages.push({ role: 'assistant', content: '**Answer** ' + i, reasoning: '', sources: [], stats: '1 tokens/sec' });
      }
      await P.openChat({ id: 'cache', title: 'Cache', messages, docIds: [], docInfo: {} });
      const rows = () => [...document.querySelectorAll('#msgs > .msg')];
      const same = (a) => rows().map((row, i) => row === a[i]);
      const out = {};
      let before = rows();
      before[1].querySelector('.tools button').focus();
      P.render();
      out.unchanged = same(before);
      out.focus = document.activeElement === before[1].querySelector('.tools button');
      messages[3].content = '**Changed** 1';
      P.render();
      out.oneChanged = same(before);
      out.text = rows()[3].textContent.includes('Changed 1');
      before = rows();
      messages.splice(4, 2);  // the last turn goes: the answer before it is the last one now
      P.render();
      out.shorter = same(before);
      before = rows();
      window.Sunmere.render();  // an edition says what it adds has changed
      out.all = same(before);
      return out;
    });
    assert.deepEqual(r.unchanged, [true, true, true, true, true, true]);
    assert.ok(r.focus, 'the focused button keeps focus');
    assert.deepEqual(r.oneChanged, [true, true, true, false, true, true]);
    assert.ok(r.text);
    assert.deepEqual(r.shorter, [true, true, true, false], 'the new last answer is drawn again (its tools depend on it)');
    assert.deepEqual(r.all, [false, false, false, false]);
  } finally { await context.close(); }
});
