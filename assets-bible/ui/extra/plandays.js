// The reading plans' days: the three plans, each cut into days from the text's own verse
// counts so the days come out even, and where a running plan stands on a given day.
import { B, NAMES, OT_COUNT } from './text.js';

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

export {
  PLANS, cutRuns, dayNumber, dayStamp, daysText, longDate, planDays, planDef, planState,
  todayStamp, verseSum,
};
