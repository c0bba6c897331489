// Parallel: the World English Bible (web.js) beside each King James verse (under it on a
// phone), its footnotes folded behind a marker, and searching it. Grounding quotes, and the
// quote check and word study read, only the King James text.
import { $, esc } from './base.js';
import { B, NAMES } from './text.js';
import { body, panel, pref, setPref } from './shell.js';
import { WEBB, WEB_NAME, loadWeb, webHTML, webText, webVerse } from './web.js';
import { go, sel, selCtx, showFailure, view } from './reader.js';
import { closeCommentary, commentaryButton, studyRow } from './commentary.js';

let parallelOn = pref('parallel') === '1';
panel.classList.toggle('parallel', parallelOn);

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

export { copyText, parallelMd, searchIn, studyChapter };
