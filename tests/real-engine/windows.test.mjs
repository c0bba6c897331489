// The Windows program with the real engine under Wine, from Setup to uninstall, for a user
// whose profile folder has a space and a letter beyond ASCII (C:\users\Zoë Ann): Setup fetches
// the engine zip (llama-server.exe beside its DLLs) and the tiny model from a loopback file
// server, then the installed copy starts, serves the page, answers a question asked in
// Chromium, switches phone access on, stops and uninstalls.
//
// Needs tools/real-engine/build-windows.sh, then the target zirededuroza_real of the windows
// build (its catalogue names the files that build made) and build/native's fileserver.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ROOT, request, until } from './lib/engines.mjs';
import { PREFIX, USER, wine, wineUp, wineDown, processesOf } from './lib/wine.mjs';
import { launchBrowser, openPage, status } from '../page/lib/harness.mjs';

const E2E = process.env.SUNMERE_REAL_E2E || path.join(ROOT, 'build/windows/tests/real-e2e');
const SETUP = path.join(E2E, 'bin', 'ZirededUroza.exe');
const FILESERVER = process.env.SUNMERE_FILESERVER || path.join(ROOT, 'build/native/tests/fileserver');
const NAME = 'Corvane AI Company Sunmere Bible';
const SCHEME = 'vevavuroredu-vida';
const WIN_DIR = `C:\\users\\${USER}\\AppData\\Local\\RezudezAR\\ZirededUroza`;
const DIR = path.join(PREFIX, 'drive_c', 'users', USER, 'AppData', 'Local', 'RezudezAR', 'ZirededUroza');
const DOWNLOADED = path.join(PREFIX, 'drive_c', 'users', USER, 'Downloads', 'ZirededUroza.exe');

let tmp, catalog, port, fileServer, browser;
const url = p => `http://127.0.0.1:${port}/${p}`;

before(async () => {
  for (const f of [SETUP, path.join(E2E, 'catalog.json'), FILESERVER]) {
    if (!fs.existsSync(f)) {
      throw new Error(`${f} is missing: run tools/real-engine/build-windows.sh, then ` +
        '`cmake --build build/windows --target zirededuroza_real` and the native build');
    }
  }
  catalog = JSON.parse(fs.readFileSync(path.join(E2E, 'catalog.json'), 'utf8'));
  port = catalog.Port;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-wine-'));
  fs.mkdirSync(path.join(tmp, 'bin'));
  fs.writeFileSync(path.join(tmp, 'bin', 'xdg-open'), `#!/bin/sh\necho "$1" >> "${tmp}/opened"\n`, { mode: 0o755 });

  const filesPort = Number(new URL(catalog.engine.URL).port);
  fileServer = spawn(FILESERVER, [path.join(E2E, 'files'), String(filesPort)], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise(resolve => fileServer.stdout.once('data', d => resolve(String(d))));
  assert.equal(first.trim(), `http://127.0.0.1:${filesPort}/`, 'the test catalogue\'s port is taken');

  // A leftover install from an earlier run would turn Setup into its menu.
  await wineDown();
  fs.rmSync(path.join(PREFIX, 'drive_c', 'users', USER, 'AppData', 'Local', 'RezudezAR'), { recursive: true, force: true });
  await wineUp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (fs.existsSync(path.join(DIR, 'ZirededUroza.exe'))) await installed(['stop']);
  await wineDown();
  fileServer?.kill();
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

// The launcher's waits run at 0.4 of their length (the engine's 180 s limit too); Wine hands
// the chat address to the desktop's opener, here a recording one.
const run = (args, opts = {}) => wine(args, { ...opts,
  env: { PATH: `${path.join(tmp, 'bin')}:/usr/bin:/bin`, ZIREDEDUROZA_TIME_SHARE: '0.4' } });
const installed = (args = [], opts = {}) => run([`${WIN_DIR}\\ZirededUroza.exe`, ...args], opts);

const engines = () => processesOf('llama-server.exe');
const engineArgs = () => fs.readFileSync(`/proc/${engines()[0]}/cmdline`, 'utf8').split('\0').filter(Boolean);
const log = () => fs.readFileSync(path.join(DIR, 'logs', 'engine.log'), 'latin1');
// Wine's URL handling adds the slash of an empty path on its way to the desktop's opener.
const chatOpened = async () => (await until(() => opened(), { message: 'the browser opener' })).trim().replace(/\/$/, '');
const opened = () => fs.existsSync(path.join(tmp, 'opened')) ? fs.readFileSync(path.join(tmp, 'opened'), 'utf8') : '';

test('Setup from the loopback catalogue installs the engine zip and the model into C:\\users\\Zoë Ann', async () => {
  fs.mkdirSync(path.dirname(DOWNLOADED), { recursive: true });
  fs.copyFileSync(SETUP, DOWNLOADED);
  // Terms, then the only model.
  const r = await run([`C:\\users\\${USER}\\Downloads\\ZirededUroza.exe`], { input: 'y\n1\n\n' });
  assert.equal(r.code, 0, r.out);
  assert.ok(r.out.includes(`    Installing to: ${WIN_DIR}\n`), r.out);
  assert.match(r.out, /\n {2}Unpacking the AI engine\.\.\.\n/);
  assert.ok(r.out.includes(`  Done. ${NAME} is installed.\n`), r.out);
  assert.match(r.out, /\n {2}Ready\. Opening the chat in your browser\.\.\.\n/, r.out + log());

  // The zip's files as they are in it: the exe beside its DLLs, the archive gone.
  const zipped = execFileSync('cmake', ['-E', 'tar', 'tf', path.join(E2E, 'files', path.basename(catalog.engine.URL))], { encoding: 'utf8' })
    .trim().split('\n').sort();
  assert.ok(zipped.includes('llama-server.exe') && zipped.some(f => /^ggml.*\.dll$/.test(f)), zipped.join(' '));
  assert.deepEqual(fs.readdirSync(path.join(DIR, 'engine')).sort(), zipped);
  assert.deepEqual(fs.readdirSync(path.join(DIR, 'downloads')), []);
  assert.ok(fs.readFileSync(path.join(DIR, 'models', 'tiny.gguf')).equals(fs.readFileSync(path.join(E2E, 'files', 'tiny.gguf'))));
  const config = JSON.parse(fs.readFileSync(path.join(DIR, 'config.json'), 'utf8'));
  assert.equal(config.model, 'tiny.gguf');
  assert.equal(config.port, port);

  // Setup's own start ran the real engine from the install folder.
  assert.equal((await request(url('health'))).status, 200);
  assert.equal(engines().length, 1);
  assert.match(log(), /llama|srv|main/);
  assert.equal(await chatOpened(), `http://127.0.0.1:${port}`);
  const stopped = await installed(['stop']);
  assert.ok(stopped.out.includes(`  ${NAME} has been stopped and its memory freed.\n`), stopped.out);
  assert.deepEqual(engines(), []);
});

test('started with no arguments as the shortcut does: /health, the page and its scripts', async () => {
  fs.rmSync(path.join(tmp, 'opened'), { force: true });
  const r = await installed();
  assert.equal(r.code, 0, r.out + log());
  assert.match(r.out, /\n {2}Ready\. Opening the chat in your browser\.\.\.\n/, r.out + log());
  assert.equal(await chatOpened(), `http://127.0.0.1:${port}`);
  assert.equal(engines().length, 1);
  // The engine's arguments as Wine parsed its Windows command line: the paths with the space
  // and the ë arrive whole.
  const args = engineArgs();
  assert.equal(args[0], `${WIN_DIR}\\engine\\llama-server.exe`);
  assert.equal(args[args.indexOf('--model') + 1], `${WIN_DIR}\\models\\tiny.gguf`);
  assert.equal(args[args.indexOf('--path') + 1], `${WIN_DIR}\\ui`);
  assert.equal(args[args.indexOf('--host') + 1], '127.0.0.1');

  const health = await request(url('health'));
  assert.equal(health.status, 200);
  assert.equal(health.json.status, 'ok');
  const index = await request(url(''));
  assert.equal(index.status, 200);
  assert.match(index.type, /^text\/html/);
  // The PDF library's module scripts are loaded only when their type is JavaScript.
  const files = fs.readdirSync(path.join(DIR, 'ui'), { recursive: true }).map(String).filter(f => /\.m?js$/.test(f));
  assert.ok(files.includes('lib/pdf.min.mjs') && files.includes('lib/pdf.worker.min.mjs'), files.join(' '));
  for (const f of files) {
    const js = await request(url(f));
    assert.equal(js.status, 200, f);
    assert.match(js.type, /^(text|application)\/javascript/, f);
  }
});

test('a question asked through the page in Chromium streams an answer from the real engine', async () => {
  const { context, page } = await openPage(browser, url(''));
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { timeout: 30000, message: 'ready status' });
    assert.equal((await status(page)).text, 'Tiny Test is ready — running privately on this computer');
    const state = () => page.evaluate(() => window.__page.state());
    await page.fill('#input', 'Hello');
    await page.press('#input', 'Enter');
    const bubble = page.locator('.msg.ai .bubble').last();
    // The page's prompt is long in the tiny model's byte-level tokens and is read slowly on a
    // busy machine; the answer is random text that would run until the context is full: Stop
    // once enough arrived.
    await until(async () => (await state()).busy && (await bubble.textContent()).length > 0, { timeout: 180000, message: 'the answer streaming' });
    await until(async () => (await bubble.textContent()).length > 100, { timeout: 120000, message: 'more of the answer' });
    await page.click('#send');
    await until(async () => !(await state()).busy, { timeout: 30000, message: 'the answer to end' });
    const answer = (await state()).current.messages.at(-1);
    assert.equal(answer.role, 'assistant');
    assert.ok(answer.content.length > 100);
    assert.equal(page.errors, undefined, 'no page errors');
  } finally { await context.close(); }
});

test('phone access on: the code is needed, /health stays open; stop leaves no engine', async () => {
  const key = 'Zoe4nnWine23456789ab';
  let r = await installed(['--url', `${SCHEME}:lan-on-${key}`]);
  assert.equal(r.code, 0, r.out + log());
  assert.match(r.out, /\n {2}Ready\. You can close this window\.\n/, r.out + log());
  assert.equal(engines().length, 1, 'the old engine was replaced');
  const args = engineArgs();
  assert.equal(args[args.indexOf('--host') + 1], '0.0.0.0');
  assert.equal(args[args.indexOf('--api-key') + 1], key);
  for (const [p, k, want] of [['health', undefined, 200], ['props', undefined, 401], ['props', key, 200],
    ['v1/models', undefined, 401], ['v1/models', key, 200], ['lan.json', undefined, 401], ['lan.json', key, 200]]) {
    assert.equal((await request(url(p), { key: k })).status, want, `${p} ${k ? 'with' : 'without'} the code`);
  }
  assert.equal((await request(url('lan.json'), { key })).json.lan, true);
  const chat = await request(url('v1/chat/completions'), { method: 'POST', key,
    body: { messages: [{ role: 'user', content: 'Hi' }], max_tokens: 8 } });
  assert.equal(chat.status, 200, chat.text);

  r = await installed(['stop']);
  assert.ok(r.out.includes(`  ${NAME} has been stopped and its memory freed.\n`), r.out);
  assert.equal(await request(url('health')).then(x => x.status, () => 0), 0);
  assert.deepEqual(engines(), []);
  assert.ok(!fs.existsSync(path.join(DIR, 'engine.pid')));
});

test('uninstall removes the install folder', async () => {
  // An engine running at the time is stopped by the uninstall.
  let r = await installed();
  assert.equal(r.code, 0, r.out + log());
  r = await installed(['--uninstall'], { input: 'y\n\n' });
  assert.equal(r.code, 0, r.out);
  assert.ok(r.out.includes(`  ${NAME} will be removed in a few seconds.\n`), r.out);
  assert.deepEqual(engines(), []);
  await until(() => !fs.existsSync(DIR), { timeout: 60000, interval: 200, message: 'the install folder to go' });
});
