// Bible figures in Chromium: loading and parsing kjv.json.gz, a whole-Bible
// search, and one grounding call. Prints figures; asserts nothing.
//
//   node bench/bible.mjs [runs]
//
// Serves assets-bible/ui from a loopback server with a stand-in for the chat
// application's window.Sunmere, so only the Bible script is measured.
import http from 'node:http';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { BIBLE_SCRIPT, serveBible } from '../tests/page/lib/scripts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const UI = join(root, 'assets-bible/ui');
const runs = Math.max(7, Number(process.argv[2]) || 9);

const PAGE = `<!doctype html><meta charset="utf-8"><body><div class="status"><label><input type="checkbox" id="think"></label></div><div id="msgs"></div>
<script>
window.APP = { store: 'bench', name: 'bench' };
window.Sunmere = { api: (p, o) => fetch(p, Object.assign({ cache: 'no-store' }, o || {})), esc: (s) => String(s),
  render() {}, closeSide() {}, busy: () => false, send: () => true, extend(x) { window.ext = window.ext || x; } };  // the Bible's own comes first; later ones (commentary) are not measured
</script>${BIBLE_SCRIPT}`;

const server = http.createServer((req, res) => {
  if (req.url === '/') return res.end(PAGE);
  // no idle work: the load is started, and timed, by the benchmark alone
  if (req.url === '/?load') return res.end(PAGE.replace('<script>', '<script>window.requestIdleCallback = () => 0;'));
  if (serveBible(req, res)) return;
  for (const name of ['kjv.json.gz', 'kjv-words.json.gz', 'strongs.json.gz']) {
    if (req.url === '/lib/' + name) return res.end(readFileSync(join(UI, 'lib', name)));
  }
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
const dir = mkdtempSync(join(tmpdir(), 'bible-bench-'));
const ctx = await chromium.launchPersistentContext(dir, {
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

const stats = (xs) => {
  const s = xs.slice().sort((a, b) => a - b);
  return `median ${s[Math.floor(s.length / 2)].toFixed(1)} ms, min ${s[0].toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
};

try {
  const load = [];
  for (let i = 0; i < runs; i++) {
    // a new tab each run, as a user's first visit has: a page reloaded in the same tab
    // finds a heap already grown by the last load, and loads far quicker than anyone sees
    const fresh = await ctx.newPage();
    await fresh.goto(url + '?load');
    await fresh.waitForFunction(() => !!window.__bible);  // the Bible's modules are imported after the page
    load.push(await fresh.evaluate(async () => {
      await window.__bible.loadBible();
      const done = performance.now();
      const entry = performance.getEntriesByType('resource').find((e) => e.name.endsWith('kjv.json.gz'));
      return done - entry.startTime; // fetch, gunzip, parse and the flat verse list
    }));
    await fresh.close();
  }
  const page = await ctx.newPage();
  await page.goto(url);
  await page.waitForFunction(() => !!window.__bible);  // the Bible's modules are imported after the page
  // search and grounding are measured as they run once the page has been idle
  const indexMs = await page.evaluate(async () => {
    const B = window.__bible;
    for (let i = 0; i < 200 && !B.indexed(); i++) await new Promise((r) => setTimeout(r, 50));
    B.dropIndex();
    const t = performance.now();
    B.buildIndex();
    return performance.now() - t;
  });
  const search = await page.evaluate((n) => {
    const xs = [];
    let count = 0;
    for (let i = 0; i < n; i++) { const t = performance.now(); count = window.__bible.search('love').length; xs.push(performance.now() - t); }
    return { xs, count };
  }, runs * 4);
  const ground = await page.evaluate((n) => {
    const xs = [];
    let r;
    for (let i = 0; i < n; i++) { const t = performance.now(); r = window.ext.context("I'm worried about money", 5324); xs.push(performance.now() - t); }
    return { xs, lines: r.text.split('\n').length - 3, chars: r.text.length, used: r.used };
  }, runs * 4);
  // a 2,000-character answer with five quoted references: linking and the quote check
  const quotes = await page.evaluate((n) => {
    const para = (pad) => [
      `John 3:16 says, \u201c${pad}For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.\u201d This is the heart of the gospel and the reason for our hope, spoken to a ruler of the Jews who came by night.`,
      `The shepherd psalm opens with trust: \u201c${pad}The LORD is my shepherd; I shall not want. He maketh me to lie down in green pastures: he leadeth me beside the still waters.\u201d (Psalm 23:1-2) David wrote as one who had kept sheep himself and knew what care meant.`,
      `Paul adds, \u201c${pad}all things work together for good to them that love the Lord\u201d (Romans 8:28), which does not promise that every thing is good, but that nothing is wasted in the hands of God who called us according to his purpose.`,
      `When strength runs out, remember \u201c${pad}I can do all things \u2026 which strengtheneth me\u201d (Philippians 4:13). The verse speaks of contentment in want and in plenty, not of winning every contest we enter.`,
      `Some translations read \u201c${pad}Come to me, all you who are weary and burdened, and I will give you rest\u201d (Matthew 11:28); the King James words are older but the invitation is the same, and it is open to everyone who is tired today.`,
      'None of these verses asks us to pretend that life is easy. They were written by people who knew loss, exile, hunger and prison, and they still spoke of a God who keeps his word. ' +
      'Read each passage slowly in its chapter, notice who is speaking and to whom, and let the surrounding verses shape what the single line means. ' +
      'Where a modern paraphrase helps, use it, but check it against the text itself before you quote it to someone else, so that what you pass on is what was written. ' +
      'A concordance, a cross-reference and the reader beside this chat make that easy to do. ' +
      'Keep a notebook of the verses you return to most, read them aloud, and write down the questions they raise for you. ' +
      'Over a year those pages become a record of how the same words met you in different seasons of your life.',
    ].map((t) => '<p>' + t + '</p>').join('');
    const xs = [];
    let marks = 0, chars = 0;
    for (let i = 0; i < n; i++) {
      const bubble = document.createElement('div');
      bubble.className = 'bubble ai';
      // a different pad of the same length each run, so no check is answered from the cache
      const pad = i.toString(2).padStart(8, '0').replace(/0/g, ' ').replace(/1/g, '\u00a0');
      bubble.innerHTML = '<div class="md">' + para(pad) + '</div>';
      document.body.appendChild(bubble);
      chars = bubble.textContent.length;
      const t = performance.now();
      window.ext.decorate(bubble, { content: bubble.textContent });
      xs.push(performance.now() - t);
      marks = bubble.querySelectorAll('.qcheck').length;
      bubble.remove();
    }
    return { xs, marks, chars };
  }, runs * 4);
  // word study: the layer's load (fetch, gunzip, parse, the number index) on a
  // fresh page each run, then search by number and the word panel
  const layer = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(url);
    await page.waitForFunction(() => !!window.__bible);  // the Bible's modules are imported after the page
    layer.push(await page.evaluate(async () => {
      await window.__bible.loadBible();
      const t = performance.now();
      await window.__bible.loadWords();
      return performance.now() - t;
    }));
  }
  const words = await page.evaluate(async (n) => {
    const t0 = performance.now();
    await window.__bible.loadDict();
    const dict = performance.now() - t0;
    const search = [];
    let count = 0;
    for (let i = 0; i < n; i++) { const t = performance.now(); count = window.__bible.search(i % 2 ? 'H430' : 'G26').length; search.push(performance.now() - t); }
    await window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 });
    const word = document.querySelector('#bv16 .sw[data-n="G25"]');
    const panel = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      word.click();
      panel.push(performance.now() - t);
      document.getElementById('wClose').click();
    }
    return { dict, search, count, panel };
  }, runs * 4);
  const gz = readFileSync(join(UI, 'lib/kjv.json.gz')).length;
  const median = (xs) => xs.slice().sort((a, b) => a - b)[xs.length >> 1];
  console.log(`kjv.json.gz: ${gz} bytes; runs per figure: at least ${runs} (median)`);
  console.log(`Bible load: fetch + gunzip + parse + verse list: ${median(load).toFixed(1)} ms (goal 150 ms)`);
  console.log(`search "love" over all 31,102 verses (${search.count} found): ${median(search.xs).toFixed(1)} ms (goal 2 ms)`);
  console.log(`grounding context for "I'm worried about money" (${ground.lines} verse lines): ${median(ground.xs).toFixed(1)} ms (goal 10 ms)`);
  console.log(`word index, built once when the page is idle: ${indexMs.toFixed(1)} ms`);
  console.log(`quote check of a ${quotes.chars}-character answer, ${quotes.marks} quoted references (links and marks): ${stats(quotes.xs)}`);
  const size = (name) => readFileSync(join(UI, 'lib', name)).length;
  console.log(`kjv-words.json.gz: ${size('kjv-words.json.gz')} bytes, strongs.json.gz: ${size('strongs.json.gz')} bytes`);
  console.log(`word layer load: fetch + gunzip + parse + number index: ${median(layer).toFixed(1)} ms (goal 300 ms)`);
  console.log(`dictionary load: fetch + gunzip + parse: ${words.dict.toFixed(1)} ms`);
  console.log(`search by number (G26, H430), whole Bible: ${median(words.search).toFixed(1)} ms (goal 20 ms)`);
  console.log(`word panel for "loved" (John 3:16), click to drawn: ${median(words.panel).toFixed(1)} ms (goal 20 ms)`);
} finally {
  await ctx.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
