// Chat page figures in Chromium: one md() of a 20,000-character answer and one
// full render() of a 50-message chat (with layout). Prints figures; asserts nothing.
//
//   node bench/page-md.mjs [runs]
//
// Runs the real page as the launcher writes it, served by the development engine,
// so the edition's decorate hook takes part in render() as it does while streaming.
import { writePage, startEngine, launchBrowser, openPage } from '../tests/page/lib/harness.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 15);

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

const site = await writePage();
const eng = await startEngine({ ui: site.ui });
const browser = await launchBrowser();
try {
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 1366, height: 820 } } });
  const r = await page.evaluate(([text, runs]) => {
    const median = a => a.slice().sort((x, y) => x - y)[a.length >> 1];
    const time = fn => { const t = performance.now(); fn(); return performance.now() - t; };
    const md = [];
    for (let i = 0; i < runs; i++) md.push(time(() => window.Sunmere.md(text)));
    const messages = [];
    for (let i = 0; i < 25; i++) {
      messages.push({ role: 'user', content: 'Question ' + i + ': what does the passage mean?' });
      messages.push({ role: 'assistant', content: text.slice(0, 1600), reasoning: '', sources: ['KJV search: 4 verses'], stats: '21.0 tokens/sec · 3.1s' });
    }
    return window.__page.openChat({ id: 'bench', title: 'Bench', messages, docIds: [] }).then(() => {
      const render = [];
      for (let i = 0; i < runs; i++) render.push(time(() => { window.Sunmere.render(); void document.body.offsetHeight; }));
      const stream = { role: 'assistant', content: text, reasoning: '', streaming: true };
      messages.push({ role: 'user', content: 'one more' }, stream);
      window.Sunmere.render();
      const streaming = [];
      for (let i = 0; i < runs; i++) streaming.push(time(() => { window.__page.redrawAnswer(stream); void document.body.offsetHeight; }));
      return { chars: text.length, md: median(md), mdMin: Math.min(...md), render: median(render), streaming: median(streaming),
        nodes: document.getElementById('msgs').getElementsByTagName('*').length };
    });
  }, [answer(20000), runs]);
  console.log(`runs per figure: ${runs} (median)`);
  console.log(`md() of a ${r.chars}-character answer: ${r.md.toFixed(2)} ms (best ${r.mdMin.toFixed(2)} ms)`);
  console.log(`render() of a 50-message chat, with layout: ${r.render.toFixed(2)} ms`);
  console.log(`streaming redraw of a ${r.chars}-character answer at the end of that chat (every 60 ms): ${r.streaming.toFixed(2)} ms`);
  console.log(`elements in the conversation: ${r.nodes}`);
  await context.close();
} finally {
  await browser.close();
  await eng.stop();
}
