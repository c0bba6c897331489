// A word index over the verse list, built when the page is idle after the text loads.
// Search and grounding take candidate verses from it and test each exactly as a scan does,
// so the index only saves work: the candidates always include every verse the tests accept,
// and the results are those of scanning every verse, in the same order.
import { flat, setAfterLoad } from './text.js';

let words = null;      // sorted distinct tokens
let postings = null;   // token -> ascending positions in flat
let indexTimer = null;

// Tokens are runs of the characters \b counts as word characters.
const TOKEN = /[a-z0-9_]+/g;

// Builds from position `from` while `more()` allows; returns the position reached.
// A partial index is never used: postings appear only once every verse is in.
function indexFrom(post, from, more) {
  let i = from;
  for (; i < flat.length && (i & 255 || more()); i++) {
    const t = flat[i].t;
    TOKEN.lastIndex = 0;
    let m;
    while ((m = TOKEN.exec(t))) {
      const list = post.get(m[0]);
      if (!list) post.set(m[0], [i]);
      else if (list[list.length - 1] !== i) list.push(i);
    }
  }
  if (i >= flat.length) {
    words = Array.from(post.keys()).sort();
    postings = post;
  }
  return i;
}

function buildIndex() {
  indexFrom(new Map(), 0, () => true);
}

function dropIndex() { words = postings = null; }

// In slices of idle time, so a network answer or a keystroke never waits behind it.
function indexWhenIdle() {
  words = postings = null;
  if (indexTimer) return;
  const idle = typeof requestIdleCallback === 'function'
    ? (f) => requestIdleCallback(f, { timeout: 5000 })
    : (f) => setTimeout(() => f({ timeRemaining: () => 8, didTimeout: false }), 50);
  const list = flat;
  const post = new Map();
  let at = 0;
  const run = (deadline) => {
    indexTimer = null;
    // a new text since this build began starts its own build
    if (flat !== list) { if (flat) indexWhenIdle(); return; }
    if (postings) return;
    const end = performance.now() + Math.min(10, Math.max(3, deadline.timeRemaining()));
    at = indexFrom(post, at, () => performance.now() < end);
    if (!postings) indexTimer = idle(run);
  };
  indexTimer = idle(run);
}

function union(lists) {
  if (lists.length === 1) return lists[0];
  const seen = new Uint8Array(flat.length);
  for (const l of lists) for (const i of l) seen[i] = 1;
  const out = [];
  for (let i = 0; i < seen.length; i++) if (seen[i]) out.push(i);
  return out;
}

function intersect(a, b) {
  const out = [];
  for (let i = 0, j = 0; i < a.length && j < b.length;) {
    if (a[i] < b[j]) i++;
    else if (a[i] > b[j]) j++;
    else { out.push(a[i]); i++; j++; }
  }
  return out;
}

// Verses holding the token (prefix: a token that starts with it).
function tokenVerses(tok, prefix) {
  if (!prefix) return postings.get(tok) || [];
  let lo = 0, hi = words.length;
  while (lo < hi) { const mid = (lo + hi) >> 1; if (words[mid] < tok) lo = mid + 1; else hi = mid; }
  const lists = [];
  for (let i = lo; i < words.length && words[i].startsWith(tok); i++) lists.push(postings.get(words[i]));
  return lists.length ? union(lists) : [];
}

// Candidates for wordRe(w, prefix): each piece of w between apostrophes is a whole token
// (the last one may only begin one when prefix). Null when the index can't narrow it.
function wordCandidates(w, prefix) {
  const parts = w.split("'");
  let out = null;
  parts.forEach((part, i) => {
    const open = prefix && i === parts.length - 1;
    // a short open end would gather most of the Bible; the other pieces narrow enough
    if (!part || (open && part.length < 3)) return;
    const c = tokenVerses(part, open);
    out = out ? intersect(out, c) : c;
  });
  return out;
}

// Candidates for a phrase matched anywhere in the text: every token of it but the first
// (which may be the end of a longer word) begins a token of the verse.
function phraseCandidates(p) {
  const toks = p.match(TOKEN) || [];
  const startsAtToken = !/^[a-z0-9_]/.test(p);
  let best = '';
  toks.forEach((t, i) => { if ((i > 0 || startsAtToken) && t.length > best.length) best = t; });
  return best.length >= 3 ? tokenVerses(best, true) : null;
}

// The positions to test for all of the given needs, in order, or null to test every verse.
// needs: [{ word, prefix } | { phrase }]; all: every need must hold (else any one).
function candidates(needs, all) {
  if (!postings || !needs.length) return null;
  const lists = [];
  for (const n of needs) {
    const c = n.phrase !== undefined ? phraseCandidates(n.phrase) : wordCandidates(n.word, n.prefix);
    if (c) lists.push(c);
    else if (!all) return null;
  }
  if (!lists.length) return null;
  if (!all) return union(lists);
  return lists.reduce((a, b) => (a.length <= b.length ? intersect(a, b) : intersect(b, a)));
}

setAfterLoad(indexWhenIdle);

export { TOKEN, buildIndex, candidates, dropIndex, indexWhenIdle, postings, words };
