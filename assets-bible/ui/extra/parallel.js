// Parallel: the World English Bible beside each King James verse (under it on a phone),
// its footnotes folded behind a marker, and searching it. web.json.gz is fetched the first
// time the switch or a WEB search needs it (or the first question grounded: rank.js
// finds verses by their WEB words too). Grounding quotes, and the quote check and word
// study read, only the King James text. Uses text.js, search.js, the reader, words.js and commentary.js.
import { $, esc } from './base.js';
import { B, NAMES, fold } from './text.js';
import { inScope, terms, wordRe } from './search.js';
import { body, panel, pref, setPref } from './shell.js';
import { go, sel, selCtx, showFailure, view } from './reader.js';
import { fetchGz, once } from './words.js';
import { closeCommentary, commentaryButton, studyRow } from './commentary.js';

const WEB_FILE = 'web.json.gz';
const WEB_NAME = 'World English Bible';

let WEBB = null;       // [[name, [[verse, ...], ...]], ...]; a verse is its text or [text, at, note, ...]
let webFlat = null;    // [{b, c, v, low}] for search
let webLoading = null;
let parallelOn = pref('parallel') === '1';
panel.classList.toggle('parallel', parallelOn);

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

function layParallel(b, c) {
  body.querySelectorAll('.bverse').forEach((p) => {
    const v = +p.id.slice(2);
    let box = p.querySelector('.bweb');
    const w = webVerse(b, c, v);
    if (!w) { if (box) box.remove(); return; }
    if (!box) {
      box = document.createElement('span');
      box.className = 'bweb';
      p.appendChild(box);
    }
    box.innerHTML = '<span class="btag" title="' + esc(WEB_NAME) + '">WEB</span> ' + webHTML(w);
  });
}

function dropParallel() {
  body.querySelectorAll('.bweb').forEach((el) => el.remove());
}

async function showParallel(b, c) {
  try { await loadWeb(); } catch (err) {
    const sw = $('bPar');
    if (sw) { sw.checked = false; }
    setParallel(false, false);
    const row = body.querySelector('.bstudyrow');
    if (row) { const n = document.createElement('p'); n.className = 'bnote err'; n.textContent = (err && err.message) || String(err); row.after(n); }
    return;
  }
  if (parallelOn && view.kind === 'chapter' && view.b === b && view.c === c) layParallel(b, c);
}

function setParallel(on, keep) {
  parallelOn = on;
  if (keep !== false) setPref('parallel', on ? '1' : '0');
  panel.classList.toggle('parallel', on);
  if (!on) dropParallel();
  else if (view.kind === 'chapter') showParallel(view.b, view.c);
}

// After a chapter is drawn: the study row (commentary, parallel) and the WEB when on.
function studyChapter(b, c) {
  if (typeof closeCommentary === 'function') closeCommentary(false);
  commentaryButton();
  const head = body.querySelector('.bchead');
  if (head && !$('bPar')) {
    const label = document.createElement('label');
    label.className = 'bpar';
    label.title = 'Show the ' + WEB_NAME + ' beside each King James verse';
    label.innerHTML = '<input type="checkbox" role="switch" id="bPar"' + (parallelOn ? ' checked' : '') + '> Parallel';
    studyRow(head).appendChild(label);
    label.querySelector('input').addEventListener('change', (e) => setParallel(e.target.checked));
  }
  if (parallelOn) showParallel(b, c);
}

// ---- search in the WEB -----------------------------------------------------

const inRow = document.createElement('div');
inRow.className = 'bin';
inRow.setAttribute('role', 'radiogroup');
inRow.setAttribute('aria-labelledby', 'bInL');
inRow.innerHTML = '<span id="bInL">Search in:</span> <label><input type="radio" name="bIn" value="kjv" checked> KJV</label>' +
  '<label><input type="radio" name="bIn" value="web"> WEB</label>';
$('bForm').appendChild(inRow);
const searchIn = () => ((inRow.querySelector('input:checked') || {}).value === 'web' ? 'web' : 'kjv');
inRow.addEventListener('change', () => {
  if (view.kind !== 'search' || !B) return;
  const q = $('bq').value.trim() || view.q;
  const tr = searchIn();
  (tr === 'web' ? loadWeb() : Promise.resolve()).then(() => go({ kind: 'search', q, scope: $('bScope').value, tr }, false), showFailure);
});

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

// ---- copying from the parallel view ------------------------------------------

// A copied selection names its translation; with the parallel view on, both come.
function copyText(r) {
  let s = r.label + ' (KJV)\n' + r.text;
  if (parallelOn && WEBB && selCtx) {
    const nums = [...sel].sort((a, z) => a - z);
    s += '\n\n' + r.label + ' (WEB)\n' + nums.map((v) => v + ' ' + webText(selCtx.b, selCtx.c, v)).join(' ');
  }
  return s;
}

// A saved chapter carries the WEB when it is shown.
function parallelMd(b, c) {
  if (!parallelOn || !WEBB || !WEBB[b] || !WEBB[b][1][c - 1]) return '';
  return '\n\n## ' + NAMES[b] + ' ' + c + ' (' + WEB_NAME + ')\n\n' +
    WEBB[b][1][c - 1].map((e, i) => '**' + (i + 1) + '** ' + webText(b, c, i + 1)).join('\n\n');
}

export { copyText, loadWeb, parallelMd, searchIn, studyChapter, webSearch, webText, webVerse };
