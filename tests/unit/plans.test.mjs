// How the reading plans are cut into days, from the text's own verse counts.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadText } from './lib.mjs';
import { CHAPTERS } from '../../assets-bible/ui/extra/text.js';
import { PLANS, cutRuns, planDays, planState, dayNumber } from '../../assets-bible/ui/extra/plandays.js';

before(loadText);

test('cuts: even totals beat even counts; extras count toward a day', () => {
  assert.deepEqual(cutRuns([5, 1, 1, 1, 1, 5], 3), [[0, 1], [1, 5], [5, 6]]);
  assert.deepEqual(cutRuns([2, 2, 2], 3), [[0, 1], [1, 2], [2, 3]]);
  assert.deepEqual(cutRuns([1, 1, 1, 1, 4, 4], 2, [4, 0]), [[0, 4], [4, 6]]);
});

test('each plan reads every chapter of its books once, in Bible order, in days of even length', () => {
  const books = (from, to) => { const out = []; for (let b = from; b < to; b++) for (let c = 1; c <= CHAPTERS[b]; c++) out.push(b + ':' + c); return out; };
  const want = { year: books(0, 66), nt90: books(39, 66), pp31: books(18, 19).concat(books(19, 20)) };
  for (const p of PLANS) {
    const cut = planDays(p.id).map((d) => d.map((x) => [x.b, x.c, x.n]));
    assert.equal(cut.length, p.days, p.id);
    // Psalms and Proverbs: the day's Proverbs chapter closes each day.
    const order = p.id === 'pp31'
      ? cut.flatMap((d) => d.slice(0, -1)).concat(cut.map((d) => d[d.length - 1]))
      : cut.flat();
    assert.deepEqual(order.map(([b, c]) => b + ':' + c), want[p.id], p.id + ': every chapter once, in order');
    if (p.id === 'pp31') assert.ok(cut.every((d, i) => d.length > 1 && d[d.length - 1][0] === 19 && d[d.length - 1][1] === i + 1));
    const totals = cut.map((d) => d.reduce((s, x) => s + x[2], 0));
    const mean = totals.reduce((a, x) => a + x, 0) / p.days;
    const single = (d) => d.length === (p.id === 'pp31' ? 2 : 1);
    const uneven = cut.filter((d, i) => totals[i] < 0.7 * mean || (totals[i] > 1.4 * mean && !single(d)));
    assert.deepEqual(uneven, [], p.id + ': no short day, and a long day only for one long chapter');
  }
  assert.deepEqual(planDays('year')[0].map((x) => [x.b, x.c]), [[0, 1], [0, 2], [0, 3]], 'Genesis 1 first');
});

test('where a plan stands: the first unread day is next, every unread day before today is behind', () => {
  const cases = [
    ['started today, nothing read', { plan: 'year', start: '2026-03-01', read: [] }, '2026-03-01', { total: 365, done: 0, next: 1, due: 1, behind: 0 }],
    ['day 4, day 1 read', { plan: 'year', start: '2026-03-01', read: [1] }, '2026-03-04', { total: 365, done: 1, next: 2, due: 4, behind: 2 }],
    ['read ahead', { plan: 'nt90', start: '2026-03-01', read: [1, 2, 3] }, '2026-03-02', { total: 90, done: 3, next: 4, due: 2, behind: 0 }],
    ['a gap is caught up first', { plan: 'nt90', start: '2026-03-01', read: [1, 3] }, '2026-03-03', { total: 90, done: 2, next: 2, due: 3, behind: 1 }],
    ['over its time, the last day behind too', { plan: 'pp31', start: '2026-01-01', read: Array.from({ length: 30 }, (_, i) => i + 1) }, '2026-03-01', { total: 31, done: 30, next: 31, due: 31, behind: 1 }],
    ['finished', { plan: 'pp31', start: '2026-01-01', read: Array.from({ length: 31 }, (_, i) => i + 1) }, '2026-03-01', { total: 31, done: 31, next: 0, due: 31, behind: 0 }],
    ['days past the plan are not counted', { plan: 'pp31', start: '2026-01-01', read: [1, 40] }, '2026-01-01', { total: 31, done: 1, next: 2, due: 1, behind: 0 }],
    ['across the spring clock change', { plan: 'year', start: '2026-03-28', read: [] }, '2026-03-30', { total: 365, done: 0, next: 1, due: 3, behind: 2 }],
  ];
  for (const [name, rec, stamp, want] of cases) assert.deepEqual(planState(rec, stamp), want, name);
  assert.equal(dayNumber('2026-03-30') - dayNumber('2026-03-29'), 1);
});
