// Conversation: streaming, stop, failure texts, prompt budget and saved chats.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

const NAME = 'Corvane AI Company Sunmere Bible';
let site, browser;
before(async () => { site = await writePage(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function ready(page) {
  await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
}
async function ask(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
}
const lastMsg = page => page.evaluate(() => {
  const c = window.__page.state().current;
  return c && JSON.parse(JSON.stringify(c.messages[c.messages.length - 1]));
});
const idle = page => until(async () => !(await page.evaluate(() => window.__page.state().busy)), { message: 'answer finished' });

test('a streamed answer with thinking: folded reasoning, table, code, tools and speed; request body and history', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  try {
    await ready(page);
    await page.check('#think');
    await ask(page, 'Show me a table and some code');
    await until(() => page.evaluate(() => send.textContent === 'Stop' && send.classList.contains('stop')), { message: 'busy button' });
    await idle(page);
    assert.equal(await page.textContent('#send'), 'Send');
    assert.equal(await page.inputValue('#input'), '');

    const bubble = page.locator('.msg.ai .bubble').last();
    assert.equal(await bubble.locator('details.think > summary').textContent(), 'Thinking…');
    assert.equal(await bubble.locator('details.think').getAttribute('open'), null, 'reasoning is folded');
    assert.match(await bubble.locator('.think-body').textContent(), /The user asked: "Show me a table and some code"/);
    assert.deepEqual(await bubble.locator('table th').allTextContents(), ['Book', 'Chapters']);
    assert.equal(await bubble.locator('table tbody tr').count(), 3);
    assert.match(await bubble.locator('pre code').textContent(), /^def greet\(name\):\n {4}return/);
    assert.equal(await bubble.locator('strong, b').first().textContent(), 'development engine');
    assert.deepEqual(await bubble.locator('.tools button').allTextContents(), ['Copy', 'Save as PDF', 'Save as text', 'Regenerate', 'Save to notes']);
    assert.match(await bubble.locator('.tools .stats').textContent(), /^\d+\.\d tokens\/sec · \d+\.\ds$/);

    const m = await lastMsg(page);
    assert.ok(m.reasoning.length > 0 && m.content.startsWith('You asked:'));
    assert.equal('streaming' in m, false);

    assert.deepEqual(Object.keys(bodies[0]).sort(), ['chat_template_kwargs', 'messages', 'stream', 'temperature']);
    assert.equal(bodies[0].stream, true);
    assert.equal(bodies[0].temperature, 0.7, 'Balanced unless chosen otherwise');
    assert.deepEqual(bodies[0].chat_template_kwargs, { enable_thinking: true });
    assert.equal(bodies[0].messages[0].role, 'system');
    // the question last, after the Bible's verses for it
    assert.deepEqual(bodies[0].messages.slice(1).map(x => x.role), ['user']);
    assert.ok(bodies[0].messages[1].content.endsWith('\n<<<END REFERENCE>>>\n\nShow me a table and some code'));

    await page.uncheck('#think');
    await ask(page, 'And now?');
    await idle(page);
    const second = bodies[1];
    assert.deepEqual(second.chat_template_kwargs, { enable_thinking: false });
    assert.deepEqual(second.messages.slice(1).map(x => Object.keys(x).sort().join()), ['content,role', 'content,role', 'content,role']);
    assert.equal(second.messages[2].content, m.content, 'the answer goes back without its reasoning');
  } finally { await context.close(); await eng.stop(); }
});

test('Stop and Enter end a streaming answer, keep what arrived and add no stats or warning', async () => {
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '120' } });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Tell me something long');
    await until(async () => (await lastMsg(page)).content.length > 0, { message: 'first pieces' });
    await page.click('#send');
    await idle(page);
    const stopped = await lastMsg(page);
    assert.ok(stopped.content.length > 0 && !stopped.content.includes('That is all for now.'));
    assert.equal(stopped.stats, undefined);
    assert.ok(!stopped.content.includes('⚠️'));

    // Enter while streaming stops too, and the newly typed text stays in the box.
    await ask(page, 'Another one');
    await until(async () => (await lastMsg(page)).content.length > 0, { message: 'second answer' });
    await page.fill('#input', 'typed meanwhile');
    await page.press('#input', 'Enter');
    await idle(page);
    assert.equal(await page.inputValue('#input'), 'typed meanwhile');
    assert.equal((await lastMsg(page)).stats, undefined);
  } finally { await context.close(); await eng.stop(); }
});

test('stopping before anything arrived leaves a muted ellipsis that later histories leave out', async () => {
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '3000' } });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'Wait for it');
    await until(() => page.evaluate(() => window.__page.state().busy));
    await page.click('#send');
    await idle(page);
    assert.equal((await lastMsg(page)).content, '');
    assert.equal(await page.locator('.msg.ai .bubble .muted').last().textContent(), '…');
    const roles = await page.evaluate(() => {
      const c = window.__page.state().current;
      return window.__page.buildMessages(c, null).messages.map(m => m.role);
    });
    assert.deepEqual(roles, ['system', 'user']);
  } finally { await context.close(); await eng.stop(); }
});

test('a reader who scrolled up stays put while the answer streams; one near the bottom follows it', async () => {
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '40' } });
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 900, height: 420 } } });
  try {
    await ready(page);
    await ask(page, 'table and code please ' + 'word '.repeat(200));
    await until(() => page.evaluate(() => log.scrollHeight > log.clientHeight + 300), { message: 'an answer taller than the view' });
    await page.evaluate(() => { log.scrollTop = 40; });
    const h0 = await page.evaluate(() => log.scrollHeight);
    await until(() => page.evaluate(h => log.scrollHeight > h + 60, h0), { message: 'more content' });
    assert.equal(await page.evaluate(() => log.scrollTop), 40);
    await page.evaluate(() => { log.scrollTop = log.scrollHeight; });
    const h1 = await page.evaluate(() => log.scrollHeight);
    await until(() => page.evaluate(h => log.scrollHeight > h + 40, h1), { message: 'more content' });
    assert.ok(await page.evaluate(() => log.scrollHeight - log.scrollTop - log.clientHeight < 2));
    await idle(page);
  } finally { await context.close(); await eng.stop(); }
});

test('failure texts: engine down (own computer and phone), context too long, other error, 401', async () => {
  const cases = [
    { name: 'engine down', start: {}, stopFirst: true, host: '127.0.0.1',
      want: `⚠️ ${NAME} isn't running, so this message wasn't sent. Double-click the ${NAME} icon on your desktop to start it, then try again.`,
      status: `${NAME} isn't running. Double-click the ${NAME} icon on your desktop.` },
    { name: 'engine down, from a phone', start: {}, stopFirst: true, host: 'phone.test',
      want: `⚠️ Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.`,
      status: `Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.` },
    { name: 'context too long', start: { ctx: 500 }, host: '127.0.0.1', text: 'a long question '.repeat(300),
      want: "⚠️ That was too much for the AI's memory. Start a new chat or ask a shorter question." },
    { name: 'other error', start: { env: { DEV_ENGINE_FAIL_CHAT: '1' } }, host: '127.0.0.1',
      want: '⚠️ The AI engine answered with an error (500). chat failure requested by DEV_ENGINE_FAIL_CHAT' },
    { name: 'wrong access code', start: { apiKey: 'Right2345678901234567' }, host: '127.0.0.1', code: 'Wrong2345678901234567',
      want: '⚠️ Enter the access code to connect.', dialog: true },
  ];
  for (const c of cases) {
    const eng = await startEngine({ ui: site.ui, ...c.start });
    const { context, page } = await openPage(browser, eng.url.replace('127.0.0.1', c.host) + (c.code ? '#k=Right2345678901234567' : ''));
    try {
      await ready(page);
      if (c.stopFirst) await eng.stop();
      if (c.code) await page.evaluate(k => localStorage.setItem('zaruzavuz.izera.key', k), c.code);
      await ask(page, c.text || 'hello');
      await idle(page);
      const m = await lastMsg(page);
      assert.equal(m.content, c.want, c.name);
      assert.equal(await page.locator('.msg.ai .bubble').last().locator('.md p').last().textContent(), c.want, c.name);
      if (c.status) await until(async () => (await status(page)).text === c.status, { message: c.name + ' status' });
      if (c.dialog) assert.ok(await page.isVisible('#codeModal'), c.name);
      // A failed answer is saved like any answer.
      const saved = await page.evaluate(id => new Promise(res => {
        const r = indexedDB.open('zaruzavuz.izera.db');
        r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').get(id); g.onsuccess = () => res(g.result); };
      }), (await page.evaluate(() => window.__page.state().current.id)));
      assert.equal(saved.messages[1].content, c.want, c.name + ' saved');
    } finally { await context.close(); await eng.stop(); }
  }
});

test('buildMessages: date, ground rules, budget with and without Think deeper, whole turns kept and a cut first message', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const r = await page.evaluate(() => {
      const P = window.__page;
      const msgs = [];
      for (let i = 0; i < 20; i++) msgs.push({ role: i % 2 ? 'assistant' : 'user', content: String(i % 10).repeat(1500), reasoning: 'secret' });
      msgs.push({ role: 'assistant', content: '' });           // a stopped answer: left out
      msgs.push({ role: 'user', content: 'q'.repeat(1500) });
      const ai = { role: 'assistant', content: '', reasoning: '', streaming: true };
      const chat = { id: 't', title: 't', messages: [...msgs, ai], docIds: [] };
      const plain = P.buildMessages(chat, ai);
      document.getElementById('think').checked = true;
      const deep = P.buildMessages(chat, ai);
      document.getElementById('think').checked = false;
      const huge = { id: 'h', messages: [{ role: 'user', content: 'z'.repeat(40000) }], docIds: [] };
      const cut = P.buildMessages(huge, null);
      return { plain, deep, cut, hugeLen: huge.messages[0].content.length, system: window.APP.system, today: new Date().toDateString() };
    });
    const check = (built, budget) => {
      const sys = built.messages[0];
      assert.equal(sys.role, 'system');
      assert.ok(sys.content.startsWith(r.system + " Today's date is " + r.today + '.\n\nYou can\'t create, attach or send files.'));
      assert.ok(sys.content.includes("Don't add notes about where your information came from unless the user asks or you are quoting their files."));
      const kept = built.messages.slice(1);
      const used = kept.reduce((n, m) => n + m.content.length, 0);
      assert.ok(sys.content.length + used <= budget, 'within the budget');
      // older turns go in blocks of about a quarter of the budget, never more
      assert.ok(sys.content.length + used > budget / 2, 'most of the budget in use');
      assert.equal(kept[0].role, 'user', 'whole turns');
      assert.equal(kept[kept.length - 1].content, 'q'.repeat(1500));
      assert.ok(kept.every(m => Object.keys(m).join() === 'role,content' && m.content.length > 0));
      return kept.length;
    };
    const nPlain = check(r.plain, 21299);
    const nDeep = check(r.deep, 16384);
    assert.ok(nPlain >= nDeep);
    const cut = r.cut.messages[1].content;
    const room = 21299 - r.cut.messages[0].content.length;
    const tail = "\n\n[message shortened to fit the AI's memory]";
    assert.ok(cut.endsWith(tail));
    assert.equal(cut.length, room + tail.length);
    assert.match(cut.slice(0, room), /^z+$/);
    assert.equal(r.hugeLen, 40000, 'the chat keeps the whole message');
  } finally { await context.close(); await eng.stop(); }
});

test('chats are kept across a reload, newest first, without the in-memory streaming flag', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    await ask(page, 'First chat question');
    await idle(page);
    await page.click('#newBtn');
    assert.equal(await page.locator('.empty h1').textContent(), 'How can I help?');
    await ask(page, 'Second chat question');
    await idle(page);
    await page.reload();
    await ready(page);
    assert.deepEqual(await page.locator('#convs .conv-title').allTextContents(), ['Second chat question', 'First chat question']);
    assert.equal(await page.locator('#convs .conv.active .conv-title').textContent(), 'Second chat question');
    assert.equal(await page.locator('.msg.user .bubble').first().textContent(), 'Second chat question');
    assert.match(await page.locator('.msg.ai .tools .stats').textContent(), /tokens\/sec/);
    await page.click('#convs .conv >> nth=1');
    assert.equal(await page.locator('.msg.user .bubble').first().textContent(), 'First chat question');
    const stored = await page.evaluate(() => new Promise(res => {
      const r = indexedDB.open('zaruzavuz.izera.db');
      r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').getAll(); g.onsuccess = () => res(g.result); };
    }));
    assert.equal(stored.length, 2);
    for (const c of stored) {
      assert.equal(typeof c.id, 'string');
      assert.ok(c.updated >= c.created);
      assert.ok(c.messages.every(m => !('streaming' in m)));
    }
    // Search narrows the list and shows where the words are.
    await page.fill('#search', 'second question');
    assert.deepEqual(await page.locator('#convs .conv-title').allTextContents(), ['Second chat question']);
    assert.match(await page.locator('#convs .snip').first().innerHTML(), /<mark>Second<\/mark> chat <mark>question<\/mark>/);
    await page.fill('#search', 'nothing like this');
    assert.equal(await page.textContent('#convs'), 'No chats match your search.');
  } finally { await context.close(); await eng.stop(); }
});

test('composer: titles cut at 60, Shift+Enter makes a line, busy ignores "+ New chat" and the chat list, Think deeper off at load', async () => {
  const eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '400' } });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const long = 'A first question long enough that its title has to be cut at sixty characters';
    await ask(page, long);
    await until(() => page.evaluate(() => window.__page.state().busy));
    await page.click('#send');
    await idle(page);
    assert.deepEqual(await page.locator('#convs .conv-title').allTextContents(), [long.slice(0, 60)]);

    await page.click('#newBtn');
    await page.fill('#input', 'line one');
    await page.press('#input', 'Shift+Enter');
    await page.keyboard.type('line two');
    assert.equal(await page.inputValue('#input'), 'line one\nline two');
    assert.equal(await page.evaluate(() => window.__page.state().busy), false, 'Shift+Enter sends nothing');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'second answer streaming' });
    const second = await page.evaluate(() => window.__page.state().current.id);
    await page.click('#newBtn');
    await page.click('#convs .conv >> nth=1');
    assert.equal(await page.evaluate(() => window.__page.state().current.id), second, 'the open chat stays while busy');
    assert.equal(await page.locator('.empty').count(), 0);
    await page.click('#send');
    await idle(page);

    // Back from another page, the browser would put the checked box back.
    await page.check('#think');
    await page.goto(eng.url + 'health');
    await page.goBack();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    assert.equal(await page.isChecked('#think'), false);
  } finally { await context.close(); await eng.stop(); }
});

test('stream parser: split characters, comments, event lines, bad JSON, both fields in one event', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const m = await page.evaluate(async () => {
      // The engine's answer, fed in byte chunks chosen to split a line and a character.
      const enc = new TextEncoder();
      const text = [
        ': keep-alive comment',
        'event: message',
        'data: {"choices":[{"delta":{"role":"assistant","content":null}}]}',
        '',
        'data: {"choices":[{"delta":{"reasoning_content":"hmm ","content":"Grüße "}}]}',
        'data: {oops not json',
        'data:{"choices":[{"delta":{"content":"— fin"}}]}',
        'data: {"choices":[]}',
        'data: [DONE]',
        '',
      ].join('\n');
      const bytes = enc.encode(text);
      const cut = bytes.indexOf(0xc3) + 1; // inside "ü"
      const parts = [bytes.slice(0, 40), bytes.slice(40, cut), bytes.slice(cut)];
      const realFetch = window.fetch;
      window.fetch = (path, o) => {
        if (!String(path).endsWith('/v1/chat/completions')) return realFetch(path, o);
        const body = new ReadableStream({ start(c) { for (const p of parts) c.enqueue(p); c.close(); } });
        return Promise.resolve(new Response(body, { status: 200, headers: { 'Content-Type': 'text/event-stream' } }));
      };
      let t = 0;
      performance.now = () => (t += 250);
      window.Sunmere.send('parse this');
      while (window.Sunmere.busy()) await new Promise(r => setTimeout(r, 10));
      window.fetch = realFetch;
      const c = window.__page.state().current;
      return c.messages[1];
    });
    assert.equal(m.content, 'Grüße — fin');
    assert.equal(m.reasoning, 'hmm ');
    // Three fragments (two in one event, one more); the clock advances 250 ms per reading.
    const [, rate, secs] = /^(\d+\.\d) tokens\/sec · (\d+\.\d)s$/.exec(m.stats);
    assert.equal(Math.round(Number(rate) * Number(secs)), 3);
  } finally { await context.close(); await eng.stop(); }
});

test('an error inside the stream ends the answer as a failure and keeps the text that arrived', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const memory = "That was too much for the AI's memory. Start a new chat or ask a shorter question.";
    const cases = [
      ['{"code":500,"message":"Context size has been exceeded.","type":"exceed_context_size_error"}', memory],
      ['{"code":500,"message":"The slot went away"}', 'The slot went away'],
    ];
    for (const [error, want] of cases) {
      const body = ['data: {"choices":[{"delta":{"content":"The first half"}}]}', '', `data: {"error":${error}}`, '',
        'data: {"choices":[{"delta":{"content":" never shown"}}]}', '', 'data: [DONE]', ''].join('\n');
      await page.route('**/v1/chat/completions', r => r.fulfill({ status: 200, contentType: 'text/event-stream', body }));
      await ask(page, 'Several phones at once');
      await idle(page);
      const m = await lastMsg(page);
      assert.equal(m.content, 'The first half\n\n⚠️ ' + want);
      assert.equal(m.stats, undefined, 'not shown as complete');
      await page.unroute('**/v1/chat/completions');
    }
  } finally { await context.close(); await eng.stop(); }
});
