// Verse memory: "Memorize" on a verse or a passage of up to five adds it to "My memory
// verses"; practice hides the words step by step and checks what the user types. A verse is
// a record of kind "memory" in the notes store (Sunmere.notes), one record per verse, so it
// goes into backups with the notes. Reviews follow boxes of 1, 2, 4, 8, 16 and 32 days: a
// right recall moves a verse up one box, a wrong one back to the first. Days are local
// calendar days counted as plans.js counts them (dayNumber, todayStamp), so a missed day or
// a clock change never makes a review early or lost.
import { $, esc } from './base.js';
import { B, plain, refLabel, verseText } from './text.js';
import { body, emptyView, msgsBox, selectionButton } from './shell.js';
import { go, isOpen, openBible, sel, selCtx, setView, view } from './reader.js';
import { NS } from './notes.js';
import { dayNumber, longDate, todayStamp } from './plandays.js';

const MEM_DAYS = [1, 2, 4, 8, 16, 32];
const MEM_MAX = 5;
const MEM_STEPS = ['Read it', 'Every third word hidden', 'First letters only', 'All words hidden'];

const stampOf = (n) => new Date(n * 864e5).toISOString().slice(0, 10);
const addDays = (stamp, n) => stampOf(dayNumber(stamp) + n);
const memRecords = () => (NS && NS.memory ? NS.memory() : []);
const memDue = (rec, stamp) => dayNumber(rec.due) <= dayNumber(stamp || todayStamp());
const memLabel = (rec) => refLabel(rec.refs[0]);
const memOrder = (a, z) => dayNumber(a.due) - dayNumber(z.due) || a.created - z.created;

// Where a verse goes after a review on `stamp`: up one box when right (the top box stays),
// back to the first when wrong; due again that box's days later.
function memAfter(rec, right, stamp) {
  const box = right ? Math.min(MEM_DAYS.length - 1, rec.box + 1) : 0;
  return { box, due: addDays(stamp, MEM_DAYS[box]), seen: stamp };
}

// The passage's words as the text has them, supplied words without their brackets.
function memText(rec) {
  const r = rec.refs[0];
  const out = [];
  for (let v = r.v1; v <= r.v2; v++) out.push(plain(verseText(r.b, r.c, v) || ''));
  return out.join(' ').trim();
}

// Words for comparing: letter case, punctuation and apostrophes left out; a dash or
// hyphen parts two words, as "burnt-offering" is typed "burnt offering" as often as not.
const memWords = (text) => String(text).toLowerCase().replace(/[\u2010-\u2015-]/g, ' ')
  .replace(/[^\p{L}\p{N}\s]/gu, '').split(/\s+/).filter(Boolean);

// The first word where what was typed leaves the verse: { ok, at, typed, want } (words
// counted from 0; a missing word or an extra one has the other side empty).
function memCompare(typed, text) {
  const a = memWords(typed);
  const w = memWords(text);
  for (let i = 0; i < Math.max(a.length, w.length); i++) {
    if (a[i] !== w[i]) return { ok: false, at: i, typed: a[i] || '', want: w[i] || '' };
  }
  return { ok: true, at: -1, typed: '', want: '' };
}

// The passage drawn for a step: words hidden by the step's rule. A hidden word reads as
// "blank" to a screen reader, a first letter as the letter and "blank".
function memMasked(text, step) {
  let i = 0;
  return text.split(/(\s+)/).map((tok) => {
    if (!tok || /^\s+$/.test(tok)) return tok;
    const k = i++;
    const m = /^([^\p{L}\p{N}]*)([\p{L}\p{N}][\p{L}\p{N}’'-]*)([^\p{L}\p{N}]*)$/u.exec(tok);
    if (!m || step === 0 || (step === 1 && k % 3 !== 2)) return esc(tok);
    const [, pre, word, post] = m;
    const lead = step === 2 ? word[0] : '';
    return esc(pre) + '<span class="mgap"><span aria-hidden="true">' + (lead ? '<span class="mlead">' + esc(lead) + '</span>' : '') + '_'.repeat(Math.max(1, word.length - lead.length)) +
      '</span><span class="sr-only">' + (lead ? esc(lead) + ' ' : '') + 'blank</span></span>' + esc(post);
  }).join('');
}

// ---- adding --------------------------------------------------------------

const memorizeBtn = selectionButton('bMemorize', 'Memorize',
  'Add the selected verse (or up to five verses in a row) to My memory verses');

memorizeBtn.addEventListener('click', async () => {
  if (!sel.size || !selCtx || !NS || !NS.memory) return;
  const nums = [...sel].sort((a, z) => a - z);
  const v1 = nums[0];
  const v2 = nums[nums.length - 1];
  if (v2 - v1 + 1 !== nums.length) { alert('Select verses that follow one another to memorize them as one passage.'); return; }
  if (nums.length > MEM_MAX) { alert('A memory passage can hold up to ' + MEM_MAX + ' verses. Select fewer verses.'); return; }
  const ref = { b: selCtx.b, c: selCtx.c, v1, v2 };
  const had = memRecords().find((n) => { const r = n.refs[0]; return r.b === ref.b && r.c === ref.c && r.v1 === ref.v1 && r.v2 === ref.v2; });
  if (had) { go({ kind: 'practice', id: had.id }); return; }
  const now = Date.now();
  const rec = { id: 'mem-' + NS.newId(), kind: 'memory', refs: [ref], box: 0, due: todayStamp(), created: now, updated: now };
  try { await NS.save([rec], []); } catch (e) { return; }
  go({ kind: 'practice', id: rec.id });
});

// ---- My memory verses ----------------------------------------------------

const boxText = (rec) => (MEM_DAYS[rec.box] === 1 ? 'Every day' : 'Every ' + MEM_DAYS[rec.box] + ' days');

function memoryEntry() {
  if (!NS || !NS.memory) return '';
  const recs = memRecords();
  const due = recs.filter((r) => memDue(r)).length;
  return '<button type="button" class="plans-entry" data-mem-open><b>My memory verses</b><span>' +
    (recs.length ? recs.length + (recs.length === 1 ? ' verse' : ' verses') + (due ? ', ' + due + ' to review today' : '') :
      'Select a verse and choose Memorize') + '</span></button>';
}

function drawMemory() {
  $('bTitle').textContent = 'My memory verses';
  const today = todayStamp();
  const recs = memRecords().sort(memOrder);
  const due = recs.filter((r) => memDue(r, today));
  let h = '<h2 class="bhd">My memory verses</h2>';
  if (!recs.length) {
    h += '<p class="bnote">No memory verses yet. Open a chapter, select a verse (or up to five in a row) and choose Memorize.</p>';
    body.innerHTML = h;
    return;
  }
  h += '<p class="bcount">' + (due.length ? '<b>Verses to review today: ' + due.length + '</b>' : 'Nothing to review today.') + '</p><ul class="mem-list">';
  for (const r of recs) {
    const isDue = memDue(r, today);
    h += '<li class="mem-row' + (isDue ? ' mem-due' : '') + '"><span class="mem-t"><b>' + esc(memLabel(r)) + '</b><span>' +
      esc(boxText(r)) + ' \u00b7 ' + (isDue ? 'review today' : 'next review ' + esc(longDate(r.due))) + '</span></span>' +
      '<button type="button" class="bprimary" data-mem-act="practice" data-mem="' + esc(r.id) + '" aria-label="' + (isDue ? 'Review ' : 'Practice ') + esc(memLabel(r)) + '">' +
      (isDue ? 'Review' : 'Practice') + '</button>' +
      '<button type="button" data-mem-act="remove" data-mem="' + esc(r.id) + '" aria-label="Remove ' + esc(memLabel(r)) + '">Remove</button></li>';
  }
  body.innerHTML = h + '</ul>';
}

// ---- practice -----------------------------------------------------------

let practice = { id: null, step: 0, typed: '', result: null };

function drawPractice() {
  const rec = memRecords().find((n) => n.id === view.id);
  if (!rec) { setView({ kind: 'memory' }); drawMemory(); return; }
  if (practice.id !== rec.id) practice = { id: rec.id, step: 0, typed: '', result: null };
  const label = memLabel(rec);
  const text = memText(rec);
  const due = memDue(rec);
  $('bTitle').textContent = 'Memorize ' + label;
  let h = '<h2 class="bhd">' + esc(label) + '</h2>' +
    '<p class="mem-box">' + esc(boxText(rec)) + ' \u00b7 ' + (due ? 'due for review today' : 'next review ' + esc(longDate(rec.due))) + '</p>' +
    '<div class="mem-steps" role="group" aria-label="How much to hide">' + MEM_STEPS.map((s, i) =>
      '<button type="button" data-mem-step="' + i + '" aria-pressed="' + (i === practice.step) + '">' + (i + 1) + '. ' + esc(s) + '</button>').join('') + '</div>' +
    '<p class="mem-text" id="memText">' + memMasked(text, practice.step) + '</p>' +
    '<label class="mem-l" for="memIn">Type it from memory</label>' +
    '<textarea id="memIn" class="mem-in" rows="4" spellcheck="false" autocomplete="off"></textarea>' +
    '<div class="mem-tools"><button type="button" class="bprimary" id="memCheck">Check</button>' +
    (practice.step < MEM_STEPS.length - 1 ? '<button type="button" id="memNext">Hide more</button>' : '') +
    '<button type="button" id="memList">My memory verses</button></div>' +
    '<p class="mem-res" id="memRes" role="status" aria-live="polite"></p>' +
    '<p class="bsmall">' + (due ? 'A check with all words hidden counts as today\u2019s review.' :
      'Practise as often as you like; the next review is ' + esc(longDate(rec.due)) + '.') + ' Letter case and punctuation don\u2019t count.</p>';
  body.innerHTML = h;
  $('memIn').value = practice.typed;
  if (practice.result) showResult(practice.result);
}

function showResult(res) {
  const el = $('memRes');
  if (!el) return;
  el.className = 'mem-res ' + (res.ok ? 'mem-ok' : 'mem-bad');
  let t;
  if (res.ok) t = 'Right: every word matches.';
  else if (!res.typed) t = 'Word ' + (res.at + 1) + ' is missing: the verse goes on with \u201c' + res.want + '\u201d.';
  else if (!res.want) t = 'Word ' + (res.at + 1) + ' is one too many: the verse ends before \u201c' + res.typed + '\u201d.';
  else t = 'Word ' + (res.at + 1) + ' differs: you typed \u201c' + res.typed + '\u201d, the verse has \u201c' + res.want + '\u201d.';
  if (res.note) t += ' ' + res.note;
  el.textContent = t;
  // on a phone the answer sits below the box being typed in
  el.scrollIntoView({ block: 'nearest' });
}

async function checkPractice() {
  const rec = memRecords().find((n) => n.id === view.id);
  if (!rec) return;
  practice.typed = $('memIn').value;
  if (!memWords(practice.typed).length) { $('memIn').focus(); return; }
  const res = memCompare(practice.typed, memText(rec));
  // A review counts once a day, and only when the words were all hidden.
  const today = todayStamp();
  if (practice.step === MEM_STEPS.length - 1 && memDue(rec, today)) {
    // Changed where it is stored: a review already counted today is not counted again.
    const now = Date.now();
    let next;
    try {
      next = await NS.change(rec.id, (had) => (had && memDue(had, today) ? Object.assign(had, memAfter(had, res.ok, today), { updated: now }) : undefined));
    } catch (e) { return; }
    if (next) res.note = res.ok ? 'Next review ' + longDate(next.due) + '.' : 'Back to every day: next review ' + longDate(next.due) + '.';
  }
  practice.result = res;
  showResult(res);
}

body.addEventListener('click', (e) => {
  const t = e.target;
  if (t.closest('[data-mem-open]') || t.closest('#memList')) { go({ kind: 'memory' }); return; }
  if (view.kind === 'practice') {
    const step = t.closest('[data-mem-step]');
    if (step || t.closest('#memNext')) {
      practice.typed = $('memIn').value;
      practice.step = step ? +step.dataset.memStep : Math.min(MEM_STEPS.length - 1, practice.step + 1);
      practice.result = null;
      drawPractice();
      const to = body.querySelector('[data-mem-step="' + practice.step + '"]');
      if (to) to.focus();
      return;
    }
    if (t.closest('#memCheck')) { checkPractice(); return; }
  }
  const btn = t.closest('[data-mem-act]');
  if (!btn || !NS) return;
  const rec = memRecords().find((n) => n.id === btn.dataset.mem);
  if (!rec) return;
  if (btn.dataset.memAct === 'practice') {
    practice = { id: rec.id, step: memDue(rec) ? MEM_STEPS.length - 1 : 0, typed: '', result: null };
    go({ kind: 'practice', id: rec.id });
    const box = $('memIn');
    if (box) box.focus();
  } else if (btn.dataset.memAct === 'remove' && confirm('Remove ' + memLabel(rec) + ' from your memory verses?')) {
    NS.save([], [rec.id]).catch(() => { /* the refusal has been said */ });
  }
});
body.addEventListener('keydown', (e) => {
  if (e.key === 'Enter' && (e.ctrlKey || e.metaKey) && e.target.id === 'memIn') { e.preventDefault(); checkPractice(); }
});

// The list follows the store (another change, a restore); a practice keeps what was typed.
window.addEventListener('sunmere:notes', () => {
  if (isOpen() && view.kind === 'memory' && B) drawMemory();
  if (isOpen() && view.kind === 'practice' && B) {
    const box = $('memIn');
    if (box) practice.typed = box.value;
    const had = box && document.activeElement === box;
    const res = practice.result;
    drawPractice();
    if (res) showResult(res);
    if (had) $('memIn').focus();
  }
  addReviewLine();
});

// ---- the empty chat --------------------------------------------------------

function addReviewLine() {
  const box = $('msgs');
  const empty = box && emptyView(box);
  if (!empty) return;
  const n = memRecords().filter((r) => memDue(r)).length;
  let line = empty.querySelector('.mem-today');
  if (!n) { if (line) line.remove(); return; }
  const text = 'Verses to review today: ' + n;
  if (line && line.textContent === text) return;
  if (!line) {
    line = document.createElement('button');
    line.type = 'button';
    line.className = 'mem-today';
    line.addEventListener('click', () => openBible({ kind: 'memory' }));
    // under the shortcuts and the verse of the day, which sits right under them
    const above = empty.querySelector('.vday') || empty.querySelector('.bible-cta');
    if (above) above.after(line); else empty.appendChild(line);
  }
  line.textContent = text;
}
if (msgsBox) new MutationObserver(addReviewLine).observe(msgsBox, { childList: true });
document.addEventListener('visibilitychange', () => { if (!document.hidden) addReviewLine(); });

export {
  addDays, addReviewLine, drawMemory, drawPractice, memAfter, memCompare, memDue, memMasked,
  memWords, memoryEntry,
};
