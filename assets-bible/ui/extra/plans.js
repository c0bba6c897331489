// Reading plans: three fixed plans, each cut into days from the text's own verse counts
// so the days come out even. A running plan is a record of kind "plan" in the notes store
// (Sunmere.notes), so it goes into backups and restores with them. Day 1 is the day the
// plan was started; the first day not yet read is "today's reading", so a missed day
// waits to be caught up instead of being skipped, and the view says how far behind it is.
import { $, esc } from './base.js';
import { B, NAMES, OT_COUNT } from './text.js';
import { body, panel } from './shell.js';
import { go, isOpen, view } from './reader.js';
import { NS } from './notes.js';

const PLANS = [
  { id: 'year', name: 'Bible in a year', days: 365, about: 'The whole Bible in 365 days, from Genesis 1 to Revelation 22.' },
  { id: 'nt90', name: 'New Testament in 90 days', days: 90, about: 'Matthew 1 to Revelation 22 in 90 days.' },
  { id: 'pp31', name: 'Psalms and Proverbs in a month', days: 31, about: 'A share of the Psalms and one chapter of Proverbs each day for 31 days.' },
];
const PSALMS = 18;
const PROVERBS = 19;
const planDef = (id) => PLANS.find((p) => p.id === id) || null;
const planDaysCache = new Map();

// Local calendar days. Counted through UTC so a clock change never makes a day 23 or 25 hours long.
const dayStamp = (d) => d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
const todayStamp = () => dayStamp(new Date());
const dayNumber = (stamp) => {
  const [y, m, d] = stamp.split('-').map(Number);
  return Math.round(Date.UTC(y, m - 1, d) / 864e5);
};
const longDate = (stamp) => {
  const [y, m, d] = stamp.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
};

// Cuts weights, in order, into `days` runs, none empty and every item in exactly one,
// with the day totals (a run's sum plus that day's `extra`) as even as they can be: the
// least sum of squared distances from the mean, found over every cut. A run stops
// growing once it holds three days' share, far past any cut the least sum would choose.
// Returns [start, end) pairs.
function cutRuns(weights, days, extra) {
  const n = weights.length;
  const add = extra || new Array(days).fill(0);
  const sums = [0];
  for (const w of weights) sums.push(sums[sums.length - 1] + w);
  const mean = (sums[n] + add.reduce((a, x) => a + x, 0)) / days;
  let prev = new Float64Array(n + 1).fill(Infinity);
  prev[0] = 0;
  const from = new Int32Array((days + 1) * (n + 1));
  for (let d = 1; d <= days; d++) {
    const cur = new Float64Array(n + 1).fill(Infinity);
    for (let i = d; i <= n - (days - d); i++) {
      for (let j = i - 1; j >= d - 1; j--) {
        const run = sums[i] - sums[j];
        if (j < i - 1 && run > 3 * mean) break;
        if (prev[j] === Infinity) continue;
        const off = run + add[d - 1] - mean;
        const cost = prev[j] + off * off;
        if (cost < cur[i]) { cur[i] = cost; from[d * (n + 1) + i] = j; }
      }
    }
    prev = cur;
  }
  const runs = [];
  for (let d = days, i = n; d > 0; d--) {
    const j = from[d * (n + 1) + i];
    runs.unshift([j, i]);
    i = j;
  }
  return runs;
}

function chaptersIn(from, to) {
  const out = [];
  for (let b = from; b < to; b++) B[b][1].forEach((verses, i) => out.push({ b, c: i + 1, n: verses.length }));
  return out;
}
const verseSum = (list) => list.reduce((s, x) => s + x.n, 0);

// A plan's days: each a list of { b, c, n } chapters, in Bible order. Needs the text.
function planDays(id) {
  if (planDaysCache.has(id)) return planDaysCache.get(id);
  const p = planDef(id);
  if (!p || !B) return null;
  let days;
  if (id === 'pp31') {
    // One chapter of Proverbs a day, and the Psalms cut around them.
    const ps = chaptersIn(PSALMS, PSALMS + 1);
    const pr = chaptersIn(PROVERBS, PROVERBS + 1);
    days = cutRuns(ps.map((x) => x.n), p.days, pr.map((x) => x.n)).map(([a, z], d) => ps.slice(a, z).concat([pr[d]]));
  } else {
    const list = id === 'year' ? chaptersIn(0, 66) : chaptersIn(OT_COUNT, 66);
    days = cutRuns(list.map((x) => x.n), p.days).map(([a, z]) => list.slice(a, z));
  }
  planDaysCache.set(id, days);
  return days;
}

// "Genesis 1–3", "Psalms 119; Proverbs 4": runs of one book share its name.
function dayLabel(day) {
  const parts = [];
  for (const x of day) {
    const run = parts[parts.length - 1];
    if (run && run.b === x.b && run.z === x.c - 1) run.z = x.c; else parts.push({ b: x.b, a: x.c, z: x.c });
  }
  return parts.map((r) => NAMES[r.b] + ' ' + (r.z > r.a ? r.a + '\u2013' + r.z : r.a)).join('; ');
}

const planRecords = () => (NS && NS.plans ? NS.plans() : []).filter((r) => planDef(r.plan));

// Where a running plan stands today.
function planState(rec, stamp) {
  const total = planDef(rec.plan).days;
  const read = new Set(rec.read.filter((d) => d <= total));
  let next = 1;
  while (next <= total && read.has(next)) next++;
  // The day the calendar has reached: 1 on the start day; `due` never past the last.
  const today = Math.max(1, dayNumber(stamp || todayStamp()) - dayNumber(rec.start) + 1);
  const due = Math.min(total, today);
  // Every unread day before today, the last one too once the plan's time is over.
  let behind = 0;
  for (let d = 1; d < today && d <= total; d++) if (!read.has(d)) behind++;
  return { total, done: read.size, next: next <= total ? next : 0, due, behind };
}

const daysText = (n) => n + (n === 1 ? ' day' : ' days');

function planHTML(rec) {
  const p = planDef(rec.plan);
  const st = planState(rec);
  const id = esc(rec.id);
  let h = '<section class="plan" aria-labelledby="planH-' + id + '"><div class="plan-top"><h3 class="plan-name" id="planH-' + id + '">' +
    esc(p.name) + '</h3><span class="plan-since">Started ' + esc(longDate(rec.start)) + '</span></div>' +
    '<progress class="plan-bar" max="' + st.total + '" value="' + st.done + '" aria-label="' + esc(p.name) + ' progress"></progress>' +
    '<p class="plan-count"><b>' + st.done + ' of ' + st.total + ' days read</b>';
  if (!st.next) {
    h += '</p><p class="plan-done">Finished: all ' + st.total + ' days read.</p><div class="plan-tools">' +
      '<button type="button" class="bprimary" data-plan-act="again" data-plan="' + id + '">Start again</button>' +
      '<button type="button" data-plan-act="stop" data-plan="' + id + '">Remove plan</button></div></section>';
    return h;
  }
  if (st.behind) h += ' \u00b7 <span class="plan-behind">' + daysText(st.behind) + ' behind</span>';
  else if (st.next <= st.due) h += ' \u00b7 on schedule';
  h += '</p>';
  const day = planDays(rec.plan)[st.next - 1];
  h += '<p class="plan-day">' + (st.next > st.due ? 'Today\u2019s reading is done. Next, day ' + st.next + ':' : '<b>Today\u2019s reading</b> \u00b7 day ' + st.next +
    (st.behind ? ' (catching up)' : '')) + '</p><div class="plan-read">' +
    day.map((x) => '<a href="#" class="plan-ch" data-go="chapter" data-b="' + x.b + '" data-c="' + x.c + '">' + esc(NAMES[x.b] + ' ' + x.c) + '</a>').join('') +
    '</div><div class="plan-tools"><button type="button" class="bprimary" data-plan-act="read" data-plan="' + id + '" aria-label="Mark as read: day ' + st.next +
    ' of ' + esc(p.name) + '">Mark as read</button>' +
    '<button type="button" data-plan-act="stop" data-plan="' + id + '">Stop plan</button></div></section>';
  return h;
}

function drawPlans() {
  $('bTitle').textContent = 'Reading plans';
  // Nothing is offered before the stored plans are known: a "Start" then could not tell a running plan.
  if (NS.ready && !NS.ready()) { body.innerHTML = '<p class="bnote">Reading your plans\u2026</p>'; return; }
  const running = planRecords().sort((a, b) => a.created - b.created);
  const offered = PLANS.filter((p) => !running.some((r) => r.plan === p.id));
  let h = '';
  if (running.length) h += '<h2 class="bhd">Your plans</h2>' + running.map(planHTML).join('');
  if (offered.length) {
    h += '<h2 class="bhd">' + (running.length ? 'Start another plan' : 'Start a plan') + '</h2><ul class="plan-offers">' +
      offered.map((p) => '<li class="plan-offer"><span class="plan-offer-t"><b>' + esc(p.name) + '</b><span>' + esc(p.about) +
        ' About ' + Math.round(verseSum(planDays(p.id).flat()) / p.days) + ' verses a day.</span></span>' +
        '<button type="button" data-plan-act="start" data-plan="' + p.id + '" aria-label="Start ' + esc(p.name) + '">Start</button></li>').join('') + '</ul>';
  }
  h += '<p class="bnote">Each day\u2019s reading stays until you mark it as read: a missed day waits for you instead of being skipped.</p>';
  body.innerHTML = h;
}

// The books view's way in, with a word on what is running.
function plansEntry() {
  if (!NS || !NS.plans) return '';
  const recs = planRecords();
  const n = recs.filter((r) => planState(r).next).length;
  const done = recs.length - n;
  const said = [n ? n + ' running' : '', done ? done + ' finished' : ''].filter(Boolean).join(', ');
  return '<button type="button" class="plans-entry" data-plans-open><b>Reading plans</b><span>' +
    (said || 'A year, 90 days or a month') + '</span></button>';
}

// Each change reads the stored plan and changes it in one transaction (NS.change): a view
// that is behind never drops a read day, and "Start" never replaces a running plan.
async function planAction(act, key) {
  const now = Date.now();
  if (act === 'start') {
    const p = planDef(key);
    if (!p) return;
    await NS.change('plan-' + p.id, (had) => (had ? undefined :
      { kind: 'plan', plan: p.id, start: todayStamp(), read: [], refs: [], created: now, updated: now }));
    return;
  }
  const rec = planRecords().find((r) => r.id === key);
  if (!rec) return;
  const p = planDef(rec.plan);
  if (act === 'read') {
    const day = planState(rec).next;
    if (!day) return;
    await NS.change(rec.id, (had) => (!had || had.read.includes(day) ? undefined :
      Object.assign(had, { read: had.read.concat([day]), updated: now })));
  } else if (act === 'again') {
    await NS.change(rec.id, (had) => (had ? Object.assign(had, { start: todayStamp(), read: [], updated: now }) : undefined));
  } else if (act === 'stop') {
    const st = planState(rec);
    if (st.done && st.next && !confirm('Stop \u201c' + p.name + '\u201d? The ' + daysText(st.done) + ' you have read in it will be forgotten.')) return;
    await NS.change(rec.id, () => null);
  }
}

// Redraws the view in place after a change; the keyboard stays on the plan it was working on.
let planFocus = null;
let planBusy = false;
function redrawPlans() {
  const focusId = planFocus;
  planFocus = null;
  if (!isOpen() || view.kind !== 'plans' || !B) return;
  const top = body.scrollTop;
  const had = body.contains(document.activeElement);
  drawPlans();
  body.scrollTop = top;
  if (!had) return;
  const to = (focusId && (body.querySelector('[data-plan-act="read"][data-plan="' + CSS.escape(focusId) + '"]') ||
    body.querySelector('#planH-' + CSS.escape(focusId)))) || body.querySelector('[data-plan-act]');
  if (!to) { panel.focus({ preventScroll: true }); return; }
  if (to.tagName === 'H3') to.tabIndex = -1;
  to.focus();
}

body.addEventListener('click', (e) => {
  if (e.target.closest('[data-plans-open]')) { go({ kind: 'plans' }); return; }
  const btn = e.target.closest('[data-plan-act]');
  if (!btn || !NS) return;
  const act = btn.dataset.planAct;
  const key = btn.dataset.plan;
  // One change at a time: a double click marks one day, not two. The button keeps its
  // focus (a disabled one would lose it), so the keyboard stays on the plan.
  if (planBusy) return;
  planBusy = true;
  planFocus = act === 'start' ? 'plan-' + key : key;
  // A refused save has said so; the view is drawn again as it stands.
  planAction(act, key).catch(() => redrawPlans()).finally(() => { planBusy = false; });
});
window.addEventListener('sunmere:notes', redrawPlans);

export {
  PLANS, cutRuns, dayNumber, dayStamp, drawPlans, longDate, planDays, planState, plansEntry,
  redrawPlans, todayStamp,
};
