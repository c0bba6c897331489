// How much of each turn's prompt the real engine reads afresh, by its own count
// (`timings.prompt_n` read, `cache_n` reused), for chats sent through the page's own
// composer: an eight-question Bible chat, then a chat long enough to be trimmed.
// Prints figures; asserts nothing.
//
//   node bench/prompt-reuse.mjs [turns of the long chat]
//
// The engine is the one tools/real-engine/build.sh builds, with the tiny model. Its
// byte-level vocabulary needs far more tokens than a real model's for the same text,
// so the engine gets three times the context while the page is told the usual 8192
// tokens and budgets its prompt for that. Every answer is cut at 200 tokens (the tiny
// model never ends on its own).
import { writePage, launchBrowser, openPage, until } from '../tests/page/lib/harness.mjs';
import { REAL, TINY, requireRealEngine, startEngine } from '../tests/real-engine/lib/engines.mjs';

const longTurns = Math.max(12, Number(process.argv[2]) || 20);
const PAGE_CTX = 8192;

const BIBLE = [
  'What does John 3:16 mean?',
  'How should I deal with worry?',
  'Explain Psalm 23 verse by verse.',
  'What does the Bible say about forgiveness?',
  'What does Romans 8:28 promise?',
  'What is faith according to Hebrews 11?',
  'How can I find peace when I am afraid?',
  'What do the Beatitudes in Matthew 5:3-12 teach?',
];
const MORE = [
  'What does 1 Corinthians 13 say about love?', 'Who was Ruth?', 'What does Proverbs 3:5-6 mean?',
  'How should I pray?', 'What does the Bible say about money?', 'Explain Isaiah 40:31.',
  'What happened at Pentecost in Acts 2?', 'What does James 1:2-4 say about trials?',
  'What is grace?', 'What does Genesis 1 tell us about creation?', 'Who was David?',
  'What does Philippians 4:13 mean?', 'How can I be patient?', 'What does Micah 6:8 ask of us?',
];

// Counts every answer's `timings` as the page receives it.
function recordTimings() {
  window.__timings = [];
  const real = window.fetch;
  window.fetch = async (...args) => {
    const r = await real(...args);
    if (String(args[0]).includes('/v1/chat/completions') && r.ok) {
      const sent = JSON.parse(args[1].body).messages.find(m => m.role === 'user');
      r.clone().text().then(t => {
        let found = null;
        for (const line of t.split('\n')) {
          if (!line.startsWith('data:')) continue;
          try { const j = JSON.parse(line.slice(5)); if (j.timings) found = j.timings; } catch (e) { /* [DONE] */ }
        }
        window.__timings.push(found && Object.assign({ first: sent ? sent.content : '' }, found));
      });
    }
    return r;
  };
}

async function chat(page, questions) {
  await page.click('#newBtn');
  const from = await page.evaluate(() => window.__timings.length);
  const turns = [];
  for (const q of questions) {
    await page.fill('#input', q);
    await page.press('#input', 'Enter');
    await until(async () => (await page.evaluate(() => window.__timings.length)) > from + turns.length,
      { timeout: 600000, interval: 100, message: 'answer' });
    const t = await page.evaluate(() => window.__timings.at(-1));
    if (!t) throw new Error('an answer came without timings: ' + await page.evaluate(() => window.__page.state().current.messages.at(-1).content.slice(0, 300)));
    turns.push({ read: t.prompt_n, reused: t.cache_n, dropped: !t.first.endsWith(questions[0]) });
    await until(async () => !(await page.evaluate(() => window.__page.state().busy)), { timeout: 60000, message: 'idle' });
  }
  return turns;
}

const sum = (list, f) => list.reduce((n, x) => n + f(x), 0);
const pct = (a, b) => (b ? Math.round(a / b * 100) : 0);

requireRealEngine();
const site = await writePage();
const eng = await startEngine(REAL, { ui: site.ui, model: TINY, ctx: PAGE_CTX * 3, env: { LLAMA_ARG_N_PREDICT: '200' } });
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, eng.url, { init: recordTimings });
  // The page budgets for the usual context; the engine has room for the tiny model's tokens.
  await page.route('**/props', async route => {
    const r = await route.fetch();
    const j = await r.json();
    j.default_generation_settings.n_ctx = PAGE_CTX;
    await route.fulfill({ response: r, json: j });
  });
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
  await until(() => page.evaluate(() => !!window.__bible && window.__page.state().nCtx === 8192 && document.getElementById('dot').className === 'dot ok'),
    { timeout: 60000, message: 'the page ready' });

  const short = await chat(page, BIBLE);
  const later = short.slice(1);
  const read = sum(later, t => t.read), all = sum(later, t => t.read + t.reused);
  console.log(`prompt reuse: ${read} tokens read afresh over turns 2-${short.length}, ${all} prompt tokens in all (${pct(read, all)}% read afresh; goal 45%)`);

  const qs = [];
  for (let i = 0; i < longTurns; i++) qs.push([...BIBLE, ...MORE][i % (BIBLE.length + MORE.length)]);
  const long = await chat(page, qs);
  // the first request that left out the chat's first question
  const first = long.findIndex(t => t.dropped);
  if (first < 0) {
    console.log(`prompt reuse, long chat: not trimmed within ${longTurns} turns`);
  } else {
    // a turn read only its new part when the engine reused all of the turn before's prompt
    const after = long.slice(first + 1);
    const onlyNew = after.filter((t, i) => { const prev = long[first + i]; return t.reused >= prev.read + prev.reused; }).length;
    const r2 = sum(after, t => t.read), a2 = sum(after, t => t.read + t.reused);
    console.log(`prompt reuse, trimmed chat: trimming began at turn ${first + 1}; over turns ${first + 2}-${long.length} ${r2} tokens read afresh, ${a2} prompt tokens in all (${pct(r2, a2)}% read afresh); ${onlyNew} of ${after.length} turns read only their new part`);
  }
} finally {
  await browser.close();
  await eng.stop();
}
