// "Fix the quotes": an answer whose quote check flagged a verse (a changed quotation, or a
// verse that doesn't exist) gets a button that asks again with the exact King James text of
// those verses.
import { S } from './base.js';
import { ALIAS, B, FULL, NAMES, bookIndex, norm, refLabel } from './text.js';
import { decorate } from './ground.js';
import { checkCached, findQuotes } from './quotes.js';
import { markQuotes } from './quotemarks.js';

const MEND = 'Fix the quotes';

// "Name 3:1" where Name is a misspelt book ("Jhon 3:16", "Phillipians 4:13",
// "Solomon 2:1") or a person or place of the Bible ("Hezekiah 3:1"). Everyday
// words before a chapter-and-verse-like number are left alone: "Sunday 10:30",
// "Until 5:30", "Chapter 3:16"; so are clock times after a name ("Bethel 10:30",
// a church's service) and the books of other scriptures ("Quran 2:255", "Ether 12:27").
const UNKNOWN_RE = /\b((?:[123]\s)?[A-Z][a-z]{2,})\s+(\d{1,3}):(\d{1,3})\b/g;
const OTHER_SCRIPTURE = new Set('quran koran surah ether alma nephi mosiah tobit judith sirach maccabees'.split(' '));
// Full names, their last words ("solomon") and abbreviations of four letters or more:
// shorter ones are a letter away from everyday words ("Jan", "Tom").
const NEAR_FORMS = [...new Set(FULL.concat(['psalm'], NAMES.filter((n) => / of /.test(n)).map((n) => norm(n.split(' of ').pop())), [...ALIAS.keys()]))]
  .filter((f) => f.replace(/^\d/, '').length >= 4);

// Edits (a letter changed, added, left out, or two swapped) from a to b, up to max + 1.
function edits(a, b, max) {
  if (Math.abs(a.length - b.length) > max) return max + 1;
  let prev2 = null, prev = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const row = [i];
    let low = i;
    for (let j = 1; j <= b.length; j++) {
      let d = Math.min(prev[j] + 1, row[j - 1] + 1, prev[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
      if (prev2 && i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) d = Math.min(d, prev2[j - 2] + 1);
      row.push(d);
      if (d < low) low = d;
    }
    if (low > max) return max + 1;
    prev2 = prev;
    prev = row;
  }
  return prev[b.length];
}

// A near miss of a book: one edit from a name of five to seven letters, two from a
// longer one; a four-letter name only with two letters swapped ("Jhon"), since one
// letter changes "Jude" into "June" and "Mark" into "Mary".
function nearBook(word) {
  const n = norm(word);
  if (n.replace(/^\d/, '').length < 4) return false;
  return NEAR_FORMS.some((f) => {
    const len = f.replace(/^\d/, '').length;
    if (len === 4) return n.length === f.length && edits(n, f, 1) === 1 && [...n].sort().join('') === [...f].sort().join('');
    const max = len >= 8 ? 2 : 1;
    return edits(n, f, max) <= max;
  });
}

// A person or place of the Bible: a word the text writes with a capital inside a
// sentence and never in small letters ("Hezekiah"; "Bethel" as "Beth-el"). Weekdays,
// months and words such as "Chapter" or "Until" are not. Looked up once per word.
const bibleNames = new Map();
function bibleName(word) {
  const w = word.toLowerCase();
  if (bibleNames.has(w)) return bibleNames.get(w);
  if (!B) return false;
  const re = new RegExp('\\b' + [...w].join('-?') + '\\b', 'gi');
  let caps = false;
  const seen = () => {
    for (const book of B) {
      for (const ch of book[1]) {
        for (const t of ch) {
          re.lastIndex = 0;
          let m;
          while ((m = re.exec(t))) {
            if (t[m.index - 1] === '-') continue;  // the end of another name ("Bar-jesus")
            if (m[0][0] === w[0]) return false;
            const before = /[^\s'"()[\]]?[\s'"()[\]]*$/.exec(t.slice(Math.max(0, m.index - 6), m.index))[0];
            if (/^[^.?!:;\s'"()[\]]/.test(before)) caps = true;
          }
        }
      }
    }
    return caps;
  };
  const is = seen();
  bibleNames.set(w, is);
  return is;
}

// "10:30", "7:00", "6:12 pm": an hour and two-digit minutes, on the five minutes
// or followed by am or pm ("Jesus 3:16" is no time).
const clockTime = (c, v, after) => v.length === 2 && +c <= 23 && +v <= 59 && (+v % 5 === 0 || /^\s*[ap]\.?m\b/i.test(after));

function unknownRefs(text) {
  const out = [];
  const re = new RegExp(UNKNOWN_RE.source, 'g');
  let m;
  while ((m = re.exec(text))) {
    const word = m[1];
    if (bookIndex(word) >= 0 || OTHER_SCRIPTURE.has(norm(word))) continue;
    if (!nearBook(word) && (!bibleName(word.replace(/^\d\s/, '')) || clockTime(m[2], m[3], text.slice(re.lastIndex, re.lastIndex + 6)))) continue;
    // the end of a book's name of two words ("Song of Solomon 2:1")
    const of = /([A-Z][a-z]+)\s+of\s+$/.exec(text.slice(Math.max(0, m.index - 40), m.index));
    if (of && bookIndex(of[1] + ' of ' + word) >= 0) continue;
    const label = word + ' ' + m[2] + ':' + m[3];
    if (!out.includes(label)) out.push(label);
  }
  return out;
}

// The verses to quote exactly and the references that don't exist, or null.
function flaggedQuotes(bubble, message) {
  const root = bubble.querySelector('.md');
  if (!root || !B) return null;
  const exact = [];
  const missing = [];
  const seen = new Set();
  for (const r of findQuotes(root)) {
    const res = checkCached(r);
    if (!res || res.state === 'ok') continue;
    const label = refLabel({ b: r.b, c: r.c, v1: r.v1, v2: Math.max(r.v1, r.v2 || r.v1) });
    if (seen.has(label)) continue;
    seen.add(label);
    if (res.state === 'none') { missing.push(label); continue; }
    exact.push({ label, text: res.verses.map(({ v, t }) => (res.verses.length > 1 ? v + ' ' : '') + t).join(' ') });
  }
  for (const label of unknownRefs(String(message.content || ''))) if (!seen.has(label)) missing.push(label);
  return exact.length || missing.length ? { exact, missing } : null;
}

function mendNote(f) {
  let s = 'Your previous answer to this question quoted the Bible inaccurately. Answer the question again.';
  if (f.exact.length) {
    s += ' Quote these verses exactly as written below, word for word, or do not quote them at all:\n';
    for (const x of f.exact) s += '\n' + x.label + ' (King James Version): "' + x.text + '"';
    s += '\n';
  }
  if (f.missing.length) {
    s += '\nThese references do not exist in the King James Bible, so do not cite them: ' + f.missing.join(', ') + '.';
  }
  return s;
}

function mendQuotes(bubble, message) {
  if (!message || message.streaming || typeof S.regenerate !== 'function') return;
  const f = flaggedQuotes(bubble, message);
  if (!f) return;
  const row = document.createElement('div');
  row.className = 'mend';
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'tool';
  btn.textContent = MEND;
  btn.title = 'Ask again with the exact King James text of the flagged verses';
  btn.addEventListener('click', () => { S.regenerate(message, { note: mendNote(f) }); });
  row.appendChild(btn);
  bubble.appendChild(row);
}

// The extension's decorate hook: links first, then the quote marks.
function decorateAnswer(bubble, message) {
  decorate(bubble);
  markQuotes(bubble, message);
  mendQuotes(bubble, message);
}

export { decorateAnswer, mendNote, unknownRefs };
