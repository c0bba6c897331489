// Shared harness for the chat-page browser tests.
//
//   writePage({ addons })    -> { dir, ui }   page folder written by the launcher's `writeui`
//                                             into a fresh temporary folder (removed at exit);
//                                             addons: { folder: { name: text or object } } first
//   startEngine(opts)        -> engine        the development engine serving that folder
//       opts: { ui, port, ctx = 8192, apiKey, env: { DEV_ENGINE_...: '...' },
//               wait: 'ready' (default, /health 200) | 'listening' (any answer) | false }
//       engine: { port, url, proc, stop(), restart(opts), log() }
//   launchBrowser()          -> Playwright Browser (Debian's Chromium, headless); the host name
//                               phone.test resolves to 127.0.0.1 (a page that is not LOCAL)
//   openPage(browser, url, opts) -> { context, page, dialogs, links }
//       opts: { terms = true (pre-accepted), init: fn/string run before page scripts,
//               started = true (wait for the page's start sequence), context: newContext options,
//               routes: [[pattern, handler]] set on the context before the page loads,
//               clock: options for context.clock.install, installed before the page loads
//               (time flows until the test pauses it) }
//       dialogs: every alert/confirm/prompt text seen (confirm and alert are accepted,
//                unless opts.dialog(d) handles it and returns true)
//       links:   every custom-scheme navigation the page made (e.g. 'vevavuroredu-vida:now')
//   openBible(browser, url, { files, ...opts }) -> openPage's answer with the Bible text loaded,
//                               plus bodies (chat requests sent) and fetched (lib/ files matching files)
//   until(fn, { timeout, interval, message }) -> the first truthy value of fn(), polled
//   freePort()               -> a loopback port that was free a moment ago
//   tap(page, selector)      -> a click dispatched to the element. Once a page has navigated to a
//                               custom-scheme link, headless Chromium stops delivering real mouse
//                               input to it (the prompt to open the link's program is pending and
//                               cannot be shown), so clicks after such a link must use tap().
//                               Since Chromium 156.0.8078.149 typed keys stop reaching it too.
//   status(page)             -> { text, dot } of the status line
//   backupJSON(page)         -> the backup the page's Backup button downloads, parsed
//   restore(page, dialogs, name, body) -> the message the page shows after restoring a backup
//                               file `name` holding body (an object as JSON, a string as is)
//
// Paths can be overridden: SUNMERE_LAUNCHER (default build/native/zirededuroza),
// SUNMERE_DEV_ENGINE (default build/native/tools/dev-engine/llama-server).
// Everything listens on 127.0.0.1 only.

import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { MODULES } from './scripts.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const LAUNCHER = process.env.SUNMERE_LAUNCHER || path.join(ROOT, 'build/native/zirededuroza');
export const DEV_ENGINE = process.env.SUNMERE_DEV_ENGINE || path.join(ROOT, 'build/native/tools/dev-engine/llama-server');
export const STORE = 'zaruzavuz.izera';
export const SCHEME = 'vevavuroredu-vida';

const run = promisify(execFile);
const tmpDirs = [];
process.on('exit', () => { for (const d of tmpDirs) fs.rmSync(d, { recursive: true, force: true }); });

export async function until(fn, { timeout = 10000, interval = 25, message = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try { last = await fn(); } catch (e) { last = undefined; }
    if (last) return last;
    if (Date.now() > end) throw new Error(`timed out after ${timeout} ms waiting for ${message}`);
    await new Promise(r => setTimeout(r, interval));
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.unref();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => resolve(port)); });
  });
}

export async function writePage({ addons } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-page-'));
  tmpDirs.push(dir);
  // addons: { folder: { 'addon.json': text or object, 'file': text, … } } installed before writeui.
  for (const [folder, files] of Object.entries(addons || {})) {
    fs.mkdirSync(path.join(dir, 'addons', folder), { recursive: true });
    for (const [name, body] of Object.entries(files)) {
      fs.writeFileSync(path.join(dir, 'addons', folder, name), typeof body === 'string' ? body : JSON.stringify(body));
    }
  }
  await run(LAUNCHER, ['writeui', dir], { timeout: 60000 });
  const ui = path.join(dir, 'ui');
  if (!fs.existsSync(path.join(ui, 'index.html'))) throw new Error('writeui wrote no ui/index.html in ' + dir);
  // The launcher carries the page files from its build: a stale build tests old code.
  const page = fs.readFileSync(path.join(ui, 'index.html'), 'utf8');
  const stale = (f) => new Error(`${LAUNCHER} carries an older ${f}: rebuild it (cmake --build --preset native)`);
  for (const f of ['ui-common/app.css', 'ui-common/early.js']) {
    if (!page.includes(fs.readFileSync(path.join(ROOT, f), 'utf8').trim())) throw stale(f);
  }
  // Every module rides in the page, its closing tags escaped as the launcher escapes them.
  for (const [from, to] of Object.entries(MODULES)) {
    for (const n of fs.readdirSync(path.join(ROOT, from)).filter((n) => n.endsWith('.js'))) {
      const text = fs.readFileSync(path.join(ROOT, from, n), 'utf8').replace(/<\/script/gi, (m) => '<\\/' + m.slice(2));
      if (!page.includes(`<script type="text/plain" data-module="${to}/${n}">${text}</script>`)) throw stale(from + '/' + n);
    }
  }
  if (!page.includes(fs.readFileSync(path.join(ROOT, 'ui-common/modules.js'), 'utf8').trim())) throw stale('ui-common/modules.js');
  fs.writeFileSync(path.join(dir, 'model.gguf'), 'not a model\n');
  return { dir, ui };
}

async function answers(url) {
  try { const r = await fetch(url, { cache: 'no-store' }); await r.arrayBuffer(); return r.status; } catch (e) { return 0; }
}

// Every engine still running when a test file ends is stopped, so none outlives its file
// (a leftover child would keep the test process from exiting).
const spawned = new Set();
// Only under the test runner: loading node:test elsewhere (benchmarks, screenshots) prints a test report.
if (process.env.NODE_TEST_CONTEXT) {
  const { after } = await import('node:test');
  after(() => { for (const p of spawned) p.kill('SIGKILL'); });
}
process.on('exit', () => { for (const p of spawned) p.kill('SIGKILL'); });

function spawnEngine({ ui, port, ctx, apiKey, env }) {
  const args = ['--model', path.join(path.dirname(ui), 'model.gguf'), '--host', '127.0.0.1', '--port', String(port),
    '--ctx-size', String(ctx), '--path', ui, '--fit', 'on', '--alias', 'Qwen3 1.7B', '--jinja'];
  if (apiKey) args.push('--api-key', apiKey);
  const proc = spawn(DEV_ENGINE, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  spawned.add(proc);
  proc.once('exit', () => spawned.delete(proc));
  const out = [];
  proc.stdout.on('data', d => out.push(d));
  proc.stderr.on('data', d => out.push(d));
  proc.exited = new Promise(r => proc.once('exit', code => r(code)));
  proc.output = () => Buffer.concat(out).toString();
  return proc;
}

export async function startEngine(opts) {
  const o = { ctx: 8192, env: {}, wait: 'ready', ...opts };
  o.port = o.port || await freePort();
  const url = `http://127.0.0.1:${o.port}/`;
  let proc;
  // A port just released by a stopped engine can refuse the bind for a moment;
  // that engine then exits by itself, so start again.
  for (let attempt = 0; ; attempt++) {
    proc = spawnEngine(o);
    let gone = false;
    proc.exited.then(() => { gone = true; });
    if (!o.wait) break;
    const ok = await until(async () => {
      if (gone) return 'gone';
      const s = await answers(url + 'health');
      return o.wait === 'listening' ? s > 0 && 'up' : s === 200 && 'up';
    }, { timeout: 20000, message: 'the development engine' });
    if (ok === 'up') break;
    if (attempt >= 20) throw new Error('development engine did not start:\n' + proc.output());
  }
  const engine = {
    port: o.port,
    url,
    proc,
    log: () => proc.output(),
    async stop() {
      // After a restart the engine is a new process: always stop the current one.
      const p = engine.proc;
      if (p.exitCode === null && p.signalCode === null) p.kill('SIGTERM');
      await p.exited;
    },
    async restart(more) {
      await engine.stop();
      const next = await startEngine({ ...o, ...more, port: o.port });
      Object.assign(engine, { proc: next.proc, log: next.log });
      return engine;
    },
  };
  return engine;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.SUNMERE_CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      // A name that is not loopback to the page, for "opened from a phone" tests.
      '--host-resolver-rules=MAP phone.test 127.0.0.1'],
  });
}

export async function openPage(browser, url, opts = {}) {
  const context = await browser.newContext({ acceptDownloads: true, ...(opts.context || {}) });
  if (opts.clock) await context.clock.install(opts.clock === true ? {} : opts.clock);
  if (opts.terms !== false) {
    await context.addInitScript(store => {
      if (!localStorage.getItem(store + '.terms')) localStorage.setItem(store + '.terms', '2025-01-01T00:00:00.000Z');
    }, STORE);
  }
  if (opts.init) await context.addInitScript(opts.init);
  for (const [pattern, handler] of opts.routes || []) await context.route(pattern, handler);
  const page = await context.newPage();
  const dialogs = [];
  const links = [];
  page.on('dialog', async d => {
    dialogs.push(d.message());
    if (opts.dialog && await opts.dialog(d)) return;
    if (d.type() === 'prompt') await d.dismiss(); else await d.accept();
  });
  page.on('request', r => { if (!/^(https?|data|blob):/.test(r.url())) links.push(r.url()); });
  page.on('pageerror', e => { (page.errors ||= []).push(e); });
  await page.goto(url);
  // The start sequence (database, first chat drawn) is asynchronous; tests begin after it.
  if (opts.started !== false) await page.evaluate(() => window.__page.whenStarted());
  return { context, page, dialogs, links };
}

// openPage with the Bible text loaded; `bodies` collects the chat requests sent, and
// `fetched` the data files under lib/ whose names match `files`.
export async function openBible(browser, url, { files = null, ...opts } = {}) {
  const o = await openPage(browser, url, opts);
  o.fetched = [];
  o.bodies = [];
  o.page.on('request', (r) => {
    if (files && files.test(r.url())) o.fetched.push(r.url().replace(/^.*\/lib\//, ''));
    if (r.url().endsWith('/v1/chat/completions') && r.method() === 'POST') o.bodies.push(JSON.parse(r.postData()));
  });
  await until(() => o.page.evaluate(() => !!window.__bible));
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}

export function tap(page, selector) {
  return page.dispatchEvent(selector, 'click');
}

// Status line text and dot class, for assertions.
export function status(page) {
  return page.evaluate(() => ({ text: document.getElementById('statusText').textContent, dot: document.getElementById('dot').className }));
}

export async function backupJSON(page) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#backupBtn')]);
  return JSON.parse(fs.readFileSync(await dl.path(), 'utf8'));
}

// Restores a backup through the page's file input and returns the one message it shows.
let restoreDir;
export async function restore(page, dialogs, name, body) {
  if (!restoreDir) { restoreDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-restore-')); tmpDirs.push(restoreDir); }
  const file = path.join(restoreDir, name);
  fs.writeFileSync(file, typeof body === 'string' ? body : JSON.stringify(body));
  const n = dialogs.length;
  await page.setInputFiles('#restoreFile', file);
  await until(() => dialogs.length === n + 1, { message: name });
  return dialogs[n];
}
