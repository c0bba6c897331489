// Related verses (related.json.gz): for each verse, the verses that public-domain study
// works connect to it, ranked by the converter (linked by more sources first). Fetched the
// first time the reader asks for them.
import { $, esc } from './base.js';
import { NAMES, fetchGz, flat, loadBible, once, show, verseText } from './text.js';
import { body, selectionButton } from './shell.js';
import { topicName } from './naves.js';
import { draw, go, sel, selCtx, setView, showFailure, view } from './reader.js';
import { rangeLabel, verseAt } from './topicsview.js';

const RELATED_FILE = 'related.json.gz';
const RELATED_SHOWN = 12;
const REL_SOURCES = [[1, 'Scofield Reference Notes'], [2, 'Matthew Henry'], [4, 'Nave\u2019s']];

let REL = null;         // { r: per verse position [first, last - first, sources, topic, ...], n: topic names }
let relLoading = null;

function loadRelated() {
  if (REL) return Promise.resolve(REL);
  return once(() => relLoading, (p) => { relLoading = p; }, async () => {
    await loadBible();
    const data = await fetchGz(RELATED_FILE, 'related verses');
    if (!Array.isArray(data.r) || data.r.length !== flat.length || !Array.isArray(data.n)) throw new Error('The related verses data is damaged.');
    REL = data;
    return REL;
  });
}

// The related passages of a verse, best first: [{ from, to, src, topic }].
function relatedOf(b, c, v) {
  const at = REL ? verseAt(b, c, v) : -1;
  const l = at >= 0 ? REL.r[at] : null;
  const out = [];
  for (let i = 0; l && i + 3 < l.length; i += 4) {
    const from = l[i], to = l[i] + l[i + 1];
    if (!flat[from] || !flat[to]) continue;
    out.push({ from, to, src: l[i + 2], topic: l[i + 3] ? REL.n[l[i + 3] - 1] || '' : '' });
  }
  return out;
}

// Where a link comes from, in words: "Scofield Reference Notes · Nave’s: Gifts from God".
const relSources = (x) => REL_SOURCES.filter(([bit]) => x.src & bit)
  .map(([bit, name]) => (bit === 4 && x.topic ? name + ': ' + topicName(x.topic) : name)).join(' \u00b7 ');

function relatedItem(x) {
  const s = flat[x.from], e = flat[x.to];
  const v2 = e.b === s.b && e.c === s.c ? e.v : s.v;
  let words = '';
  for (let p = x.from; p <= x.to; p++) {
    const f = flat[p];
    words += (p > x.from ? ' <sup class="rel-vn">' + f.v + '</sup> ' : '') + show(verseText(f.b, f.c, f.v));
  }
  return '<li class="rel-item"><a href="#" class="rel-ref" data-go="chapter" data-b="' + s.b + '" data-c="' + s.c + '" data-v="' + s.v +
    '" data-v2="' + v2 + '"><b>' + esc(rangeLabel(x.from, x.to)) + '</b> <span class="rel-t">' + words + '</span></a>' +
    '<span class="rel-src">' + esc(relSources(x)) + '</span></li>';
}

function drawRelated() {
  const { b, c, v } = view;
  const label = NAMES[b] + ' ' + c + ':' + v;
  $('bTitle').textContent = 'Related verses';
  const list = relatedOf(b, c, v);
  let h = '<h3 class="bhd">Related to ' + esc(label) + '</h3>';
  if (!list.length) {
    h += '<p class="bnote">The study works carried here link no other verses to ' + esc(label) + '.</p>';
  } else {
    h += '<ul class="rel-list">' + list.slice(0, view.all ? list.length : RELATED_SHOWN).map(relatedItem).join('') + '</ul>';
    if (!view.all && list.length > RELATED_SHOWN) {
      h += '<button type="button" class="rel-more" id="bRelMore" aria-label="More (' + (list.length - RELATED_SHOWN) + ') related verses">More (' +
        (list.length - RELATED_SHOWN) + ')</button>';
    }
  }
  h += '<p class="bsmall">From the cross-references of the Scofield Reference Notes (1917), the references in Matthew Henry\u2019s Concise Commentary, ' +
    'and verses that share a narrow topic in Nave\u2019s Topical Bible. Verses linked by more than one of them come first.</p>';
  body.innerHTML = h;
  body.scrollTop = 0;
}

const relatedBtn = selectionButton('bRelated', 'Related verses',
  'Verses that study works link to the selected verse');

relatedBtn.addEventListener('click', async () => {
  if (!sel.size || !selCtx) return;
  const at = { kind: 'related', b: selCtx.b, c: selCtx.c, v: Math.min(...sel) };
  try { await loadRelated(); } catch (err) { showFailure(err); return; }
  go(at);
});

body.addEventListener('click', (e) => {
  if (!e.target.closest('#bRelMore') || view.kind !== 'related') return;
  // The rest is added in place: the keyboard goes on at the first verse it brought.
  const first = RELATED_SHOWN;
  setView(Object.assign({}, view, { all: true }));
  draw();
  const to = body.querySelectorAll('.rel-ref')[first];
  if (to) to.focus();
});

export { drawRelated, loadRelated, relatedOf };
