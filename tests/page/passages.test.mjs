// Passage finding: tokens, chunks with their places, the BM25 choice within the budget,
// and the file block of the prompt as the development engine receives it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

let site, eng, browser, page, context;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
  ({ page, context } = await openPage(browser, eng.url));
});
after(async () => { await browser?.close(); await eng?.stop(); });

// Filler prose that shares no word with the questions below.
const FILL = 'river stone morning ledger harvest window garden letter valley market council bridge winter lantern meadow orchard'.split(' ');
function prose(seed, chars) {
  let x = seed, s = '';
  while (s.length < chars) { x = (x * 1103515245 + 12345) >>> 0; s += FILL[(x >>> 8) % FILL.length] + ((x >>> 4) % 9 ? ' ' : '. '); }
  return s.slice(0, chars).trim();
}
// A long paged document: n pages of about 1500 characters each.
function paged(n, extra = {}) {
  let t = '';
  for (let p = 1; p <= n; p++) t += '\n[Page ' + p + ']\n' + (extra[p] ? extra[p] + ' ' : '') + prose(p, 1500) + '\n';
  return t.trim();
}

// Files placed straight into the page's memory for a chat (what ensureDocs does after loading).
function pick(files, query, budget = 13205, latest = '') {
  return page.evaluate(([files, query, budget, latest]) => {
    const F = window.__files;
    const chat = { id: 'c' + Math.random(), docIds: [] };
    files.forEach((f, i) => { const id = 'd' + i + Math.random(); chat.docIds.push(id); F.docCache.set(id, { id, name: f.name, text: f.text }); });
    const r = F.pickContext(chat, query, budget, latest);
    for (const id of chat.docIds) F.docCache.delete(id);
    F.idxCache.delete(chat.id);
    return r;
  }, [files, query, budget, latest]);
}

test('tokens: lower case, words of letters and digits of any script, stop words and single characters dropped, endings stemmed', async () => {
  const cases = [
    ['Studies REPORTEDLY running dogs', ['study', 'report', 'runn', 'dogs']],
    ['The cat and I: a x 42 is', ['cat', '42']],
    // The longest ending goes, whatever is left: trees gives tre.
    ['wished boxes trees glasses', ['wish', 'box', 'tre', 'glass']],
    ['Ärzte-Überweisungen 日本語 ok', ['ärzte', 'überweisungen', '日本語', 'ok']],
    ['jumped jumps jumping', ['jump', 'jump', 'jump']],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(await page.evaluate(t => window.__files.toks(t), text), want, text);
  }
});

test('chunks: paragraphs packed to about 1100 characters, long ones cut at a sentence or at 1200, places from markers', async () => {
  const r = await page.evaluate(() => {
    const C = t => window.__files.chunkDoc({ name: 'x', text: t }).map(c => ({ len: c.text.length, where: c.where, i: c.i, head: c.text.slice(0, 12) }));
    const long = 'x'.repeat(3000);
    const withDot = 'a'.repeat(700) + '. ' + 'b'.repeat(900);
    return {
      cut: C(long + '\n\nshort tail'),
      dot: C(withDot),
      early: C('a'.repeat(300) + '. ' + 'b'.repeat(1200)),
      packed: C('one\n\ntwo\n\n' + 'y'.repeat(1095)),
      places: C('[Page 1]\nalpha\n[Page 2]\n' + 'z'.repeat(1090) + '\n[Page 3]\ngamma\n\n[Slide 4]\ndelta'),
      sheet: C('intro words\n[Sheet Data & Log]\nrow | one'),
    };
  });
  // 3000 characters without ". ": 1200, 1200, and the last 600 start the next chunk; a blank
  // line loses only one of its line feeds, so the next paragraph begins with the other.
  assert.deepEqual(r.cut.map(c => c.len), [1200, 1200, 600 + 1 + '\nshort tail'.length]);
  assert.deepEqual(r.cut.map(c => c.i), [0, 1, 2]);
  // Cut right after the last ". " before character 1200 when that is past character 400.
  assert.deepEqual(r.dot.map(c => c.len), [701, 900]);
  assert.deepEqual(r.early.map(c => c.len), [1200, 302]);
  assert.deepEqual(r.packed.map(c => c.len), ['one\n\ntwo'.length, 1095]);
  assert.deepEqual(r.places.map(c => [c.where, c.head]), [['p. 1', '[Page 1]\nalp'], ['p. 2', '[Page 2]\nzzz'], ['p. 3', '[Page 3]\ngam']]);
  assert.deepEqual(r.sheet.map(c => c.where), ['']);
});

test('two small files go in whole, in attachment order and without places', async () => {
  const a = prose(1, 3000), b = '[Page 1]\n' + prose(2, 4000);
  const r = await pick([{ name: 'a.txt', text: a }, { name: 'b.md', text: b }], 'what about bridges');
  assert.equal(r.full, true);
  assert.deepEqual(r.used, ['a.txt', 'b.md']);
  assert.deepEqual(r.parts.map(({ name, where, text, i }) => ({ name, where, text, i })), [{ name: 'a.txt', where: '', text: a, i: -1 }, { name: 'b.md', where: '', text: b, i: -1 }]);
  assert.equal(await page.evaluate(() => window.__files.pickContext({ id: 'none', docIds: ['missing'] }, 'x', 100, '')), undefined);
});

test('an overview request spreads evenly over a long document and names six places and more', async () => {
  const text = paged(200);
  const r = await pick([{ name: 'long.pdf', text }], 'Summarize this', 13205, 'Summarize this');
  assert.equal(r.full, false);
  assert.equal(r.broad, true);
  const total = r.parts.reduce((n, p) => n + p.text.length, 0);
  assert.ok(total <= 13205 && total > 11000, 'about the whole budget: ' + total);
  assert.equal(r.parts[0].where, 'p. 1', 'the first chunk is always taken');
  const pages = r.parts.map(p => Number(p.where.slice(3)));
  assert.ok(pages.at(-1) > 150, 'reaches the end of the document: ' + pages.at(-1));
  const gaps = pages.slice(1).map((p, i) => p - pages[i]);
  assert.ok(Math.max(...gaps) - Math.min(...gaps) <= 1, 'even steps: ' + gaps);
  assert.equal(r.used.length, 1);
  assert.equal(r.used[0], 'long.pdf (' + r.parts.slice(0, 6).map(p => p.where).join(', ') + ', …)');

  // The other overview words, each only at the start of a word.
  for (const [q, broad] of [['Give me the TL;DR', true], ['key takeaways please', true], ['what is this about?', true],
    ['a quick recap', true], ['bridge gist', true], ['the marsh outline', true], ['insummary bridge', false]]) {
    const x = await pick([{ name: 'long.pdf', text: paged(30, { 9: 'Marsh bridge insummary.' }) }], q, 13205, q);
    assert.equal(x.broad, broad, q);
  }
});

test('a question matching one page takes that passage first and names its place', async () => {
  const text = paged(40, { 7: 'The lighthouse keeper logged a barometric anomaly above the quarry.' });
  const r = await pick([{ name: 'report.pdf', text }], 'What did the lighthouse keeper log near the quarry?');
  assert.equal(r.full, false);
  assert.equal(r.broad, false);
  assert.ok(r.parts.some(p => p.where === 'p. 7' && p.text.includes('barometric anomaly')));
  assert.match(r.used[0], /^report\.pdf \(p\. 7/);
  // No shared word at all: the best score is below 1.5, so the excerpts are spread instead.
  const none = await pick([{ name: 'report.pdf', text }], 'Tell me about zebras');
  assert.equal(none.broad, true);
  assert.equal(none.parts[0].where, 'p. 1');
});

test('a strong match brings the passage after it; weaker matches under 35 % of the best stay out', async () => {
  const hit = 'Zeppelin mooring mast hydrogen zeppelin mooring hydrogen. ' + prose(5, 900);
  const next = prose(6, 1000);
  const weak = 'One passing zeppelin. ' + prose(7, 1000);
  let text = '';
  for (let i = 0; i < 30; i++) text += prose(100 + i, 1000) + '\n\n';
  text += hit + '\n\n' + next + '\n\n' + prose(8, 1000) + '\n\n' + weak + '\n\n' + prose(9, 1000);
  const r = await pick([{ name: 'notes.txt', text }], 'zeppelin mooring hydrogen');
  assert.equal(r.broad, false);
  assert.deepEqual(r.parts.map(p => p.text.slice(0, 20)), [hit.slice(0, 20), next.slice(0, 20)]);
  assert.deepEqual(r.used, ['notes.txt']);
});

test('a query word in the file name adds to every chunk of that file', async () => {
  // Two files with the same text: equal scores keep document order, until the name adds 0.5.
  const text = prose(1, 9000) + ' zeppelin zeppelin.';
  const files = [{ name: 'notes.txt', text }, { name: 'budget-2024.xlsx', text }];
  const r = await pick(files, 'budget zeppelin', 1300);
  assert.equal(r.broad, false);
  assert.deepEqual(r.used, ['budget-2024.xlsx']);
  const plain = await pick(files, 'zeppelin', 1300);
  assert.deepEqual(plain.used, ['notes.txt']);
});

test('the file block in the request the engine receives, and the sources under the answer', async () => {
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
  const askWith = async (docs, text) => {
    await page.evaluate(async docs => {
      const chat = { id: 'p' + Math.random().toString(36).slice(2), title: 'Files: x', messages: [], docIds: [], docInfo: {}, created: Date.now(), updated: Date.now() };
      for (const d of docs) {
        const rec = { id: 'f' + Math.random().toString(36).slice(2), chatId: chat.id, name: d.name, size: d.text.length, chars: d.text.length, added: Date.now(), text: d.text };
        await window.__page.dbPut('docs', rec);
        chat.docIds.push(rec.id);
        chat.docInfo[rec.id] = { name: rec.name, chars: rec.chars };
      }
      await window.__page.openChat(chat);
    }, docs);
    const n = bodies.length;
    await page.fill('#input', text);
    await page.press('#input', 'Enter');
    // The sources line is drawn once the finished answer is saved.
    const used = await until(async () => {
      const u = await page.locator('.msg.ai .used .pill').allTextContents();
      return bodies.length > n && u.length && u;
    }, { message: 'answer with sources' });
    return { sys: bodies[n].messages.at(-1).content, used };
  };

  const small = await askWith([{ name: 'a.txt', text: 'Alpha notes about the river.' }, { name: 'b.txt', text: 'Beta notes.' }], 'What do the notes say?');
  assert.match(small.sys, /\n\nThe user added files to this chat\. Their full text is below\. When your answer uses them, name the file \(and page, slide or sheet when shown\) once\./);
  assert.ok(!small.sys.includes("these excerpts don't cover"));
  assert.ok(small.sys.includes("Never comment on whether the files are real, fictional or test documents.\n\n<<<FILE: a.txt>>>\nAlpha notes about the river.\n<<<END FILE>>>\n\n<<<FILE: b.txt>>>\nBeta notes.\n<<<END FILE>>>\n"));
  assert.deepEqual(small.used.slice(0, 2), ['a.txt', 'b.txt']);

  const long = paged(40, { 7: 'The lighthouse keeper logged a barometric anomaly above the quarry.' });
  const best = await askWith([{ name: 'report.pdf', text: long }], 'What did the lighthouse keeper log?');
  assert.ok(best.sys.includes("Below are the parts of the files that best match the question. When your answer uses them"));
  assert.ok(best.sys.includes(" If the user needs something these excerpts don't cover, suggest a more specific question.\n"));
  assert.ok(best.sys.includes('<<<FILE: report.pdf — p. 7>>>\n[Page 7]\nThe lighthouse keeper'));
  assert.match(best.used[0], /^report\.pdf \(p\. 7/);

  const spread = await askWith([{ name: 'report.pdf', text: long }], 'Summarize this');
  assert.ok(spread.sys.includes('Below are excerpts spread across the files (they are too long to include completely).'));
  assert.ok(spread.sys.includes('<<<FILE: report.pdf — p. 1>>>'));
  assert.match(spread.used[0], /^report\.pdf \(p\. 1, p\. \d+, p\. \d+, p\. \d+, p\. \d+, p\. \d+, …\)$/);
});

test('BM25 scores: a small case worked by hand, and a short chunk above a long one with the same count', async () => {
  // One chunk per file; the query word "lamp" is in two of three chunks (N = 3, n = 2), avg = 10 / 3 tokens.
  // idf = ln(1 + 1.5 / 2.5) = 0.470004; "lamp lamp oil" (len 3): 0.470004 × 2 × 2.4 / (2 + 1.4 × 0.925) = 0.684679;
  // "lamp wick wick wick wick" (len 5): 0.470004 × 2.4 / (1 + 1.4 × 1.375) = 0.385644.
  const scores = (files, query) => page.evaluate(([files, query]) => {
    const F = window.__files;
    const chat = { id: 'c' + Math.random(), docIds: [] };
    files.forEach((text, i) => { const id = 'd' + i + Math.random(); chat.docIds.push(id); F.docCache.set(id, { id, name: 'f' + i, text }); });
    const s = [...F.bm25(F.getIndex(chat), query)];
    for (const id of chat.docIds) F.docCache.delete(id);
    F.idxCache.delete(chat.id);
    return s;
  }, [files, query]);
  const got = await scores(['lamp lamp oil', 'lamp wick wick wick wick', 'oil jar'], 'the lamp?');
  assert.deepEqual(got.map(x => x.toFixed(6)), ['0.684679', '0.385644', '0.000000']);

  // "beacon" is not a filler word: once in each, in 200 and in 1000 characters.
  const [short, long] = await scores(['beacon ' + prose(3, 200), 'beacon ' + prose(4, 1000)], 'beacon');
  assert.ok(short > long, `${short} > ${long}`);
});

test('files whose lengths add up to exactly the budget go in whole; one character more does not', async () => {
  const files = [{ name: 'a.txt', text: 'x'.repeat(6000) }, { name: 'b.txt', text: 'y'.repeat(7205) }];
  assert.equal((await pick(files, 'ledger', 13205)).full, true);
  assert.equal((await pick(files, 'ledger', 13204)).full, false);
});
