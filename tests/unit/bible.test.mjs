// The Bible's logic that needs no browser, imported as the page imports it, over the text
// the page carries: references, grounding's verses for a question, and the quote check.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { loadText } from './lib.mjs';
import { extractRefs, NAMES } from '../../assets-bible/ui/extra/text.js';
import { context, kjvRemake } from '../../assets-bible/ui/extra/ground.js';
import { checkQuote } from '../../assets-bible/ui/extra/quotes.js';

before(loadText);

const refs = (q) => extractRefs(q).map((r) => `${NAMES[r.b]} ${r.c}:${r.v1}-${r.v2}`);
const lines = (r) => r.text.split('\n').filter((l) => /^\S.* \d+:\d+ \u2014 /.test(l)).map((l) => l.split(' \u2014 ')[0]);

test('references in questions: verses, chapters, one-chapter books, impossible ones left out', () => {
  const cases = [
    ['What does Romans 8:28 mean?', ['Romans 8:28-28']],
    ['Explain John 3:16-18 and Psalm 23', ['John 3:16-18', 'Psalms 23:1-6']],
    ['Jude 3 and 3 John 4', ['Jude 1:3-3', '3 John 1:4-4']],
    ['John 3:40 or Genesis 51:1', []],
  ];
  for (const [q, want] of cases) assert.deepEqual(refs(q), want, q);
});

test('grounding: a reference comes first, an everyday worry gets its passages, and the block is kept as verses', () => {
  const john = context('What does John 3:16 mean?', 5000);
  assert.equal(lines(john)[0], 'John 3:16');
  assert.ok(john.used.includes('KJV John 3:16'), john.used.join(' | '));

  const worry = context('What does the Bible say about worry?', 5000);
  const got = lines(worry);
  for (const v of ['Matthew 6:25', 'Philippians 4:6', '1 Peter 5:7']) assert.ok(got.includes(v), v + ' in ' + got.join(', '));
  assert.ok(worry.used.includes('KJV topic: worry'), worry.used.join(' | '));
  assert.ok(got.length <= 14);
  // What a question keeps of its verses makes the same block again.
  assert.equal(kjvRemake(worry.keep.v), worry.text);
  assert.equal(kjvRemake([[42, 3, 16, 15]]), null, 'a range that runs backwards makes nothing');
});

test('the quote check: exact, a changed word, a verse that does not exist', () => {
  const john316 = 'For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.';
  assert.equal(checkQuote(42, 3, 16, 16, john316).state, 'ok');
  assert.equal(checkQuote(18, 23, 1, 1, 'the lord is my shepherd -- I shall NOT want').state, 'ok', 'case, punctuation and the LORD');
  const changed = checkQuote(49, 4, 13, 13, 'I can do all things through Christ who strengtheneth me.');
  assert.equal(changed.state, 'differs');
  assert.deepEqual(changed.steps.filter((s) => s.t !== 'same').map((s) => s.t), ['changed']);
  assert.equal(checkQuote(42, 3, 37, 37, 'the light shineth in darkness').state, 'none');
  assert.equal(checkQuote(42, 3, 16, 16, 'love'), null, 'a single word is no quotation');
});
