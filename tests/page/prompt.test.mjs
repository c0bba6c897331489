// The prompt a chat sends from turn to turn: the same opening, each question with its
// own reference material, whole turns left out in blocks, the notice that says so, and
// the memory meter under the question box.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status, STORE } from './lib/harness.mjs';

let site, browser;
before(async () => { site = await writePage(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const OPEN = '<<<REFERENCE>>>\nThe app added this material for the question at the end of this message; the user did not write it.\n\n';
const CLOSE = '\n<<<END REFERENCE>>>\n\n';
const FORGETS = 'The AI no longer sees the start of this chat. Start a new chat to ask about something else.';

async function ready(page) {
  await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
}
const idle = page => until(async () => !(await page.evaluate(() => window.__page.state().busy)), { message: 'answer finished' });
async function ask(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await idle(page);
}
const notes = page => page.evaluate(() => window.Sunmere.extend({ context: q => ({ text: 'NOTES on ' + q, used: ['notes'] }) }));
const startsWith = (later, earlier, what) => assert.deepEqual(later.messages.slice(0, earlier.messages.length), earlier.messages, what);

async function seed(page, chat) {
  await page.evaluate(([c, store]) => new Promise(res => {
    const r = indexedDB.open(store + '.db');
    r.onsuccess = () => { const t = r.result.transaction('chats', 'readwrite'); t.objectStore('chats').put(c); t.oncomplete = () => { r.result.close(); res(); }; };
  }), [chat, STORE]);
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
}

test('each request begins with the one before it, also after a reload; each question carries its own material', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  try {
    await ready(page);
    await notes(page);
    const qs = ['first question', 'second question', 'third question', 'fourth question'];
    for (const q of qs.slice(0, 3)) await ask(page, q);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await ready(page);
    await notes(page);
    await page.locator('#convs .conv').first().click();
    await ask(page, qs[3]);

    assert.equal(bodies.length, 4);
    for (let k = 1; k < bodies.length; k++) startsWith(bodies[k], bodies[k - 1], 'request ' + (k + 1));
    const last = bodies[3].messages;
    assert.equal(last[0].role, 'system');
    assert.ok(!last[0].content.includes('NOTES'), 'the opening carries no question material');
    const asked = last.filter(m => m.role === 'user').map(m => m.content);
    assert.equal(asked.length, 4);
    asked.forEach((c, i) => {
      assert.ok(c.startsWith(OPEN) && c.endsWith(CLOSE + qs[i]), c);
      assert.ok(c.includes('NOTES on ' + qs[i]) && !qs.some((q, j) => j !== i && c.includes('NOTES on ' + q)), 'its own material only: ' + c);
    });
  } finally { await context.close(); await eng.stop(); }
});

test('buildMessages: one opening per chat (date too), whole turns left out in blocks, the start kept between drops', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const r = await page.evaluate(() => {
      const P = window.__page;
      document.getElementById('useKjv').checked = false;
      // Each question's material is long: older turns lose it before turns go.
      window.Sunmere.extend({ context: t => { const n = +/^Q(\d+)/.exec(t)[1]; return n % 3 ? { text: 'C' + n + ' ' + 'c'.repeat(2500) } : undefined; } });
      const q = i => 'Q' + i + ' ' + 'q'.repeat(300);
      const msgs = [];
      const out = [];
      const days = Date.prototype.toDateString;
      for (let i = 0; i < 40; i++) {
        msgs.push({ role: 'user', content: q(i) });
        const chat = { id: 'grow', messages: msgs.slice(), docIds: [] };
        // the next day, for the later turns
        if (i === 20) Date.prototype.toDateString = () => 'Thu Jan 01 2099';
        const built = P.buildMessages(chat, null);
        out.push({ messages: built.messages, dropped: built.dropped });
        msgs.push({ role: 'assistant', content: 'A' + i + ' ' + 'a'.repeat(900) });
      }
      Date.prototype.toDateString = days;
      return out;
    });
    const budget = 21299;
    let drops = 0, strips = 0, ever = false;
    r.forEach((b, k) => {
      const size = b.messages.reduce((n, m) => n + m.content.length, 0);
      assert.ok(size <= budget, `turn ${k + 1} within the budget: ${size}`);
      assert.equal(b.messages[0].content, r[0].messages[0].content, 'the same opening');
      const kept = b.messages.slice(1);
      assert.equal(kept[0].role, 'user', 'begins with a whole turn');
      assert.ok(kept[kept.length - 1].content.endsWith('Q' + k + ' ' + 'q'.repeat(300)));
      // every kept question is whole, with all of its material or none of it
      for (const m of kept.filter(x => x.role === 'user')) {
        const n = +/Q(\d+) q+$/.exec(m.content)[1];
        const bare = 'Q' + n + ' ' + 'q'.repeat(300);
        if (n % 3 && m.content !== bare) assert.equal(m.content, OPEN + 'C' + n + ' ' + 'c'.repeat(2500) + CLOSE + bare);
        else assert.equal(m.content, bare);
      }
      ever = ever || b.dropped;
      assert.equal(b.dropped, kept[0].content.indexOf('Q0 ') < 0, 'dropped says whether the first turn went');
      if (k === 0) return;
      const prev = r[k - 1];
      const held = b.messages.length > prev.messages.length
        && JSON.stringify(b.messages.slice(0, prev.messages.length)) === JSON.stringify(prev.messages);
      if (held) return;
      // a change of the start leaves a quarter of the budget free for the next turns
      assert.ok(size <= budget - Math.floor(budget / 4), `turn ${k + 1} leaves a block free: ${size}`);
      const first = m => +/Q(\d+) /.exec(m.messages[1].content)[1];
      if (first(b) > first(prev)) drops++; else strips++;
    });
    assert.ok(ever && drops >= 1, 'the chat outgrew the budget');
    assert.ok(drops + strips <= 14, `the start changed seldom: ${drops} drops, ${strips} strips in 40 turns`);
  } finally { await context.close(); await eng.stop(); }
});

test('Think deeper for one question moves the start at most for that question; the next goes on from it', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  try {
    await ready(page);
    const r = await page.evaluate(() => {
      const P = window.__page;
      document.getElementById('useKjv').checked = false;
      window.Sunmere.extend({ context: t => ({ text: 'C ' + t.slice(0, 3) + ' ' + 'c'.repeat(2500) }) });
      const think = document.getElementById('think');
      const msgs = [];
      const out = [];
      for (let i = 0; i < 24; i++) {
        msgs.push({ role: 'user', content: 'Q' + String(i).padStart(2, '0') + ' ' + 'q'.repeat(300) });
        // the 16th question is asked with thinking, and its answer keeps that (as a sent one does)
        think.checked = i === 15;
        const built = P.buildMessages({ id: 'deep', messages: msgs.slice(), docIds: [] }, null);
        out.push(built.messages);
        msgs.push(Object.assign({ role: 'assistant', content: 'A' + i + ' ' + 'a'.repeat(900) }, i === 15 ? { think: true, reasoning: 'hm' } : {}));
      }
      think.checked = false;
      return out;
    });
    const size = ms => ms.reduce((n, m) => n + m.content.length, 0);
    const begins = (later, earlier) => JSON.stringify(later.slice(0, earlier.length)) === JSON.stringify(earlier);
    assert.ok(r.slice(0, 15).some((ms, k) => k && !begins(ms, r[k - 1])), 'the chat outgrew the budget before the question with thinking');
    assert.ok(size(r[15]) <= 16384, 'the question with thinking fits its smaller budget: ' + size(r[15]));
    assert.ok(r.every(ms => size(ms) <= 21299));
    // the question after it goes on from it: no second full re-read
    assert.ok(begins(r[16], r[15]), 'the next request begins with the one asked with thinking');
    // and every later request begins with the one before, or moves the start forward only
    const first = ms => +/^Q(\d+)/.exec(ms[1].content.replace(/^<<<REFERENCE>>>[\s\S]*<<<END REFERENCE>>>\n\n/, ''))[1];
    for (let k = 1; k < r.length; k++) assert.ok(begins(r[k], r[k - 1]) || first(r[k]) >= first(r[k - 1]), 'request ' + (k + 1));
  } finally { await context.close(); await eng.stop(); }
});

test('the notice is said once when the oldest turns go; an old chat answers as before', async () => {
  // 4096 tokens: a budget of 8192 characters
  const eng = await startEngine({ ui: site.ui, ctx: 4096 });
  const { context, page } = await openPage(browser, eng.url);
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  try {
    const messages = [];
    for (let i = 0; i < 3; i++) {
      messages.push({ role: 'user', content: 'Old question ' + i }, { role: 'assistant', content: 'Old answer ' + i + ' ' + 'x'.repeat(150), reasoning: '', sources: [] });
    }
    await seed(page, { id: 'old', title: 'Old', docIds: [], docInfo: {}, created: 1, updated: 1, messages });
    await ready(page);
    await page.evaluate(() => { document.getElementById('useKjv').checked = false; });
    await page.locator('#convs .conv').first().click();
    assert.equal(await page.isHidden('#memory'), true, 'no figure yet');
    await ask(page, 'New question');
    assert.deepEqual(bodies[0].messages.slice(1, 7), messages.map(m => ({ role: m.role, content: m.content })), 'an old chat goes as it was');
    assert.equal(await page.locator('.forgets').count(), 0);

    // Longer questions: the oldest turns go, and the chat says so once.
    for (let i = 0; i < 5; i++) await ask(page, 'Long question ' + i + ' ' + 'y'.repeat(1200));
    assert.ok(bodies.some(b => !b.messages[1].content.startsWith('Old question 0')), 'a request left the start out');
    assert.deepEqual(await page.locator('.forgets').allTextContents(), [FORGETS]);
    assert.equal(await page.locator('.forgets').getAttribute('role'), 'note');
    const flagged = await page.evaluate(() => window.__page.state().current.messages.filter(m => m.forgets).length);
    assert.equal(flagged, 1);
  } finally { await context.close(); await eng.stop(); }
});

test('the memory meter: the engine\'s own count of the last answer against the context size, amber past 80%', async () => {
  const eng = await startEngine({ ui: site.ui });
  const { context, page } = await openPage(browser, eng.url);
  let timings = null;
  await page.route('**/v1/chat/completions', route => {
    const ev = j => 'data: ' + JSON.stringify(j) + '\n\n';
    const body = ev({ choices: [{ index: 0, delta: { role: 'assistant', content: null } }] })
      + ev({ choices: [{ index: 0, delta: { content: 'An answer.' } }] })
      + ev(Object.assign({ choices: [{ index: 0, finish_reason: 'stop', delta: {} }] }, timings ? { timings } : {}))
      + 'data: [DONE]\n\n';
    route.fulfill({ status: 200, headers: { 'Content-Type': 'text/event-stream' }, body });
  });
  try {
    await ready(page);
    const cases = [
      // prompt read, prompt reused, answer: of 8192 tokens
      [{ prompt_n: 79, cache_n: 4800, predicted_n: 200 }, 'Memory: 62% used', false],
      [{ prompt_n: 500, cache_n: 6000, predicted_n: 100 }, 'Memory: 81% used', true],
      [{ prompt_n: 4000, cache_n: 0, predicted_n: 96 }, 'Memory: 50% used', false],
    ];
    for (const [t, text, high] of cases) {
      timings = t;
      await ask(page, 'How full?');
      assert.equal(await page.textContent('#memory'), text);
      assert.equal(await page.isVisible('#memory'), true);
      assert.equal(await page.evaluate(() => document.getElementById('memory').classList.contains('high')), high, text);
    }
    // An answer without a count leaves the last figure; a new chat has none.
    timings = null;
    await ask(page, 'And now?');
    assert.equal(await page.textContent('#memory'), 'Memory: 50% used');
    await page.click('#newBtn');
    assert.equal(await page.isHidden('#memory'), true);
  } finally { await context.close(); await eng.stop(); }
});
