// Reading plans: three fixed plans, each cut into days from the text's own verse counts
// so the days come out even. A running plan is a record of kind "plan" in the notes store
// (Sunmere.notes), so it goes into backups and restores with them. Day 1 is the day the
// plan was started; the first day not yet read is "today's reading", so a missed day
// waits to be caught up instead of being skipped, and the view says how far behind it is.
import { $, esc } from './base.js';
import { B, NAMES } from './text.js';
import { body, panel } from './shell.js';
import { go, isOpen, view } from './reader.js';
import { NS } from './notes.js';
import {
  PLANS, daysText, longDate, planDays, planDef, planState, todayStamp, verseSum,
} from './plandays.js';

const planRecords = () => (NS && NS.plans ? NS.plans() : []).filter((r) => planDef(r.plan));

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

export { drawPlans, plansEntry, redrawPlans };
