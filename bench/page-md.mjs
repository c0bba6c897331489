// Chat page figures in Chromium: md() of a 20,000-character answer, render() of a
// 50-message chat (with layout), a streaming redraw at the end of that chat, the chat list
// with 1,000 stored chats and the page start. Prints figures; asserts nothing.
//
//   node bench/page-md.mjs [runs]
//
// Runs the real page as the launcher writes it, served by the development engine,
// so the edition's decorate hook takes part in render() as it does while streaming.
import { writePage, startEngine, launchBrowser, openPage } from '../tests/page/lib/harness.mjs';

const runs = Math.max(7, Number(process.argv[2]) || 15);

// A long answer of the kinds a model writes: headings, lists, a table, code, links, emphasis.
function answer(size) {
  const blocks = [
    '### Overview\nThe **main point** is that *patience* matters. See [the notes](https://example.org/notes) and `config.json` for details.',
    '- First item with **bold** text\n- Second item with *italic* text and `code`\n- Third item, John 3:16 and Psalm 23:1',
    '1. Step one\n2. Step two with a [link](https://example.org/a?b=1&c=2)\n3. Step three',
    '| Book | Chapters | Notes |\n| --- | ---: | :--- |\n| Genesis | 50 | **origins** |\n| Psalms | 150 | songs |\n| John | 21 | *gospel* |',
    '```python\ndef greet(name):\n    return f"Hello, {name}!"\n\nfor i in range(3):\n    print(greet(i))\n```',
    'A plain paragraph that goes on for a while, with <angle brackets> & ampersands, "quotes" and an apostrophe\'s worth of text.\nA second line in the same paragraph.',
  ];
  let s = '', i = 0;
  while (s.length < size) s += blocks[i++ % blocks.length] + '\n\n';
  return s.slice(0, size);
}

const median = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
const line = (what, ms, goal) => console.log(`${what}: ${ms.toFixed(2)} ms (goal ${goal} ms)`);

const site = await writePage();
const eng = await startEngine({ ui: site.ui });
const browser = await launchBrowser();
try {
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 1366, height: 820 } } });
  // the page's own start work (the Bible text, its word index) is done first
  await page.evaluate(async () => {
    await window.__bible.loadBible();
    for (let i = 0; i < 400 && !window.__bible.indexed(); i++) await new Promise((r) => setTimeout(r, 25));
  });
  const r = await page.evaluate(([text, runs]) => {
    const median = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
    const time = fn => { const t = performance.now(); fn(); return performance.now() - t; };
    const md = [];
    // md() runs on every streaming redraw, so it is timed warm, as the engine has compiled it
    for (let i = 0; i < 50; i++) window.Sunmere.md(text);
    for (let i = 0; i < runs; i++) md.push(time(() => window.Sunmere.md(text)));
    const chat = () => {
      const messages = [];
      for (let i = 0; i < 25; i++) {
        messages.push({ role: 'user', content: 'Question ' + i + ': what does the passage mean?' });
        messages.push({ role: 'assistant', content: text.slice(0, 1600), reasoning: '', sources: ['KJV search: 4 verses'], stats: '21.0 tokens/sec · 3.1s' });
      }
      return { id: 'bench', title: 'Bench', messages, docIds: [] };
    };
    return window.__page.openChat(chat()).then(async () => {
      // opening: each run draws a chat of new message objects, as opening a chat does
      const open = [];
      for (let i = 0; i < runs; i++) {
        const c = chat();
        open.push(time(() => { window.__page.state().current.messages.splice(0, Infinity, ...c.messages); window.__page.render(); void document.body.offsetHeight; }));
      }
      // redraw: one message has changed (the last answer's stats), as after an answer ends
      const render = [];
      const last = window.__page.state().current.messages.at(-1);
      for (let i = 0; i < runs; i++) {
        last.stats = (20 + i / 10).toFixed(1) + ' tokens/sec · 3.1s';
        render.push(time(() => { window.__page.render(); void document.body.offsetHeight; }));
      }
      // the answer grows by a few tokens between two redraws, as it does every 60 ms
      const messages = window.__page.state().current.messages;
      const stream = { role: 'assistant', content: '', reasoning: '', streaming: true };
      messages.push({ role: 'user', content: 'one more' }, stream);
      window.Sunmere.render();
      const streaming = [];
      for (let k = 0; k <= text.length; k += 40) {
        stream.content = text.slice(0, k);
        const t = time(() => { window.__page.redrawAnswer(stream); void document.body.offsetHeight; });
        if (k >= text.length - 40 * runs) streaming.push(t);
      }
      return { chars: text.length, md: median(md), render: median(render), open: median(open), streaming: median(streaming),
        nodes: document.getElementById('msgs').getElementsByTagName('*').length };
    });
  }, [answer(20000), runs]);
  console.log(`runs per figure: at least ${runs} (median)`);
  line(`streaming redraw of a ${r.chars}-character answer at the end of a 50-message chat`, r.streaming, 4);
  line('render() of a 50-message chat after one message changed, with layout', r.render, 33);
  console.log(`opening a 50-message chat (every row drawn anew), with layout: ${r.open.toFixed(2)} ms`);
  line(`md() of a ${r.chars}-character answer`, r.md, '1.0');
  console.log(`elements in the conversation: ${r.nodes}`);
  await context.close();

  // The chat list with 1,000 stored chats: from navigation to the list drawn, and one
  // keystroke in the chat search.
  const chats = Array.from({ length: 1000 }, (_, i) => ({
    id: 'c' + i, title: 'Chat ' + i + ' about the psalms', created: i, updated: i, docIds: [], docInfo: {},
    messages: Array.from({ length: 6 }, (_, j) => ({ role: j % 2 ? 'assistant' : 'user', content: answer(400 + (i * 7 + j * 13) % 600) + ' word' + i })),
  }));
  const list = await openPage(browser, eng.url, { context: { viewport: { width: 1366, height: 820 } }, init: () => {
    new MutationObserver((_, o) => {
      if (document.querySelector('#convs .conv')) { window.__listDrawn = performance.now(); o.disconnect(); }
    }).observe(document, { subtree: true, childList: true });
  } });
  await list.page.evaluate(async (chats) => { for (const c of chats) await window.__page.dbPut('chats', c); }, chats);
  const starts = [], fromNav = [], keys = [], ready = [];
  for (let i = 0; i < runs; i++) {
    await list.page.reload();
    await list.page.evaluate(() => window.__page.whenStarted());
    // from the page's arrival (its response has ended) to the rows in place
    starts.push(await list.page.evaluate(() => window.__listDrawn - performance.getEntriesByType('navigation')[0].responseEnd));
    fromNav.push(await list.page.evaluate(() => window.__listDrawn));
    ready.push(await list.page.evaluate(() => new Promise(res => {
      const t = document.getElementById('statusText');
      const look = () => (/is ready/.test(t.textContent) ? res(window.__readyAt || performance.now()) : setTimeout(look, 5));
      look();
    })));
    // a person types once the page has settled: wait for an idle stretch of 40 ms
    await list.page.evaluate(() => new Promise((r) => {
      const w = (d) => (d.timeRemaining() >= 40 ? r() : requestIdleCallback(w));
      requestIdleCallback(w);
    }));
    keys.push(await list.page.evaluate(() => {
      const s = document.getElementById('search');
      s.value = 'word99';
      const t = performance.now();
      s.dispatchEvent(new Event('input'));
      void document.body.offsetHeight;
      const ms = performance.now() - t;
      s.value = '';
      s.dispatchEvent(new Event('input'));
      return ms;
    }));
  }
  line('chat list with 1,000 stored chats: page start to list drawn', median(starts), 100);
  console.log(`chat list with 1,000 stored chats: navigation to list drawn: ${median(fromNav).toFixed(2)} ms`);
  line('chat list with 1,000 stored chats: one search keystroke', median(keys), 30);
  await list.context.close();

  // Page start with the development engine: navigation to "is ready", without stored chats.
  const fresh = [];
  for (let i = 0; i < runs; i++) {
    const p = await openPage(browser, eng.url, { started: false, init: () => {
      new MutationObserver((_, o) => {
        const t = document.getElementById('statusText');
        if (t && /is ready/.test(t.textContent)) { window.__readyAt = performance.now(); o.disconnect(); }
      }).observe(document, { subtree: true, childList: true, characterData: true });
    } });
    fresh.push(await p.page.evaluate(() => new Promise(res => {
      const look = () => (window.__readyAt ? res(window.__readyAt) : setTimeout(look, 5));
      look();
    })));
    await p.context.close();
  }
  line('page start: navigation to "is ready" with the development engine', median(fresh), 300);
} finally {
  await browser.close();
  await eng.stop();
}
