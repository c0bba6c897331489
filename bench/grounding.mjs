// Whether the grounding holds the verse that answers a question: the page's own
// context() over the questions of tests/page/fixtures/grounding-questions.txt, in
// Chromium, as a request gets it (the allowance without "Think deeper"). A question
// counts as found when a verse line lies within two verses of one of its answers.
// Prints the figures for each kind of question (factual, everyday) and for all;
// asserts nothing.
//
//   node bench/grounding.mjs [--misses] [--without=forms,bridge,names,windows,books,naves,web,alone,within]
//
// Calls the Bible's own context (window.__bible), since the stand-in keeps only the last
// extension registered. Serves assets-bible/ui from a loopback server with a stand-in for the chat
// application's window.Sunmere, like bench/bible.mjs.
import http from 'node:http';
import { readFileSync, readdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { extraJS } from '../tests/page/lib/scripts.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const UI = join(root, 'assets-bible/ui');
const ALLOWANCE = 5324;
const showMisses = process.argv.includes('--misses');
// --without=forms,bridge,... switches ideas of the ranking off, to weigh each
const without = (process.argv.find((a) => a.startsWith('--without=')) || '=').split('=')[1].split(',').filter(Boolean);

// "question | Book C:V; Book C:V | f" lines; # starts a comment
export function readQuestions(file) {
  const out = [];
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (!line.trim() || line.startsWith('#')) continue;
    const [q, refs, kind] = line.split(' | ').map((s) => s.trim());
    out.push({ q, kind, answers: refs.split('; ').map((r) => {
      const m = /^(.+) (\d+):(\d+)$/.exec(r);
      return { book: m[1], c: +m[2], v: +m[3] };
    }) });
  }
  return out;
}

const questions = readQuestions(join(root, 'tests/page/fixtures/grounding-questions.txt'));

const PAGE = `<!doctype html><meta charset="utf-8"><body><div class="status"><label><input type="checkbox" id="think"></label></div><div id="msgs"></div>
<script>
window.APP = { store: 'bench', name: 'bench' };
window.Sunmere = { api: (p, o) => fetch(p, Object.assign({ cache: 'no-store' }, o || {})), esc: (s) => String(s),
  render() {}, closeSide() {}, busy: () => false, send: () => true, extend(x) { window.ext = x; } };
</script><script src="/extra.js"></script>`;

const libs = readdirSync(join(UI, 'lib'));
const server = http.createServer((req, res) => {
  if (req.url === '/') return res.end(PAGE);
  if (req.url === '/extra.js') return res.end(extraJS());
  const name = req.url.replace(/^\/lib\//, '');
  if (req.url.startsWith('/lib/') && libs.includes(name)) return res.end(readFileSync(join(UI, 'lib', name)));
  res.statusCode = 404;
  res.end();
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
const dir = mkdtempSync(join(tmpdir(), 'grounding-bench-'));
const ctx = await chromium.launchPersistentContext(dir, {
  executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

try {
  const page = await ctx.newPage();
  await page.goto(url);
  const results = await page.evaluate(async ({ questions, allowance, without }) => {
    const B = window.__bible;
    for (const k of without) B.RANK[k] = false;
    await B.loadBible();
    // grounding as it runs once the page has been idle: the word index built, and
    // whatever else grounding loads on its first use already in
    for (let i = 0; i < 400 && !B.indexed(); i++) await new Promise((r) => setTimeout(r, 50));
    if (B.groundReady) await B.groundReady();
    window.__bible.context("warm up", allowance);
    if (!B.indexed()) throw new Error("no word index");
    const out = [];
    for (const { q } of questions) {
      // the fastest of three runs: a busy machine's pauses say nothing about the code
      let r, ms = Infinity;
      for (let k = 0; k < 3; k++) {
        const t = performance.now();
        r = window.__bible.context(q, allowance);
        ms = Math.min(ms, performance.now() - t);
      }
      const text = r ? r.text : '';
      const block = text.includes('<<<KJV>>>') ? text.slice(text.indexOf('<<<KJV>>>\n') + 10, text.indexOf('\n<<<END KJV>>>')) : '';
      const lines = block ? block.split('\n').map((l) => {
        const m = /^(.+?) (\d+):(\d+) \u2014 /.exec(l);
        return m ? { book: m[1], c: +m[2], v: +m[3] } : null;
      }).filter(Boolean) : [];
      out.push({ ms, lines, chars: text.length, used: r ? r.used : [] });
    }
    return out;
  }, { questions, allowance: ALLOWANCE, without });
  const KIND = { f: 'factual', e: 'everyday' };
  const kinds = {};
  const tally = (k) => kinds[k] || (kinds[k] = { hits: 0, n: 0, lines: 0, ms: 0 });
  questions.forEach((q, i) => {
    const r = results[i];
    const hit = q.answers.some((a) => r.lines.some((l) => l.book === a.book && l.c === a.c && Math.abs(l.v - a.v) <= 2));
    for (const k of [tally(q.kind), tally('all')]) {
      k.n++;
      if (hit) k.hits++;
      k.lines += r.lines.length;
      k.ms += r.ms;
    }
    if (!hit && showMisses) {
      console.log(`miss: ${q.q} [${q.answers.map((a) => a.book + ' ' + a.c + ':' + a.v).join('; ')}] got ${r.lines.slice(0, 16).map((l) => l.book + ' ' + l.c + ':' + l.v).join(', ')} (${r.used.join(', ')})`);
    }
  });
  const line = (name, k) => `${name}: ${(100 * k.hits / k.n).toFixed(1)}% of ${k.n} questions within two verses (${k.hits}), ${(k.lines / k.n).toFixed(1)} lines on average, ${(k.ms / k.n).toFixed(1)} ms a question`;
  for (const [k, name] of Object.entries(KIND)) if (kinds[k]) console.log(line(name, kinds[k]));
  console.log(line('grounding', kinds.all));
} finally {
  await ctx.close();
  server.close();
  rmSync(dir, { recursive: true, force: true });
}
