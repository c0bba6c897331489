// The development engine against the real one, in its Linux build and in its Windows build
// under Wine: the same requests to both, and what the launcher and the page rely on must come
// out the same. A difference shows both answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { REAL, REAL_WIN, DEV, TINY, requireRealEngine, startEngine, request } from './lib/engines.mjs';
import { wineUp, wineDown } from './lib/wine.mjs';

const KEY = 'Abcdefgh23456789WXYZ';
const CTX = 2048;
const ALIAS = 'Tiny Test';
let ui;

const BUILDS = [['Linux', REAL], ['Windows (Wine)', REAL_WIN]];

before(async () => {
  for (const [, program] of BUILDS) requireRealEngine(program);
  await wineUp();
  // A page folder with the kinds of files the launcher writes.
  ui = fs.mkdtempSync(path.join(os.tmpdir(), 'sunmere-contract-'));
  process.on('exit', () => fs.rmSync(ui, { recursive: true, force: true }));
  const files = {
    'index.html': '<!doctype html><title>page</title>\n',
    'lan.json': '{"lan":false,"port":1}',
    'lib/app.js': 'var x = 1;\n',
    'lib/pdf.worker.min.mjs': 'export const y = 2;\n',
    'lib/kjv.json.gz': zlib.gzipSync('{"a":1}'),
    'lib/style.css': 'body{}\n',
  };
  for (const [f, data] of Object.entries(files)) {
    fs.mkdirSync(path.join(ui, path.dirname(f)), { recursive: true });
    fs.writeFileSync(path.join(ui, f), data);
  }
});
after(() => wineDown());

const STATIC = ['/', '/index.html', '/lan.json', '/lib/app.js', '/lib/pdf.worker.min.mjs', '/lib/kjv.json.gz', '/lib/style.css'];
const mime = t => (t || '').split(';')[0].trim().toLowerCase();
const chatBody = (extra = {}) => ({ messages: [{ role: 'system', content: 'Be brief.' }, { role: 'user', content: 'Hello there' }],
  chat_template_kwargs: { enable_thinking: false }, ...extra });
const longChat = stream => ({ messages: [{ role: 'user', content: 'the word '.repeat(3000) }], stream });

// What a static answer must be: the file's bytes with a usable type, never re-encoded.
function staticShape(p, r) {
  if (r.status !== 200) return { status: r.status, json: r.json };
  const file = p === '/' ? 'index.html' : p.slice(1);
  return { status: 200, type: mime(r.type), encoding: r.encoding, same: r.text === fs.readFileSync(path.join(ui, file), 'latin1') || r.text === fs.readFileSync(path.join(ui, file), 'utf8') };
}

// The event stream as the page reads it: the kind of each event, repeats of a kind folded.
function streamShape(r) {
  if (r.status !== 200) return { status: r.status, type: mime(r.type), json: r.json };
  const kinds = [];
  const chunks = r.text.split(/\r?\n\r?\n/).filter(s => s.trim());
  for (const ev of chunks) {
    if (!ev.startsWith('data: ')) { kinds.push('not a data line: ' + ev.slice(0, 40)); continue; }
    const data = ev.slice(6);
    if (data === '[DONE]') { kinds.push('[DONE]'); continue; }
    const j = JSON.parse(data);
    const c = j.choices?.[0] || {};
    const d = c.delta || {};
    let kind = `${j.object} model=${j.model} keys=${Object.keys(c).sort()} finish=${c.finish_reason}`;
    kind += ' delta=' + JSON.stringify(Object.fromEntries(Object.entries(d).map(([k, v]) =>
      [k, v === null ? null : k === 'role' ? v : typeof v])));
    if (kinds[kinds.length - 1] !== kind) kinds.push(kind);
  }
  return { status: 200, type: mime(r.type), kinds };
}

function plainShape(r) {
  if (r.status !== 200) return { status: r.status, json: r.json };
  const c = r.json.choices[0];
  return { status: 200, type: mime(r.type), object: r.json.object, model: r.json.model, role: c.message.role,
    content: typeof c.message.content, finish: c.finish_reason };
}

// The context-size refusal; the prompt's token count differs between the engines (their
// tokenizers differ), the rest must not.
function tooLongShape(r) {
  const e = r.json?.error || {};
  return { status: r.status, type: mime(r.type), code: e.code, errType: e.type, n_ctx: e.n_ctx,
    n_prompt_tokens: typeof e.n_prompt_tokens,
    message: (e.message || r.text).replace(/^request \(\d+ tokens\)/, 'request (N tokens)') };
}

async function readyProbe(program) {
  const eng = await startEngine(program, { ui, model: TINY, ctx: CTX, alias: ALIAS });
  try {
    const u = eng.url;
    const out = {};
    out.health = await request(u + 'health').then(r => ({ status: r.status, json: r.json }));
    out.models = await request(u + 'v1/models').then(r => {
      const d = r.json?.data?.[0] || {};
      return { status: r.status, list: Array.isArray(r.json?.data), id: d.id, aliases: d.aliases, object: d.object,
        owned_by: d.owned_by, n_ctx: d.meta?.n_ctx, models: Array.isArray(r.json?.models) };
    });
    out.props = await request(u + 'props').then(r => {
      const g = r.json?.default_generation_settings || {};
      return { status: r.status, n_ctx: g.n_ctx, params: typeof g.params, model_alias: r.json?.model_alias,
        total_slots: typeof r.json?.total_slots };
    });
    for (const p of STATIC) out['GET ' + p] = staticShape(p, await request(u + p.slice(1)));
    out.missing = await request(u + 'lib/nothing.js').then(r => ({ status: r.status, json: r.json }));
    out.stream = streamShape(await request(u + 'v1/chat/completions', { method: 'POST', body: chatBody({ stream: true, max_tokens: 6 }) }));
    out.plain = plainShape(await request(u + 'v1/chat/completions', { method: 'POST', body: chatBody({ stream: false, max_tokens: 6 }) }));
    out.tooLongStreamed = tooLongShape(await request(u + 'v1/chat/completions', { method: 'POST', body: longChat(true) }));
    out.tooLongPlain = tooLongShape(await request(u + 'v1/chat/completions', { method: 'POST', body: longChat(false) }));
    return out;
  } finally { await eng.stop(); }
}

// Every path the launcher and the page use, without the code, with a wrong one and with it.
const KEYED = [...STATIC.map(p => ['GET', p]), ['GET', '/health'], ['GET', '/props'], ['GET', '/v1/models'],
  ['POST', '/v1/chat/completions']];

async function keyProbe(u, label) {
  const out = {};
  for (const [method, p] of KEYED) {
    for (const [who, key] of [['no code', undefined], ['wrong code', 'WrongCode2345678ABCD'], ['code', KEY]]) {
      const body = method === 'POST' ? chatBody({ stream: false, max_tokens: 2 }) : undefined;
      const r = await request(u + p.slice(1), { method, key, body });
      out[`${label} ${method} ${p} ${who}`] = r.status === 200 ? 200 : { status: r.status, json: r.json };
    }
  }
  return out;
}

async function keyedReadyProbe(program) {
  const eng = await startEngine(program, { ui, model: TINY, ctx: CTX, alias: ALIAS, apiKey: KEY });
  try { return await keyProbe(eng.url, 'ready'); } finally { await eng.stop(); }
}

// While the model loads. The real engine loads the tiny model in a moment, so each request is
// sent as soon as the server answers and counts only when /health still says loading after
// it; when the model is ready, the engine is started again for the requests left.
async function loadingProbe(program, env) {
  const left = KEYED.filter(([m]) => m === 'GET').flatMap(([, p]) => [[p, undefined], [p, KEY]]);
  const out = {};
  for (let start = 0; left.length && start < 40; start++) {
    const eng = await startEngine(program, { ui, model: TINY, ctx: CTX, alias: ALIAS, apiKey: KEY, wait: 'listening', env });
    try {
      while (left.length) {
        const [p, key] = left[0];
        const r = await request(eng.url + p.slice(1), { key });
        if ((await request(eng.url + 'health')).status !== 503) break;
        out[`loading GET ${p} ${key ? 'code' : 'no code'}`] = r.status === 200 ? 200 : { status: r.status, json: r.json };
        left.shift();
      }
    } finally { await eng.stop(); }
  }
  if (left.length) throw new Error(`${program} was never seen loading for ${left.map(([p, k]) => p + (k ? ' with the code' : '')).join(', ')}`);
  return out;
}

function same(real, dev) {
  if (process.env.CONTRACT_SHOW) console.log(JSON.stringify({ real, dev }, null, 1));
  const diffs = [];
  for (const k of new Set([...Object.keys(real), ...Object.keys(dev)])) {
    try { assert.deepEqual(dev[k], real[k]); } catch {
      diffs.push(`${k}\n  real engine: ${JSON.stringify(real[k])}\n  dev engine:  ${JSON.stringify(dev[k])}`);
    }
  }
  assert.equal(diffs.length, 0, `the development engine differs from the real one:\n${diffs.join('\n')}`);
}

// The development engine's side once, for both builds.
const once = new Map();
const devProbe = (name, probe) => { if (!once.has(name)) once.set(name, probe()); return once.get(name); };

for (const [build, REAL_ENGINE] of BUILDS) {
  test(`${build}: ready: health, models, props, static files, streamed and plain answers, context refusal`, async () => {
    const [real, dev] = [await readyProbe(REAL_ENGINE), await devProbe('ready', () => readyProbe(DEV))];
    // The probe itself must have seen what the page relies on.
    assert.equal(real.health.status, 200);
    assert.equal(real.props.n_ctx, CTX);
    assert.deepEqual(real.models.aliases, [ALIAS]);
    assert.equal(real.stream.kinds.at(-1), '[DONE]');
    assert.equal(real.tooLongPlain.status, 400);
    same(real, dev);
  });

  test(`${build}: access code: which paths need it, with and without the code`, async () => {
    const [real, dev] = [await keyedReadyProbe(REAL_ENGINE), await devProbe('keyed', () => keyedReadyProbe(DEV))];
    assert.equal(real['ready GET /props no code'].status, 401);
    assert.equal(real['ready GET /health no code'], 200);
    same(real, dev);
  });

  test(`${build}: loading: what answers before the model is ready, with and without the code`, async () => {
    const real = await loadingProbe(REAL_ENGINE, {});
    const dev = await devProbe('loading', () => loadingProbe(DEV, { DEV_ENGINE_LOAD_MS: '3000' }));
    assert.equal(real['loading GET /health no code'].status, 503);
    same(real, dev);
  });
}
