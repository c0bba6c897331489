// Study-notes figures in Chromium: drawing a chapter with 1,000 notes and highlights
// stored against drawing it with none, and one search of the Notes view over 5,000
// notes (targets: 16 ms more, 30 ms). Prints figures; asserts nothing.
//
//   node bench/notes.mjs [runs]
//
// Runs the real page as the launcher writes it, served by the development engine.
import { writePage, startEngine, launchBrowser, openPage } from '../tests/page/lib/harness.mjs';

const runs = Math.max(3, Number(process.argv[2]) || 15);

const site = await writePage();
const eng = await startEngine({ ui: site.ui });
const browser = await launchBrowser();
try {
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 1366, height: 820 } } });
  await page.evaluate(() => window.__bible.loadBible());
  const r = await page.evaluate(async (runs) => {
    const median = (a) => a.slice().sort((x, y) => x - y)[a.length >> 1];
    const B = window.__bible;
    const N = window.Sunmere.notes;
    const words = ['light', 'grace', 'faith', 'shepherd', 'water', 'bread', 'peace', 'mercy', 'fear not', 'wisdom'];
    // Notes spread over the Bible in the mix a reader keeps, 20 of each 1,000 in John 3.
    function make(n, from) {
      const out = [];
      for (let i = 0; i < n; i++) {
        const k = from + i;
        const here = i % 50 === 0;
        const b = here ? 42 : k % 66;
        const c = here ? 3 : 1 + (k % B.CHAPTERS[b]);
        const v1 = here ? 1 + (k % 36) : 1 + (k % 8);
        const ref = { b, c, v1, v2: v1 + (k % 3) };
        const kind = ['highlight', 'highlight', 'bookmark', 'note', 'answer'][(here ? i / 50 : k) % 5];
        const rec = { id: 'bench' + k, kind, refs: [ref], created: 1e12 + k, updated: 1e12 + k };
        if (kind === 'highlight') rec.color = ['yellow', 'green', 'blue', 'pink'][k % 4];
        if (kind === 'bookmark') rec.label = 'Mark ' + k;
        if (kind === 'note') rec.text = 'On ' + words[k % words.length] + ': a note of a few lines about this passage, number ' + k + '.';
        if (kind === 'answer') Object.assign(rec, { text: 'An answer about ' + words[k % words.length] + '. '.repeat(1) + 'x'.repeat(600), question: 'What about ' + words[k % 7] + '?', chat: 'Chat ' + k });
        out.push(rec);
      }
      return out;
    }
    const body = document.getElementById('bBody');
    const drawJohn3 = () => {
      // a change empties the chapter index, so each draw rebuilds it as after a save
      window.dispatchEvent(new CustomEvent('sunmere:notes', { detail: { change: 'bench', saved: [], deleted: [] } }));
      const t = performance.now();
      B.go({ kind: 'chapter', b: 42, c: 3 }, false);
      void body.offsetHeight;
      return performance.now() - t;
    };
    await B.openBible({ kind: 'chapter', b: 42, c: 3 });
    const bare = [];
    for (let i = 0; i < runs; i++) bare.push(drawJohn3());
    await N.save(make(1000, 0), []);
    const full = [];
    for (let i = 0; i < runs; i++) full.push(drawJohn3());
    const shown = { hl: body.querySelectorAll('.bverse[class*="hl-"]').length, marks: body.querySelectorAll('.nmark').length };

    await N.save(make(4000, 1000), []);
    B.go({ kind: 'notes' });
    const q = document.getElementById('nq');
    const search = (text) => {
      const t = performance.now();
      q.value = text;
      q.dispatchEvent(new Event('input'));
      void body.offsetHeight;
      return performance.now() - t;
    };
    const first = search('grace');
    const xs = [];
    for (let i = 0; i < runs; i++) { search(''); xs.push(search(i % 2 ? 'grace' : 'fear not')); }
    const found = document.querySelector('#nList .bcount b').textContent;
    // where the time goes: the filter alone, without drawing
    const only = [];
    for (let i = 0; i < runs; i++) { const t = performance.now(); B.notesFilter('grace'); only.push(performance.now() - t); }
    return { bare: median(bare), full: median(full), shown, total: N.list().length, first, search: median(xs), found, only: median(only) };
  }, runs);
  const f = (x) => x.toFixed(1) + ' ms';
  console.log(`notes: John 3 drawn with none stored ${f(r.bare)}, with 1,000 stored ${f(r.full)} (${r.shown.hl} verses coloured, ${r.shown.marks} marks): ${f(r.full - r.bare)} more (target 16 ms)`);
  console.log(`notes: search of the Notes view over ${r.total.toLocaleString('en')} notes: ${f(r.search)} median of ${runs}, first ${f(r.first)} (${r.found} found, at most 100 drawn; target 30 ms); the filter alone ${f(r.only)}`);
  await context.close();
} finally {
  await browser.close();
  await eng.stop();
}
