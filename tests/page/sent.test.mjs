// What a question was sent with: kept on the question as references (file passages by
// place, the Bible's verses, word entries and commentary sections by reference), made into
// the same bytes at every request, and gone from requests and records once its file is
// removed. Chats that kept the text (`context`, or extension texts) go on working.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openBible, until, STORE } from './lib/harness.mjs';

let site, browser, eng;
before(async () => {
  site = await writePage();
  browser = await launchBrowser();
  eng = await startEngine({ ui: site.ui, ctx: 32768 });
});
after(async () => { await browser?.close(); await eng?.stop(); });

const storedChats = page => page.evaluate(db => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => { const g = r.result.transaction('chats').objectStore('chats').getAll(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), STORE + '.db');
const ask = async (o, q) => {
  const n = o.bodies.length;
  await o.page.fill('#input', q);
  await o.page.press('#input', 'Enter');
  await until(async () => o.bodies.length > n && !(await o.page.evaluate(() => window.__page.state().busy)), { message: 'the answer to ' + q, timeout: 30000 });
  await until(async () => (await storedChats(o.page)).some(c => c.messages.at(-2)?.content === q && c.messages.at(-1).content), { message: 'saved' });
  return o.bodies[o.bodies.length - 1].messages;
};
// The record's size as it was when each question kept its extensions' texts whole.
const withTexts = (page, rec) => page.evaluate(r => JSON.stringify({ ...r, messages: r.messages.map(m => (m.sent && m.sent.ext
  ? { ...m, sent: { ...m.sent, ext: m.sent.ext.map(e => (typeof e === 'string' ? e : window.__bible.remakeContext(e.keep))) } } : m)) }).length, rec);
const REF_OPEN = '<<<REFERENCE>>>\nThe app added this material for the question at the end of this message; the user did not write it.\n\n';
const REF_CLOSE = '\n<<<END REFERENCE>>>\n\n';
const words = ['lighthouse', 'harbour', 'ledger', 'keeper', 'storm', 'lantern', 'quarry', 'beacon'];
const report = n => Array.from({ length: n }, (_, i) => `Entry ${i}: the ${words[i % 8]} keeper wrote of the ${words[(i * 3) % 8]} and the ${words[(i * 5) % 8]}.`).join('\n\n');

test('a question keeps references, the next requests begin with the same bytes, and a removed file leaves requests and records', async (t) => {
  const o = await openBible(browser, eng.url);
  const { context, page } = o;
  try {
    const text = report(400);
    await page.setInputFiles('#fileInput', { name: 'report.txt', mimeType: 'text/plain', buffer: Buffer.from(text) });
    await until(() => page.evaluate(() => (window.__page.state().current?.docIds || []).length === 1), { message: 'the file attached' });
    const qs = ['What did the lighthouse keeper write, and what does John 3:16 say?', 'And what does Psalm 23 say about the storm?', 'What does Romans 8:28 promise the keeper?'];
    const sent = [];
    for (const q of qs) sent.push(await ask(o, q));
    // Each request begins with the one before it, byte for byte: the engine reuses that prompt.
    for (let k = 1; k < sent.length; k++) assert.deepEqual(sent[k].slice(0, sent[k - 1].length), sent[k - 1], 'request ' + (k + 1));
    const firstAsked = sent[2][1].content;
    assert.ok(firstAsked.includes('<<<FILE: report.txt>>>\n' + text + '\n<<<END FILE>>>'), 'the whole file went with the first question');
    assert.match(firstAsked, /John 3:16/);

    const [rec] = await storedChats(page);
    const users = rec.messages.filter(m => m.role === 'user');
    assert.ok(users.every(m => m.context === undefined && Array.isArray(m.sent.at)), 'no passage text kept');
    assert.ok(users.every(m => m.sent.ext.length === 1 && m.sent.ext[0].x === 'bible'), 'no verse text kept');
    assert.deepEqual(users[0].sent.at, [[rec.docIds[0], -1]]);
    const size = JSON.stringify(rec).length;
    // What the record held when each question kept its reference text whole.
    const before = JSON.stringify(Object.assign({}, rec, { messages: rec.messages.map((m, i) => {
      if (m.role !== 'user') return m;
      const c = Object.assign({}, m, { context: sent[2][i + 1].content.slice('<<<REFERENCE>>>\n'.length).split('\n<<<END REFERENCE>>>')[0] });
      delete c.sent;
      return c;
    }) })).length;
    t.diagnostic(`three questions with a ${text.length}-character file: the record holds ${size} characters; ${await withTexts(page, rec)} with the verses kept as text; ${before} with all the text kept`);
    assert.ok(size <= 24000, 'the record holds ' + size);

    // × on the file: no later request carries its passages, and the record keeps none of them.
    await page.click('#files .fx');
    const after = await ask(o, 'Anything more about the lighthouse in John 3?');
    assert.ok(after.every(m => !m.content.includes('<<<FILE:') && !m.content.includes('The user added files')), 'no file text sent');
    assert.match(after[1].content, /<<<REFERENCE>>>/, 'the verses still go with the first question');
    const [kept] = await storedChats(page);
    assert.deepEqual(kept.docIds, []);
    assert.ok(kept.messages.every(m => !m.sent || !m.sent.at), 'no place of the removed file kept');
  } finally { await context.close(); }
});

test('a chat that kept its reference text goes on with it, and a removed file leaves that text', async () => {
  const o = await openBible(browser, eng.url);
  const { context, page } = o;
  try {
    const block = 'The user added files to this chat. Their full text is below. (the old header)\n\n<<<FILE: old notes.txt>>>\nThe beacon was lit at dawn.\n<<<END FILE>>>\n\n<<<FILE: old notes.txt b>>>\nAnother file.\n<<<END FILE>>>\n\nKing James verses: "For God so loved the world" (John 3:16)';
    const chat = { id: 'old1', title: 'Old', created: 1, updated: 1, docIds: ['d1', 'd2'],
      docInfo: { d1: { name: 'old notes.txt', chars: 27 }, d2: { name: 'old notes.txt b', chars: 12 } },
      messages: [{ role: 'user', content: 'What was lit?', context: block }, { role: 'assistant', content: 'The beacon.', reasoning: '', sources: [] }] };
    const docs = [{ id: 'd1', chatId: 'old1', name: 'old notes.txt', size: 27, chars: 27, added: 1, text: 'The beacon was lit at dawn.' },
      { id: 'd2', chatId: 'old1', name: 'old notes.txt b', size: 12, chars: 12, added: 1, text: 'Another file.' }];
    await page.evaluate(async ([c, ds]) => {
      for (const d of ds) await window.__page.dbPut('docs', d);
      await window.__page.dbPut('chats', c);
    }, [chat, docs]);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await page.evaluate(() => window.__bible.loadBible());
    await page.click('#convs .conv-open');
    const first = await ask(o, 'When?');
    assert.equal(first[1].content, '<<<REFERENCE>>>\nThe app added this material for the question at the end of this message; the user did not write it.\n\n' + block + '\n<<<END REFERENCE>>>\n\nWhat was lit?');

    await page.click('#files .fx[data-id="d1"]');
    const next = await ask(o, 'Where?');
    assert.ok(!next[1].content.includes('<<<FILE: old notes.txt>>>'), 'the removed file\'s text is not sent');
    assert.ok(next[1].content.includes('<<<FILE: old notes.txt b>>>\nAnother file.'), 'the other file stays');
    assert.ok(next[1].content.includes('(John 3:16)'), 'the verses stay');
    const [rec] = (await storedChats(page)).filter(c => c.id === 'old1');
    assert.ok(!rec.messages[0].context.includes('beacon'), 'nor kept');
    await page.click('#files .fx[data-id="d2"]');
    await until(async () => (await storedChats(page)).find(c => c.id === 'old1').docIds.length === 0, { message: 'both removed' });
    const [last] = (await storedChats(page)).filter(c => c.id === 'old1');
    assert.equal(last.messages[0].context, 'King James verses: "For God so loved the world" (John 3:16)');
  } finally { await context.close(); }
});

test('the Bible\'s verses, word entries and commentary are kept by reference and made again byte for byte, after a reload and with "Use the Bible" off', async (t) => {
  const o = await openBible(browser, eng.url);
  const { context, page } = o;
  try {
    const qs = ['What does charity mean in 1 Corinthians 13?',
      'What does Matthew Henry say about John 3:16 (KJV)? Explain his notes on it plainly, and keep them apart from the Bible text.',
      'What does Psalm 23 say about fear?'];
    const sent = [];
    for (const q of qs) sent.push(await ask(o, q));
    for (let k = 1; k < sent.length; k++) assert.deepEqual(sent[k].slice(0, sent[k - 1].length), sent[k - 1], 'request ' + (k + 1));
    const asked = sent[2].filter(m => m.role === 'user').map(m => m.content);
    assert.match(asked[0], /<<<KJV>>>\n1 Corinthians 13:1 [\s\S]*<<<WORDS>>>\nG26 /);
    assert.match(asked[1], /<<<KJV>>>\nJohn 3:16 [\s\S]*<<<COMMENTARY>>>\nJohn 3:/);
    assert.match(asked[2], /<<<KJV>>>\nPsalms 23:1 /);

    const [rec] = await storedChats(page);
    const ext = rec.messages.filter(m => m.role === 'user').map(m => m.sent.ext);
    assert.ok(ext.every(e => e.length === 1 && e[0].x === 'bible'), 'kept as references');
    assert.deepEqual(ext.map(e => Object.keys(e[0].keep).sort()), [['v', 'w'], ['c', 'v'], ['v']]);
    const size = JSON.stringify(rec).length, before = await withTexts(page, rec);
    t.diagnostic(`three Bible questions (word study, commentary, verses): the record holds ${size} characters; ${before} with the texts kept`);
    assert.ok(size * 2 < before, size + ' against ' + before);

    // A fresh page has neither the dictionary nor the commentary; a helper's question (it
    // gets no verses) and then one with "Use the Bible" off: the earlier ones go as they went.
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    await page.click('#convs .conv-open');
    const n = o.bodies.length;
    await page.click('#helpers button:text-is("Make shorter")');
    await until(async () => o.bodies.length > n && !(await page.evaluate(() => window.__page.state().busy)), { message: 'the helper\'s answer' });
    const shorter = o.bodies[n].messages;
    assert.deepEqual(shorter.slice(0, sent[2].length), sent[2], 'the helper\'s request after the reload');
    assert.match(shorter.at(-1).content, /^Make this shorter and clearer, keeping the key points \(the text is your last answer, below\):/);
    await page.uncheck('#useKjv');
    const next = await ask(o, 'Thank you. Say it in one line.');
    assert.deepEqual(next.slice(0, shorter.length), shorter, 'the request with "Use the Bible" off');
    assert.equal(next.at(-1).content, 'Thank you. Say it in one line.');

    // Small rooms too (verses left out, a commentary section cut at a word): the same text again.
    const again = await page.evaluate((qs) => {
      document.getElementById('useKjv').checked = true;
      return qs.flatMap(q => [750, 1500, 4000].map(a => {
        const r = window.__bible.bibleContext(q, a);
        return { q, a, cut: (r.keep.c || []).some(k => k.length === 4), same: window.__bible.remakeContext(JSON.parse(JSON.stringify(r.keep))) === r.text };
      }));
    }, qs);
    assert.ok(again.every(x => x.same), JSON.stringify(again.filter(x => !x.same)));
    assert.ok(again.some(x => x.cut), 'a cut section among them');

    // What a backup may carry: a keep the Bible can't make leaves its block out; a text stays.
    const bad = [null, 5, [], {}, { v: 'x' }, { v: [] }, { v: [[42, 3, 16]] }, { v: [[42, 3, 17, 16]] }, { v: [[99, 1, 1, 1]] }, { v: [[42, 3, 1, 1e9]] },
      { v: [[42, 3, 16.5, 17]] }, { w: [['G0', ['love'], []]] }, { w: [['G026', ['love'], []]] }, { w: [['G26', 'charity', []]] }, { w: [['G26', [7], []]] },
      { c: [[42, 3, 99]] }, { c: [[42, 3, 0, 1e9]] }, { c: [[42, 3, -1]] }, { v: [[42, 3, 16, 16]], c: {} }];
    const made = await page.evaluate((bad) => {
      const chat = { id: 'crafted', docIds: [], messages: [{ role: 'user', content: 'q1', sent: { ext: [...bad.map(keep => ({ x: 'bible', keep })), { x: 'gone', keep: { v: [[42, 3, 16, 16]] } }, 'kept as text'] } },
        { role: 'assistant', content: 'a1' }, { role: 'user', content: 'q2' }] };
      return { each: bad.map(k => String(window.__bible.remakeContext(k))), good: window.__bible.remakeContext({ v: [[42, 3, 16, 16]], w: [['G26', ['love'], []]], c: [[42, 3, 1, 40]] }),
        first: window.__page.buildMessages(chat, null, '', false).messages[1].content };
    }, bad);
    assert.deepEqual(made.each, bad.map(() => 'undefined'));
    assert.match(made.good, /<<<KJV>>>\nJohn 3:16 \u2014 For God so loved[\s\S]*<<<WORDS>>>\nG26 [^\n]* for \u201clove\u201d: [\s\S]*<<<COMMENTARY>>>\nJohn 3:22-36: John was fully satisfied w\u2026\n<<<END COMMENTARY>>>$/);
    assert.equal(made.first, REF_OPEN + 'kept as text' + REF_CLOSE + 'q1');
    assert.deepEqual(page.errors || [], []);
  } finally { await context.close(); }
});
