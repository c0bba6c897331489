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
import { extraJS } from '../tests/page/lib/scripts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const UI = join(root, 'assets-bible/ui');
const runs = Math.max(1, Number(process.argv[2]) || 5);

const PAGE = `<!doctype html><meta charset="utf-8"><body><div class="status"><label><input type="checkbox" id="think"></label></div><div id="msgs"></div>
<script>
window.APP = { store: 'bench', name: 'bench' };
window.Sunmere = { api: (p, o) => fetch(p, Object.assign({ cache: 'no-store' }, o || {})), esc: (s) => String(s),
  render() {}, closeSide() {}, busy: () => false, send: () => true, extend(x) { window.ext = x; } };
</script><script src="/extra.js"></script>`;

const server = http.createServer((req, res) => {
  if (req.url === '/') return res.end(PAGE);
  if (req.url === '/extra.js') return res.end(extraJS());
  if (req.url === '/lib/kjv.json.gz') return res.end(readFileSync(join(UI, 'lib/kjv.json.gz')));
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
  const page = await ctx.newPage();
  for (let i = 0; i < runs; i++) {
    await page.goto(url);
    // the script starts its own background load; time a fresh one per page
    load.push(await page.evaluate(async () => {
      await window.__bible.loadBible();
      const done = performance.now();
      const entry = performance.getEntriesByType('resource').find((e) => e.name.endsWith('kjv.json.gz'));
      return done - entry.startTime; // fetch, gunzip, JSON.parse and the flat verse list
    }));
  }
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
  const gz = readFileSync(join(UI, 'lib/kjv.json.gz')).length;
  console.log(`kjv.json.gz: ${gz} bytes`);
  console.log(`load: fetch + gunzip + parse + verse list (${runs} runs): ${stats(load)}`);
  console.log(`search "love", whole Bible: ${search.count} verses; ${stats(search.xs)}`);
  console.log(`context "I'm worried about money": ${ground.lines} verse lines, ${ground.chars} chars, used ${JSON.stringify(ground.used)}; ${stats(ground.xs)}`);
} finally {
  await ctx.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
