// Passage-finding figures in Chromium: chunking and indexing a 3,000,000-character document
// (getIndex on a fresh chat), then one pickContext for a typical question on the built index.
// Medians of several runs. Prints figures; asserts nothing.
//
//   node bench/passages.mjs [runs]
import { writePage, startEngine, launchBrowser, openPage } from '../tests/page/lib/harness.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 7);

// Prose over a vocabulary of about 20,000 made-up words with a Zipf-like spread, in pages
// of about 3000 characters with "[Page n]" markers and paragraphs, as a long PDF reads.
const syl = ['ka', 'ren', 'mo', 'li', 'sta', 'ver', 'un', 'pra', 'tho', 'del', 'ism', 'cor', 'ba', 'ne', 'qui', 'sol', 'tra', 'mi', 'gon', 'est'];
function vocabulary() {
  const vocab = [];
  for (let i = 0; vocab.length < 20000; i++) {
    let w = '', n = i;
    do { w += syl[n % syl.length]; n = Math.floor(n / syl.length); } while (n > 0);
    vocab.push(w);
  }
  return vocab;
}
function documentText(size) {
  const vocab = vocabulary();
  const stops = ['the', 'of', 'and', 'to', 'in', 'is', 'that', 'for', 'with', 'as'];
  let x = 12345, out = '', page = 1, sinceMark = 0, sincePara = 0;
  const rnd = () => (x = (Math.imul(x, 1103515245) + 12345) >>> 0) / 4294967296;
  out += '[Page 1]\n';
  while (out.length < size) {
    const w = rnd() < 0.3 ? stops[Math.floor(rnd() * stops.length)] : vocab[Math.floor(Math.pow(rnd(), 2.2) * vocab.length)];
    out += w;
    sinceMark += w.length + 1;
    sincePara += w.length + 1;
    if (rnd() < 0.07) out += '.';
    if (sinceMark > 3000) { out += '\n[Page ' + (++page) + ']\n'; sinceMark = 0; sincePara = 0; }
    else if (sincePara > 700 && rnd() < 0.02) { out += '\n\n'; sincePara = 0; }
    else out += ' ';
  }
  return out.slice(0, size);
}

const site = await writePage();
const eng = await startEngine({ ui: site.ui });
const browser = await launchBrowser();
try {
  const { context, page } = await openPage(browser, eng.url);
  // A typical question: a few words of middling frequency, and the question before it.
  const v = vocabulary();
  const question = `What does the report say about the ${v[900]} ${v[2400]} agreement and its ${v[5200]}?`;
  const before = `And the earlier point about ${v[1500]}?`;
  const r = await page.evaluate(([text, runs, question, before]) => {
    const F = window.__files;
    const median = a => a.slice().sort((p, q) => p - q)[a.length >> 1];
    const doc = { id: 'bench-doc', name: 'long-report.pdf', text };
    F.docCache.set(doc.id, doc);
    const index = [], pick = [];
    let chunks = 0, terms = 0, got;
    for (let i = 0; i < runs; i++) {
      const chat = { id: 'bench-' + i, docIds: [doc.id] };
      let t = performance.now();
      const idx = F.getIndex(chat);
      index.push(performance.now() - t);
      chunks = idx.chunks.length;
      terms = idx.df.size;
      for (let k = 0; k < 5; k++) {
        t = performance.now();
        got = F.pickContext(chat, question + ' ' + before, 13205, question);
        pick.push(performance.now() - t);
      }
      F.idxCache.delete(chat.id);
    }
    return { chars: text.length, chunks, terms, index: median(index), indexMin: Math.min(...index), pick: median(pick), pickMin: Math.min(...pick),
      parts: got.parts.length, broad: got.broad, used: got.used };
  }, [documentText(3000000), runs, question, before]);
  console.log(`runs per figure: ${runs} index builds, 5 picks on each (median)`);
  console.log(`document: ${r.chars} characters, ${r.chunks} chunks, ${r.terms} distinct terms`);
  console.log(`chunking and indexing (getIndex): ${r.index.toFixed(1)} ms (best ${r.indexMin.toFixed(1)} ms; target 1000 ms)`);
  console.log(`one pickContext on the built index: ${r.pick.toFixed(2)} ms (best ${r.pickMin.toFixed(2)} ms; target 20 ms)`);
  console.log(`picked ${r.parts} passages (${r.broad ? 'even spread' : 'best matches'}): ${r.used.join('; ')}`);
  await context.close();
} finally {
  await browser.close();
  await eng.stop();
}
