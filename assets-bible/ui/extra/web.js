// The World English Bible as data: loading web.json.gz on first need, a verse's WEB
// text, the WEB search, and a chapter's WEB lines for saving.
import { esc } from './base.js';
import { NAMES, fetchGz, fold, once } from './text.js';
import { inScope, terms } from './terms.js';
import { wordRe } from './search.js';

const WEB_FILE = 'web.json.gz';

const WEB_NAME = 'World English Bible';

let WEBB = null;       // [[name, [[verse, ...], ...]], ...]; a verse is its text or [text, at, note, ...]

let webFlat = null;    // [{b, c, v, low}] for search

let webLoading = null;

function loadWeb() {
  if (WEBB) return Promise.resolve(WEBB);
  return once(() => webLoading, (p) => { webLoading = p; }, async () => {
    const data = await fetchGz(WEB_FILE, 'World English Bible');
    if (!Array.isArray(data.b) || data.b.length !== NAMES.length) throw new Error('The World English Bible data is damaged.');
    const list = [];
    data.b.forEach(([, chapters], b) => chapters.forEach((ch, ci) => ch.forEach((e, vi) => list.push({ b, c: ci + 1, v: vi + 1, low: null }))));
    webFlat = list;
    WEBB = data.b;
    return WEBB;
  });
}

// {text, notes: [[at, text]]} of a WEB verse, or null.
function webVerse(b, c, v) {
  const e = WEBB && WEBB[b] && WEBB[b][1][c - 1] && WEBB[b][1][c - 1][v - 1];
  if (e === undefined || e === null) return null;
  if (typeof e === 'string') return { text: e, notes: [] };
  const notes = [];
  for (let i = 1; i + 1 < e.length; i += 2) notes.push([e[i], e[i + 1]]);
  return { text: e[0], notes };
}

const webText = (b, c, v) => { const w = webVerse(b, c, v); return w ? w.text : ''; };

function webHTML(w) {
  let h = '', at = 0;
  for (const [pos, note] of w.notes) {
    h += esc(w.text.slice(at, pos)) + '<button type="button" class="bnm bfn" aria-expanded="false" aria-label="Footnote" title="' + esc(note) + '">\u2020</button>' +
      '<span class="bnm-t" role="note" hidden>' + esc(note) + '</span>';
    at = pos;
  }
  h += esc(w.text.slice(at));
  if (!w.text) h = '<span class="bweb-none">Not in this translation\u2019s text; see the footnote.</span> ' + h;
  return h;
}

// The same words and phrases as the King James search, over the WEB's text.
function webSearch(q, scope) {
  if (!webFlat) return [];
  const { phrases, words } = terms(q);
  if (!phrases.length && !words.length) return [];
  const res = words.map((w) => wordRe(w, w.length > 3));
  const out = [];
  for (const e of webFlat) {
    if (!inScope(e.b, scope)) continue;
    if (e.low === null) e.low = fold(webText(e.b, e.c, e.v).toLowerCase().replace(/\u2019/g, '\''));
    let ok = true;
    for (const p of phrases) if (!e.low.includes(p)) { ok = false; break; }
    if (ok) for (const r of res) if (!r.test(e.low)) { ok = false; break; }
    if (ok) out.push(e);
  }
  return out;
}

export { WEBB, WEB_NAME, loadWeb, webHTML, webSearch, webText, webVerse };
