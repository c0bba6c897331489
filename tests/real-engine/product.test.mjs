// The installed launcher with the real engine and the tiny model: start, phone access on and
// off, stop; and the chat page in Chromium against it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { REAL, TINY, ROOT, requireRealEngine, request, until, freePort } from './lib/engines.mjs';
import { launchBrowser, openPage, status, STORE, SCHEME } from '../page/lib/harness.mjs';

const LAUNCHER = process.env.SUNMERE_LAUNCHER || path.join(ROOT, 'build/native/zirededuroza');
const NAME = 'Corvane AI Company Sunmere Bible';
const ALIAS = 'Tiny Test';
const CTX = 2048;  // small, so a random answer fills it soon
let tmp, dir, port, browser;

// An installed copy in a temporary LOCALAPPDATA with the real engine and the tiny model.
before(async () => {
  requireRealEngine();
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-real-'));
  dir = path.join(tmp, 'RezudezAR', 'ZirededUroza');
  for (const d of ['engine', 'models', 'logs', 'bin', 'home']) fs.mkdirSync(path.join(d === 'bin' || d === 'home' ? tmp : dir, d), { recursive: true });
  fs.copyFileSync(REAL, path.join(dir, 'engine', 'llama-server'));
  fs.chmodSync(path.join(dir, 'engine', 'llama-server'), 0o755);
  fs.copyFileSync(TINY, path.join(dir, 'models', 'tiny.gguf'));
  fs.copyFileSync(LAUNCHER, path.join(dir, 'zirededuroza'));
  fs.chmodSync(path.join(dir, 'zirededuroza'), 0o755);
  // Records what the launcher asks the desktop to open.
  fs.writeFileSync(path.join(tmp, 'bin', 'xdg-open'), `#!/bin/sh\necho "$1" >> "${tmp}/opened"\n`, { mode: 0o755 });
  port = await freePort();
  fs.writeFileSync(path.join(dir, 'config.json'), JSON.stringify({ version: '1.4.0', model: 'tiny.gguf', model_label: ALIAS,
    port, ctx: CTX, installed: '2026-01-01T00:00:00Z' }, null, 2));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (dir) await launcher('stop');
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Runs the installed copy; its waits run at a fifth of their length.
function launcher(...args) {
  return new Promise(resolve => {
    const child = execFile(path.join(dir, 'zirededuroza'), args, {
      timeout: 120000,
      env: { LOCALAPPDATA: tmp, HOME: path.join(tmp, 'home'), XDG_DATA_HOME: path.join(tmp, 'home', 'share'),
        PATH: `${path.join(tmp, 'bin')}:/usr/bin:/bin`, ZIREDEDUROZA_TIME_SHARE: '0.2' },
    }, (err, stdout) => resolve({ code: err ? err.code : 0, out: stdout }));
    child.stdin.end('\n');
  });
}

const url = p => `http://127.0.0.1:${port}/${p}`;
const opened = () => fs.existsSync(path.join(tmp, 'opened')) ? fs.readFileSync(path.join(tmp, 'opened'), 'utf8') : '';
const log = () => fs.readFileSync(path.join(dir, 'logs', 'engine.log'), 'utf8');
const enginesOfFolder = () => fs.readdirSync('/proc').filter(p => /^\d+$/.test(p)).filter(p => {
  try { return fs.readlinkSync(`/proc/${p}/exe`).startsWith(dir + '/'); } catch { return false; }
});

test('launcher: ready with the real engine, phone access on and off, stop', async () => {
  let r = await launcher();
  assert.equal(r.code, 0, r.out);
  assert.match(r.out, /\n {2}Ready\. Opening the chat in your browser\.\.\.\n/);
  await until(() => opened(), { message: 'the browser opener' });
  assert.equal(opened(), `http://127.0.0.1:${port}\n`);
  assert.equal((await request(url('health'))).status, 200);
  const props = await request(url('props'));
  assert.equal(props.json.default_generation_settings.n_ctx, CTX);
  assert.equal(props.json.model_alias, ALIAS);
  assert.match(log(), /llama-server|main:|srv/, 'the engine writes its log');
  assert.equal(enginesOfFolder().length, 1);

  const key = 'Abcdefgh23456789WXYZ';
  r = await launcher('--url', `${SCHEME}:lan-on-${key}`);
  assert.equal(r.code, 0, r.out + log());
  assert.match(r.out, /\n {2}Ready\. You can close this window\.\n/);
  for (const [p, k, want] of [['health', undefined, 200], ['props', undefined, 401], ['props', key, 200],
    ['v1/models', undefined, 401], ['v1/models', key, 200], ['lan.json', undefined, 401], ['lan.json', key, 200]]) {
    assert.equal((await request(url(p), { key: k })).status, want, `${p} ${k ? 'with' : 'without'} the code`);
  }
  assert.equal((await request(url('lan.json'), { key })).json.lan, true);
  assert.equal(enginesOfFolder().length, 1, 'the old engine was replaced');

  r = await launcher('--url', `${SCHEME}:lan-off`);
  assert.equal(r.code, 0, r.out + log());
  assert.equal((await request(url('props'))).status, 200, 'no code needed again');
  assert.equal((await request(url('lan.json'))).json.lan, false);

  r = await launcher('stop');
  assert.match(r.out, new RegExp(`\\n {2}${NAME} has been stopped and its memory freed\\.\\n`), r.out);
  assert.equal(await request(url('health')).then(x => x.status, () => 0), 0);
  assert.deepEqual(enginesOfFolder(), []);
});

async function ask(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}
const state = page => page.evaluate(() => window.__page.state());

test('page: ready with the model name and context size, streams, keeps the chat, access code', async () => {
  fs.rmSync(path.join(tmp, 'opened'), { force: true });
  const r = await launcher();
  assert.equal(r.code, 0, r.out);
  const address = (await until(() => opened(), { message: 'the browser opener' })).trim();
  const { context, page } = await openPage(browser, address);
  try {
    await until(async () => (await status(page)).dot === 'dot ok', { timeout: 20000, message: 'ready status' });
    assert.equal((await status(page)).text, `${ALIAS} is ready — running privately on this computer`);
    const s = await state(page);
    assert.equal(s.modelName, ALIAS);
    assert.equal(s.nCtx, CTX);

    // The answer is random text: it must arrive in pieces and end.
    await ask(page, 'Hello');
    const bubble = page.locator('.msg.ai .bubble').last();
    await until(async () => (await state(page)).busy && (await bubble.textContent()).length > 0, { timeout: 20000, message: 'the answer streaming' });
    // The page's prompt is long and the tiny model reads it slowly on a busy machine, and the
    // answer would run until the context is full: Stop once enough arrived (it keeps it).
    await until(async () => (await bubble.textContent()).length > 200, { timeout: 60000, message: 'more of the answer' });
    await page.click('#send');
    await until(async () => !(await state(page)).busy, { timeout: 30000, message: 'the answer to end' });
    const answer = (await state(page)).current.messages.at(-1);
    assert.equal(answer.role, 'assistant');
    assert.ok(answer.content.length > 0);
    assert.equal(page.errors, undefined, 'no page errors');

    await page.reload();
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready after the reload' });
    assert.equal(await page.locator('.msg.user .bubble').first().textContent(), 'Hello');
    assert.equal((await state(page)).current.messages.at(-1).content, answer.content);

    // Phone access on through the page's link, played by the launcher.
    const links = [];
    page.on('request', q => { if (q.url().startsWith(SCHEME + ':')) links.push(q.url()); });
    await page.click('#phoneBtn');
    await page.click('#lanOn');
    const link = await until(() => links.find(l => l.startsWith(SCHEME + ':lan-on-')), { message: 'the lan-on link' });
    const code = link.slice((SCHEME + ':lan-on-').length);
    const on = await launcher('--url', link);
    assert.equal(on.code, 0, on.out + log());
    await until(() => page.isVisible('#lanOff'), { timeout: 30000, message: 'the phone panel switched on' });
    // (The panel shows the code only when the machine has a local network address.)
    assert.equal((await request(url('lan.json'), { key: code })).json.lan, true);
    assert.equal((await request(url('props'))).status, 401);

    // Another browser without the code is asked for it, then works.
    const other = await openPage(browser, url(''));
    try {
      await until(() => other.page.isVisible('#codeModal'), { timeout: 20000, message: 'the code dialog' });
      assert.equal((await status(other.page)).text, 'Enter the access code to connect.');
      await other.page.fill('#codeInput', code);
      await other.page.press('#codeInput', 'Enter');
      await until(async () => (await status(other.page)).dot === 'dot ok', { timeout: 20000, message: 'ready with the code' });
      assert.equal(await other.page.evaluate(k => localStorage.getItem(k), STORE + '.key'), code);
      await ask(other.page, 'Hi from the phone');
      await until(async () => (await state(other.page)).current?.messages[1]?.content.length > 50,
        { timeout: 60000, message: 'the answer with the code' });
      await other.page.click('#send');
      await until(async () => !(await state(other.page)).busy, { timeout: 30000, message: 'the answer stopped' });
      assert.ok((await state(other.page)).current.messages[1].content.length > 0);
    } finally { await other.context.close(); }
  } finally {
    await context.close();
    await launcher('stop');
  }
});
