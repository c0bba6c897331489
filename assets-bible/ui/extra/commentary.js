// Commentary: Matthew Henry's Concise Commentary beside the chapter, and a chat helper that
// hands the AI a verse's section as commentary (never as scripture). mhcc.json.gz is
// fetched the first time the panel or the helper needs it.
import { $, esc } from './base.js';
import { CHAPTERS, NAMES, fetchGz, once, parseRef, refLabel } from './text.js';
import { body, overPanel, panel } from './shell.js';
import { ask, go, sel, selCtx, selRange, view } from './reader.js';
import { closeWordPanel } from './wordpanel.js';

const MHCC_FILE = 'mhcc.json.gz';
const MHCC_NAME = 'Matthew Henry\u2019s Concise Commentary';
const MHCC_ASK = 'What does Matthew Henry say about this?';

let MH = null;          // [[intro, [[outline, sections], ...]], ...]; a section is [v1, v2, [paragraphs]]
let mhLoading = null;

function loadMhcc() {
  if (MH) return Promise.resolve(MH);
  return once(() => mhLoading, (p) => { mhLoading = p; }, async () => {
    const data = await fetchGz(MHCC_FILE, 'commentary');
    if (!Array.isArray(data.b) || data.b.length !== NAMES.length) throw new Error('The commentary data is damaged.');
    MH = data.b;
    return MH;
  });
}

// The section that speaks of verse v: the last one starting at or before it (a heading the
// source lost leaves its verses with the section before), else the chapter's first.
function sectionFor(b, c, v) {
  const ch = MH && MH[b] && MH[b][1][c - 1];
  if (!ch || !ch[1].length) return null;
  let found = ch[1][0];
  for (const s of ch[1]) if (s[0] <= v) found = s;
  return found;
}

const MH_REF_RE = /\{\{(\d+):(\d+):(\d+):(\d+)\|([^}]*)\}\}/g;

// A paragraph as HTML: the text escaped, its references links that open the reader.
function commentHTML(t) {
  let h = '', at = 0, m;
  MH_REF_RE.lastIndex = 0;
  while ((m = MH_REF_RE.exec(t))) {
    h += esc(t.slice(at, m.index));
    const b = +m[1], c = +m[2], v1 = +m[3], v2 = +m[4] || v1;
    if (b < NAMES.length && c >= 1 && c <= CHAPTERS[b]) {
      h += '<a href="#" class="cref" data-b="' + b + '" data-c="' + c + '" data-v="' + v1 + '" data-v2="' + v2 + '" title="' +
        esc(refLabel({ b, c, v1, v2 })) + '">' + esc(m[5]) + '</a>';
    } else h += esc(m[5]);
    at = MH_REF_RE.lastIndex;
  }
  return h + esc(t.slice(at));
}
// Plain text for the prompt: references as written.
const commentPlain = (t) => String(t).replace(MH_REF_RE, '$5');
const sectionLabel = (b, c, s) => NAMES[b] + ' ' + c + ':' + s[0] + (s[1] > s[0] ? '-' + s[1] : '');
const sectionHTML = (s) => '<h4 class="chd">' + (s[1] > s[0] ? 'Verses ' + s[0] + '\u2013' + s[1] : 'Verse ' + s[0]) + '</h4>' +
  s[2].map((p) => '<p>' + commentHTML(p) + '</p>').join('');

const cpanel = overPanel('cPanel', 'wpanel cpanel', 'cHead');
let cFrom = null;

function closeCommentary(refocus) {
  if (cpanel.hidden) return;
  cpanel.hidden = true;
  cpanel.innerHTML = '';
  const btn = $('bComm');
  if (btn) btn.setAttribute('aria-expanded', 'false');
  if (refocus !== false && cFrom && cFrom.isConnected) cFrom.focus();
  cFrom = null;
}

function commentaryHTML(b, c, verses) {
  let h = '<div class="whead"><h3 class="wtitle ctitle" id="cHead">' + esc(MHCC_NAME) + '</h3>' +
    '<button type="button" class="bicon wclose" id="cClose" aria-label="Close the commentary">\u00d7</button></div>';
  if (!MH) return h + '<p class="cnote">Loading the commentary\u2026</p>';
  const ch = MH[b][1][c - 1];
  if (verses.length) {
    const list = [];
    for (const v of verses) { const s = sectionFor(b, c, v); if (s && !list.includes(s)) list.push(s); }
    if (!list.length) return h + '<p class="cnote">The commentary has no notes on ' + esc(NAMES[b] + ' ' + c) + '.</p>';
    h += '<p class="cwhere">On ' + esc(list.map((s) => sectionLabel(b, c, s)).join(', ')) + '</p>';
    return h + list.map(sectionHTML).join('');
  }
  h += '<p class="cwhere">On ' + esc(NAMES[b] + ' ' + c) + ', the whole chapter</p>';
  if (c === 1 && MH[b][0].length) h += '<details class="cintro"><summary>About ' + esc(NAMES[b]) + '</summary>' + MH[b][0].map((p) => '<p>' + commentHTML(p) + '</p>').join('') + '</details>';
  if (ch[0].length) {
    h += '<ul class="coutline">' + ch[0].map(([what, range]) => '<li>' + esc(what) + (range ? ' <span class="crange">(' + esc(range) + ')</span>' : '') + '</li>').join('') + '</ul>';
  }
  if (!ch[1].length) return h + '<p class="cnote">The commentary has no notes on this chapter.</p>';
  return h + ch[1].map(sectionHTML).join('');
}

const selected = () => (view.kind === 'chapter' && selCtx && selCtx.b === view.b && selCtx.c === view.c ? [...sel].sort((a, z) => a - z) : []);

async function openCommentary(from) {
  if (view.kind !== 'chapter') return;
  const { b, c } = view;
  const verses = selected();
  cFrom = from || $('bComm');
  if (typeof closeWordPanel === 'function') closeWordPanel(false);
  cpanel.hidden = false;
  const btn = $('bComm');
  if (btn) btn.setAttribute('aria-expanded', 'true');
  const fill = () => { cpanel.innerHTML = commentaryHTML(b, c, verses); cpanel.scrollTop = 0; $('cClose').focus(); };
  fill();
  if (MH) return;
  try { await loadMhcc(); } catch (err) {
    const note = cpanel.querySelector('.cnote');
    if (note) { note.textContent = (err && err.message) || String(err); note.classList.add('err'); }
    return;
  }
  if (!cpanel.hidden && view.kind === 'chapter' && view.b === b && view.c === c) fill();
}

// The button beside the chapter's heading; called once a chapter is drawn.
function commentaryButton() {
  const head = body.querySelector('.bchead');
  if (!head || $('bComm')) return;
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.id = 'bComm';
  btn.className = 'bstudy';
  btn.textContent = 'Commentary';
  btn.setAttribute('aria-haspopup', 'dialog');
  btn.setAttribute('aria-expanded', 'false');
  btn.title = 'Notes from ' + MHCC_NAME + ' on the selected verses, or on the whole chapter';
  studyRow(head).appendChild(btn);
}

// The row of study controls under the chapter's heading (commentary, parallel).
function studyRow(head) {
  let row = body.querySelector('.bstudyrow');
  if (!row) {
    row = document.createElement('div');
    row.className = 'bstudyrow';
    head.after(row);
  }
  return row;
}

cpanel.addEventListener('click', (e) => {
  const t = e.target;
  if (t.closest('#cClose')) { closeCommentary(); return; }
  const a = t.closest('a.cref');
  if (a) {
    e.preventDefault();
    closeCommentary(false);
    const v = +a.dataset.v || 0;
    go({ kind: 'chapter', b: +a.dataset.b, c: +a.dataset.c, v1: v, v2: +a.dataset.v2 || v });
  }
});
cpanel.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') { e.stopPropagation(); closeCommentary(); }
}, true);
body.addEventListener('click', (e) => {
  if (e.target.closest('#bComm')) {
    if (cpanel.hidden) openCommentary(e.target.closest('#bComm'));
    else closeCommentary();
  }
});
new MutationObserver(() => { if (!cpanel.hidden && !(cFrom && cFrom.isConnected)) closeCommentary(false); })
  .observe(body, { childList: true });

// ---- the chat helper -------------------------------------------------------

const askMh = document.createElement('button');
askMh.type = 'button';
askMh.id = 'bAskMh';
askMh.textContent = MHCC_ASK;
$('bAsk').after(askMh);
askMh.addEventListener('click', () => {
  const r = selRange();
  if (!r) return;
  ask('What does Matthew Henry say about ' + r.label + ' (KJV)? Explain his notes on it plainly, and keep them apart from the Bible text.\n\n"' + r.text + '"',
    'Matthew Henry: ' + r.label);
});

const MH_Q = /^What does Matthew Henry say about (.+?) \(KJV\)\?/;

// The commentary for a helper question: the sections of its verses, marked as a
// commentary's words. The King James grounding still quotes the verses themselves.
function commentaryContext(query, allowance) {
  const m = MH_Q.exec(String(query));
  if (!m || !MH) return undefined;
  const label = m[1];
  const r = parseRef(label.replace(/,.*$/, ''));
  if (!r || !r.v1) return undefined;
  const nums = [];
  for (const part of label.slice(label.indexOf(':') + 1).split(',')) {
    const [a, z] = part.trim().split('-').map(Number);
    for (let v = a; v <= (z || a); v++) nums.push(v);
  }
  const list = [];
  for (const v of nums) { const s = sectionFor(r.b, r.c, v); if (s && !list.includes(s)) list.push(s); }
  if (!list.length) return undefined;
  // The caller's share of the grounding room (half of it, beside the verses).
  let room = Math.max(750, allowance || 0);
  const parts = [];
  const keep = [];   // [b, c, the section's place in the chapter, and where it was cut if it was]
  const secs = MH[r.b][1][r.c - 1][1];
  for (const s of list) {
    let t = sectionPlain(r.b, r.c, s);
    const k = [r.b, r.c, secs.indexOf(s)];
    if (t.length > room) {
      t = t.slice(0, Math.max(0, room - 1)).replace(/\s+\S*$/, '');
      k.push(t.length);
      t += '\u2026';
    }
    parts.push(t);
    keep.push(k);
    room -= t.length;
    if (room <= 0) break;
  }
  return {
    text: commentaryBlock(parts),
    used: [MHCC_NAME + ' on ' + list.map((s) => sectionLabel(r.b, r.c, s)).join(', ')],
    keep,
  };
}
const sectionPlain = (b, c, s) => sectionLabel(b, c, s) + ': ' + s[2].map(commentPlain).join(' ');
const commentaryBlock = (parts) => 'Commentary, not scripture: notes from ' + MHCC_NAME + ' (public domain), given so you can say what Matthew Henry wrote. ' +
  'Present them as his comments, never as Bible text: quote the Bible only from the King James verses given above.\n' +
  '<<<COMMENTARY>>>\n' + parts.join('\n') + '\n<<<END COMMENTARY>>>';

// The block again from its sections (a question's `keep`), or null when they are
// malformed or the commentary lacks one (or isn't loaded).
function commentaryRemake(list) {
  if (!MH || !Array.isArray(list) || !list.length || list.length > 50) return null;
  const parts = [];
  for (const k of list) {
    if (!Array.isArray(k) || (k.length !== 3 && k.length !== 4) || !k.every(Number.isInteger)) return null;
    const [b, c, i, cut] = k;
    const s = MH[b] && MH[b][1][c - 1] && MH[b][1][c - 1][1][i];
    if (!s) return null;
    const t = sectionPlain(b, c, s);
    if (cut === undefined) parts.push(t);
    else if (cut >= 0 && cut < t.length) parts.push(t.slice(0, cut) + '\u2026');
    else return null;
  }
  return commentaryBlock(parts);
}

const commentaryExt = {
  name: 'commentary',
  prepare: (q) => (MH_Q.test(String(q)) && !MH ? loadMhcc().catch(() => { /* answered without the notes */ }) : undefined),
  context: commentaryContext,
};

// The word panel and the commentary share the foot of the reader: one at a time.
panel.addEventListener('click', (e) => { if (e.target.closest && e.target.closest('.sw')) closeCommentary(false); }, true);

export {
  MH, closeCommentary, commentaryButton, commentaryContext, commentaryExt, commentaryRemake,
  loadMhcc, sectionFor, studyRow,
};
