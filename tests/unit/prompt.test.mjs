// The prompt's layout, imported as the page imports it: which turns a request keeps, and
// how a question carries its reference material.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { REF_OPEN, REF_CLOSE, layoutTurns, turnsOf, withContext } from '../../ui-common/app/prompt.js';

const same = (n, x) => new Array(n).fill(x);

test('layoutTurns: everything while it fits; then the material goes before any turn, then whole turns in blocks', () => {
  // [name, full, bare, asked, room, block, want]
  const cases = [
    ['all fits', [100, 100, 100], [50, 50, 50], [10, 10, 10], same(3, 1000), same(3, 250), { from: 0, plain: 0 }],
    ['material of the older turns goes first', [400, 400, 10], [50, 50, 10], [10, 10, 10], same(3, 500), same(3, 100), { from: 0, plain: 2 }],
    ['then the oldest turns, until a block is free', [400, 400, 400, 10], [300, 300, 300, 10], [10, 10, 10, 10], same(4, 700), same(4, 200), { from: 2, plain: 3 }],
    ['the newest question alone over the room keeps nothing before it', [100, 100], [100, 100], [10, 900], same(2, 500), same(2, 100), { from: 1, plain: 1 }],
  ];
  for (const [name, full, bare, asked, room, block, want] of cases) assert.deepEqual(layoutTurns(full, bare, asked, room, block), want, name);
});

test('layoutTurns: once turns are dropped, the start stays put for the next questions', () => {
  // Ten turns of 100 characters (material included) in a room of 500 with a block of 200.
  const n = 10, full = same(n, 100), bare = same(n, 100), asked = same(n, 10), room = same(n, 500), block = same(n, 200);
  const starts = [];
  for (let k = 1; k <= n; k++) starts.push(layoutTurns(full.slice(0, k), bare.slice(0, k), asked.slice(0, k), room.slice(0, k), block.slice(0, k)).from);
  // The start moves in steps, never back, and stays the same between steps.
  const moves = starts.filter((s, i) => i && s !== starts[i - 1]).length;
  assert.ok(starts.every((s, i) => !i || s >= starts[i - 1]), starts.join(' '));
  assert.ok(moves <= 3, 'moves at most once every few turns: ' + starts.join(' '));
  for (let k = 0; k < n; k++) {
    const kept = starts[k];
    const size = asked[k] + full.slice(kept, k).reduce((a, x) => a + x, 0);
    assert.ok(size <= room[k], `question ${k + 1} fits (${size} of ${room[k]})`);
  }
});

test('turns and material: each question with the answers after it; material marked before the question', () => {
  const q = (t) => ({ role: 'user', content: t }), a = (t) => ({ role: 'assistant', content: t });
  assert.deepEqual(turnsOf([a('hello'), q('1'), a('one'), q('2'), q('3'), a('three')]).map((t) => t.map((m) => m.content)),
    [['hello'], ['1', 'one'], ['2'], ['3', 'three']]);
  assert.equal(withContext('', 'Why?'), 'Why?');
  assert.equal(withContext('John 3:16', 'Why?'), REF_OPEN + 'John 3:16' + REF_CLOSE + 'Why?');
  assert.ok(REF_OPEN.startsWith('<<<REFERENCE>>>') && REF_CLOSE.includes('<<<END REFERENCE>>>'));
});
