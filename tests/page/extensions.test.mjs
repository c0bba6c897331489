// window.Sunmere: registration, the two hooks, the allowance, send and busy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

let site, browser, eng;
before(async () => { site = await writePage(); browser = await launchBrowser(); eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '40' } }); });
after(async () => { await browser?.close(); await eng?.stop(); });

const idle = page => until(async () => !(await page.evaluate(() => window.Sunmere.busy())), { message: 'answer finished' });

test('Sunmere offers its members; addon() of an unknown id is null', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const members = await page.evaluate(() => Object.keys(window.Sunmere).sort());
    assert.deepEqual(members, ['addon', 'api', 'autosize', 'busy', 'closeSide', 'esc', 'extend', 'linkModules', 'listenButton', 'md', 'notes', 'regenerate', 'render', 'savePDF', 'saveText', 'send', 'snippet', 'speaking', 'stopSpeaking'].sort());
    assert.equal(await page.evaluate(() => window.Sunmere.addon('nope')), null);
    assert.equal(await page.evaluate(() => window.Sunmere.esc('<a href="x">&\'</a>')), '&lt;a href=&quot;x&quot;&gt;&amp;\'&lt;/a&gt;');
    // api carries the stored code and keeps caching off.
    const seen = await page.evaluate(async () => {
      localStorage.setItem('zaruzavuz.izera.key', 'Code23456789abcdefgh');
      const orig = window.fetch;
      let got;
      window.fetch = (p, o) => { got = [p, o.cache, o.headers.get('Authorization'), o.headers.get('X-Test')]; return Promise.resolve(new Response('{}')); };
      await window.Sunmere.api('lib/kjv.json.gz', { headers: { Authorization: 'Bearer other', 'X-Test': '1' } });
      window.fetch = orig;
      return got;
    });
    assert.deepEqual(seen, ['lib/kjv.json.gz', 'no-store', 'Bearer Code23456789abcdefgh', '1']);
  } finally { await context.close(); }
});

test('allowance is shared among distinct context hooks; one object counts once however it arrives', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const r = await page.evaluate(() => {
      const S = window.Sunmere, P = window.__page;
      const chat = { id: 'x', messages: [{ role: 'user', content: 'zzqx' }], docIds: [] };
      const seen = [];
      const a = { context: (q, n) => { seen.push(['a', q, n]); } };
      const b = { context: (q, n) => { seen.push(['b', q, n]); } };
      S.extend(a);
      P.buildMessages(chat, null);
      S.extend(a);
      window.SunmereExt = a;
      P.buildMessages(chat, null);
      S.extend(b);
      P.buildMessages(chat, null);
      return seen;
    });
    // The edition's own grounding hook is the other one: two hooks share a quarter of 21299.
    assert.deepEqual(r[0], ['a', 'zzqx', 2662]);
    assert.deepEqual(r[1], ['a', 'zzqx', 2662], 'registering twice or through SunmereExt changes nothing');
    assert.equal(r.length, 4);
    assert.deepEqual(r.slice(2), [['a', 'zzqx', 1774], ['b', 'zzqx', 1774]], 'three hooks, in registration order');
  } finally { await context.close(); }
});

test('context texts reach the prompt and "Used:"; promises, missing texts and throwing hooks add nothing', async () => {
  const { context, page } = await openPage(browser, eng.url);
  const bodies = [];
  page.on('request', q => { if (q.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(q.postData())); });
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    await page.evaluate(() => {
      const S = window.Sunmere;
      S.extend({ context: () => { throw new Error('broken'); } });
      S.extend({ context: () => Promise.resolve({ text: 'FROM A PROMISE', used: ['promise'] }) });
      S.extend({ context: () => ({ used: ['no text'] }) });
      S.extend({ context: q => ({ text: 'EXTRA for ' + q, used: ['Ext source', 7] }) });
      S.extend({ decorate: () => { throw new Error('broken decorate'); } });
      S.extend({ decorate: (el, m) => { if (!m.streaming) el.querySelector('.md').insertAdjacentHTML('beforeend', '<p class="deco">decorated</p>'); } });
    });
    await page.fill('#input', 'plain question');
    await page.press('#input', 'Enter');
    await idle(page);
    const sys = bodies[0].messages.at(-1).content;
    assert.ok(sys.includes('\n\nEXTRA for plain question\n<<<END REFERENCE>>>\n\nplain question'), sys.slice(-80));
    assert.ok(!sys.includes('FROM A PROMISE'));
    const bubble = page.locator('.msg.ai .bubble').last();
    // The edition's own hook may add its labels first.
    assert.deepEqual((await bubble.locator('.used .pill').allTextContents()).slice(-2), ['Ext source', '7']);
    assert.equal(await bubble.locator('.deco').textContent(), 'decorated', 'a throwing hook does not stop the next');
    // The edition's "Save to notes" joins the row after the chat's own buttons.
    assert.deepEqual(await bubble.locator('.tools button').allTextContents(), ['Copy', 'Save as PDF', 'Save as text', 'Regenerate', 'Save to notes']);
    const sources = await page.evaluate(() => window.__page.state().current.messages[1].sources);
    assert.deepEqual(sources.slice(-2), ['Ext source', '7']);
    assert.ok(!sources.includes('promise') && !sources.includes('no text'));
  } finally { await context.close(); }
});

test('Sunmere.send starts a titled chat, refuses while busy and leaves the input alone', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await until(async () => (await status(page)).dot === 'dot ok');
    await page.fill('#input', 'draft text');
    const r = await page.evaluate(() => {
      const first = window.Sunmere.send('John 3:16 explained, please', 'John 3:16');
      return [first, window.Sunmere.busy(), window.Sunmere.send('second', 'x')];
    });
    assert.deepEqual(r, [true, true, false]);
    assert.equal(await page.inputValue('#input'), 'draft text');
    await idle(page);
    const chat = await page.evaluate(() => { const c = window.__page.state().current; return [c.title, c.messages.length, c.messages[0].content]; });
    assert.deepEqual(chat, ['John 3:16', 2, 'John 3:16 explained, please']);
  } finally { await context.close(); }
});
