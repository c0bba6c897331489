// Starting the real engine (built by tools/real-engine/build.sh) and the development engine
// side by side, with the same command line the launcher gives. The Windows build of the real
// engine (tools/real-engine/build-windows.sh) runs under Wine (lib/wine.mjs).
//
//   REAL, REAL_WIN, DEV, TINY   paths of the engine programs and the tiny model
//   requireRealEngine(program)  throws (a failure, not a skip) when that engine or the model is missing
//   startEngine(program, { ui, model, ctx, alias, apiKey, port, wait })
//        -> { url, port, proc, output(), stop() }; wait: 'ready' (default) | 'listening' | false
//   request(url, { method, key, body, headers }) -> { status, type, encoding, text, json }
//
// Paths can be overridden with SUNMERE_REAL_ENGINE, SUNMERE_REAL_ENGINE_WIN, SUNMERE_TINY_MODEL
// and SUNMERE_DEV_ENGINE.
// Everything listens on 127.0.0.1 only.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { until, freePort } from '../../page/lib/harness.mjs';
import { WINE, wineEnv, winPath } from './wine.mjs';

export { until, freePort };
export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const REAL = process.env.SUNMERE_REAL_ENGINE || path.join(ROOT, 'build/real-engine/llama-server');
export const REAL_WIN = process.env.SUNMERE_REAL_ENGINE_WIN || path.join(ROOT, 'build/real-engine/windows/llama-server.exe');
export const TINY = process.env.SUNMERE_TINY_MODEL || path.join(ROOT, 'build/real-engine/tiny.gguf');
export const DEV = process.env.SUNMERE_DEV_ENGINE || path.join(ROOT, 'build/native/tools/dev-engine/llama-server');

export function requireRealEngine(program = REAL) {
  for (const f of [program, TINY]) {
    if (!fs.existsSync(f)) {
      throw new Error(`${f} is missing: run tools/real-engine/${program.endsWith('.exe') ? 'build-windows.sh' : 'build.sh'}`);
    }
  }
}

const spawned = new Set();
if (process.env.NODE_TEST_CONTEXT) {
  const { after } = await import('node:test');
  after(() => { for (const p of spawned) p.kill('SIGKILL'); });
}
process.on('exit', () => { for (const p of spawned) p.kill('SIGKILL'); });

export async function request(url, { method = 'GET', key, body, headers = {} } = {}) {
  const h = { ...headers };
  if (key) h.Authorization = 'Bearer ' + key;
  if (body !== undefined) h['Content-Type'] = 'application/json';
  const r = await fetch(url, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await r.text();
  let json;
  try { json = JSON.parse(text); } catch { json = undefined; }
  return { status: r.status, type: r.headers.get('content-type'), encoding: r.headers.get('content-encoding'), text, json };
}

async function status(url) {
  try { const r = await fetch(url, { cache: 'no-store' }); await r.arrayBuffer(); return r.status; } catch { return 0; }
}

export async function startEngine(program, opts) {
  const o = { ctx: 2048, alias: 'Tiny Test', wait: 'ready', env: {}, ...opts };
  const port = o.port || await freePort();
  const url = `http://127.0.0.1:${port}/`;
  // A Windows program runs under Wine (the caller has started its services: wineUp), with
  // its files named as Windows sees them.
  const win = program.endsWith('.exe');
  const file = win ? winPath : p => p;
  const args = ['--model', file(o.model), '--host', '127.0.0.1', '--port', String(port), '--ctx-size', String(o.ctx),
    '--path', file(o.ui), '--fit', 'on', '--alias', o.alias, '--jinja'];
  if (o.apiKey) args.push('--api-key', o.apiKey);
  const proc = win ? spawn(WINE, [winPath(program), ...args], { env: wineEnv(o.env), stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(program, args, { env: { ...process.env, ...o.env }, stdio: ['ignore', 'pipe', 'pipe'] });
  spawned.add(proc);
  const out = [];
  proc.stdout.on('data', d => out.push(d));
  proc.stderr.on('data', d => out.push(d));
  const exited = new Promise(r => proc.once('exit', code => { spawned.delete(proc); r(code); }));
  let gone = false;
  exited.then(() => { gone = true; });
  const engine = {
    url, port, proc, exited,
    output: () => Buffer.concat(out).toString(),
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      // The real engine can lose a SIGTERM that lands while it loads the model and then runs
      // on; a test must not wait for it forever.
      const late = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(late);
    },
  };
  if (o.wait) {
    const want = o.wait === 'ready' ? s => s === 200 : s => s > 0;
    const r = await until(async () => gone ? 'gone' : want(await status(url + 'health')) && 'up',
      { timeout: win ? 90000 : 30000, interval: 2, message: `${path.basename(path.dirname(program))} engine to answer` });
    if (r === 'gone') throw new Error(`${program} ended while starting:\n${engine.output()}`);
  }
  return engine;
}
