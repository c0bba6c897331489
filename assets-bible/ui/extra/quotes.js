// Quote check: each quotation in a finished answer that sits next to a verse link, compared
// word by word with the King James text (quotemarks.js marks the answer).
import { BLOCKS, chapterOf, plain } from './text.js';

const Q_OK = 'Matches the King James text';
const Q_DIFF = 'Differs from the King James text';
const Q_NONE = 'There is no such verse in the King James Bible';

// Hyphenated names are one word: "Beth-el" is "Bethel".
const WORD_RE = /[\p{L}\p{N}]+(?:['\u2019\u2010-][\p{L}\p{N}]+)*/gu;
const ELLIPSIS_RE = /\u2026|\.\s?\.\s?\./;
const MAX_QUOTE_WORDS = 300; // keeps the count of common words below EDIT

// Spellings of one word meet: "Saviour" and "Savior", "honoured" and "honored".
const OUR_RE = /(?<=\p{L}{3}|^od)our(s|ed|ing|able|ably|er|ers|eth|est|ite|ites)?$/u;
const normWord = (w) => w.toLowerCase().replace(/['\u2019\u2010-]/g, '').replace(/\u00e6/g, 'ae').replace(/\u0153/g, 'oe')
  .normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(OUR_RE, 'or$1');

// The words of a text with their places; gap marks an ellipsis before the word.
function wordsOf(text, v) {
  const out = [];
  const re = new RegExp(WORD_RE.source, 'gu');
  let m, end = 0;
  while ((m = re.exec(text))) {
    const gap = out.length > 0 && ELLIPSIS_RE.test(text.slice(end, m.index));
    out.push({ w: normWord(m[0]), raw: m[0], s: m.index, e: m.index + m[0].length, gap, v });
    end = m.index + m[0].length;
  }
  return out;
}

// The quote aligned anywhere inside the verse words with the fewest word
// edits (changed, added, left out), then the most words in common; verse
// words skipped at an ellipsis are free, and one word matches two written
// apart ("today" and "to day"). Returns the edits and the steps.
const EDIT = 1000; // above any count of words in common
function align(q, vs) {
  const m = q.length, n = vs.length, W = n + 1;
  const cost = new Int32Array((m + 1) * W);
  // 1 both, 2 quote word only, 3 verse word only, 4 one quote word for two verse words, 5 the reverse
  const step = new Uint8Array((m + 1) * W);
  for (let i = 1; i <= m; i++) {
    const qw = q[i - 1].w;
    const skip = i < m && q[i].gap ? 0 : EDIT;
    const row = i * W, prev = row - W;
    cost[row] = i * EDIT;
    step[row] = 2;
    for (let j = 1; j <= n; j++) {
      let best = cost[prev + j - 1] + (qw === vs[j - 1].w ? -1 : EDIT), how = 1;
      const up = cost[prev + j] + EDIT;
      if (up < best) { best = up; how = 2; }
      const left = cost[row + j - 1] + skip;
      if (left < best) { best = left; how = 3; }
      if (j > 1 && cost[prev + j - 2] - 1 < best && qw === vs[j - 2].w + vs[j - 1].w) { best = cost[prev + j - 2] - 1; how = 4; }
      if (i > 1 && cost[prev - W + j - 1] - 1 < best && q[i - 2].w + qw === vs[j - 1].w) { best = cost[prev - W + j - 1] - 1; how = 5; }
      cost[row + j] = best;
      step[row + j] = how;
    }
  }
  let j = 0;
  for (let k = 1; k <= n; k++) if (cost[m * W + k] < cost[m * W + j]) j = k;
  const edits = Math.floor((cost[m * W + j] + EDIT - 1) / EDIT);
  const steps = [];
  let i = m;
  while (i > 0) {
    const how = step[i * W + j];
    if (how === 1) {
      const same = q[i - 1].w === vs[j - 1].w;
      steps.push({ t: same ? 'same' : 'changed', q: i - 1, v: j - 1 });
      i--; j--;
    } else if (how === 4) {
      steps.push({ t: 'same', q: i - 1, v: j - 1 });
      i--; j -= 2;
    } else if (how === 5) {
      steps.push({ t: 'same', q: i - 1, v: j - 1 });
      i -= 2; j--;
    } else if (how === 2) {
      steps.push({ t: 'added', q: i - 1 });
      i--;
    } else {
      steps.push({ t: i < m && q[i].gap ? 'skipped' : 'left', v: j - 1 });
      j--;
    }
  }
  return { edits, steps: steps.reverse() };
}

// One quote against verses v1..v2 of a chapter: {state: 'ok' | 'differs' |
// 'none', ...}, or null when the quote holds no words to compare. A loose
// pairing (weak) is only said to differ when the quote shares at least half
// its words with the verses: else it is not an attempt at them (a nickname).
function checkQuote(b, c, v1, v2, quote, weak) {
  const ch = chapterOf(b, c);
  const last = Math.max(v1, v2 || v1);
  if (!ch || v1 < 1 || last > ch.length) return { state: 'none' };
  if (quote == null) return null;
  // verse numbers written into a quote of several verses ("16 For God … 17 For God sent")
  const q = wordsOf(String(quote)).filter((w) => !(/^\d+$/.test(w.w) && +w.w >= v1 && +w.w <= last));
  // a single word is a term being discussed, not a quotation
  if (q.length < 2 || q.length > MAX_QUOTE_WORDS) return null;
  const verses = [];
  const vs = [];
  for (let v = v1; v <= last; v++) {
    const t = plain(ch[v - 1]);
    verses.push({ v, t });
    for (const w of wordsOf(t, v)) vs.push(w);
  }
  const a = align(q, vs);
  if (a.edits === 0) return { state: 'ok' };
  if (weak && a.steps.filter((st) => st.t === 'same').length * 2 < q.length) return null;
  return { state: 'differs', b, c, v1, v2: last, verses, vs, q, steps: a.steps, far: a.edits * 2 > q.length };
}

// ---- finding quotes ---------------------------------------------------------

// A block's text with line breaks for <br> (and "> " for the lines of a real
// block quote), and where each verse link sits in it. Code is left out.
function blockText(block) {
  let text = '';
  const links = [];
  const quoteLines = block.tagName === 'BLOCKQUOTE';
  if (quoteLines) text = '> ';
  const walk = (node) => {
    for (let n = node.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === 3) { text += n.nodeValue; continue; }
      if (n.nodeType !== 1) continue;
      const tag = n.tagName;
      if (tag === 'BR') { text += quoteLines ? '\n> ' : '\n'; continue; }
      if (tag === 'CODE' || tag === 'PRE' || n.classList.contains('qcheck')) { text += ' '; continue; }
      if (tag === 'P' && quoteLines && text.length > 2) text += '\n> ';
      if (tag === 'A' && n.classList.contains('vref')) {
        const s = text.length;
        text += n.textContent;
        links.push({ s, e: text.length, a: n });
        continue;
      }
      walk(n);
    }
  };
  walk(block);
  return { text, links };
}

// Quoted runs of a block's text: "…" and “…” pairs, and runs of lines that
// begin with ">" (a Markdown block quote) holding no quotation marks.
function quoteSpans(text) {
  const spans = [];
  const re = /\u201c([^\u201c\u201d]*)\u201d|"([^"]*)"/g;
  let m;
  while ((m = re.exec(text))) spans.push({ s: m.index + 1, e: m.index + m[0].length - 1, mark: true });
  const lines = text.split('\n');
  let pos = 0, run = null;
  const close = () => {
    if (run && !spans.some((sp) => sp.s < run.e && sp.e > run.s)) spans.push(run);
    run = null;
  };
  for (const line of lines) {
    const g = /^\s*>\s?/.exec(line);
    if (g) {
      if (!run) run = { s: pos + g[0].length, e: pos + line.length, lines: true };
      else run.e = pos + line.length;
    } else close();
    pos += line.length + 1;
  }
  close();
  return spans.sort((x, y) => x.s - y.s);
}

// The words of a span, without the "> " that open block-quote lines.
const spanText = (text, s, e) => text.slice(s, e).replace(/\n\s*>\s?/g, ' ');
const TRIM_END = /[\s>(\u2014\u2013,:;-]+$/;
const TRIM_START = /^[\s>):\u2014\u2013,;.-]+/;

// Pairs quotes with verse links: a link inside the quote ("… — Psalm 23:1"
// on a block quote's last line), then a link right after the quote ("…"
// (John 3:16)), then the nearest link shortly before it (John 3:16 says, "…").
function pairQuotes(text, links) {
  const spans = quoteSpans(text);
  const pairs = new Map();
  const free = spans.slice();
  const take = (sp, link, quote, weak) => {
    if (!pairs.has(link)) pairs.set(link, { quote, weak: !!weak });
    free.splice(free.indexOf(sp), 1);
  };
  for (const sp of spans) {
    const inside = links.find((l) => l.s >= sp.s && l.e <= sp.e);
    if (!inside) continue;
    let quote = spanText(text, sp.s, inside.s).replace(TRIM_END, '');
    if (wordsOf(quote).length < 2) {
      const next = links.find((l) => l.s >= inside.e && l.e <= sp.e);
      quote = spanText(text, inside.e, next ? next.s : sp.e).replace(TRIM_START, '');
    }
    take(sp, inside, quote);
  }
  for (const sp of free.slice()) {
    const link = links.find((l) => l.s >= sp.e);
    if (!link || pairs.has(link)) continue;
    const gap = text.slice(sp.e, link.s);
    if (gap.length <= 12 && /^["\u201d\s>(\[\u2014\u2013,.;:*_-]*$/.test(gap)) take(sp, link, spanText(text, sp.s, sp.e));
  }
  for (const sp of free.slice()) {
    let link = null;
    for (const l of links) if (l.e <= sp.s) link = l;
    if (!link || pairs.has(link)) continue;
    const gap = text.slice(link.e, sp.s);
    if (gap.length <= 80 && !/[.!?]\s|["\u201c\u201d]/.test(gap.slice(0, -1))) take(sp, link, spanText(text, sp.s, sp.e), true);
  }
  return pairs;
}

// Every verse link of an answer with its quote (or null): [{a, b, c, v1, v2, quote, weak}].
function findQuotes(root) {
  const out = [];
  for (const block of root.querySelectorAll(BLOCKS)) {
    const outer = block.parentElement && block.parentElement.closest('blockquote');
    if (outer && root.contains(outer)) continue;
    if (block.tagName !== 'BLOCKQUOTE' && block.querySelector(BLOCKS)) continue;
    const { text, links } = blockText(block);
    if (!links.length) continue;
    const pairs = pairQuotes(text, links);
    for (const l of links) {
      const d = l.a.dataset;
      if (!+d.v1) continue;
      const p = pairs.get(l);
      out.push({ a: l.a, b: +d.b, c: +d.c, v1: +d.v1, v2: +d.v2, quote: p ? p.quote : null, weak: !!(p && p.weak) });
    }
  }
  return out;
}

// ---- marks ----------------------------------------------------------------

const checked = new Map();
function checkCached(r) {
  const key = r.b + '.' + r.c + '.' + r.v1 + '.' + r.v2 + (r.weak ? '~' : '') + '\n' + (r.quote == null ? '' : r.quote);
  if (checked.has(key)) return checked.get(key);
  const res = checkQuote(r.b, r.c, r.v1, r.v2, r.quote, r.weak);
  if (checked.size > 500) checked.clear();
  checked.set(key, res);
  return res;
}

export { Q_DIFF, Q_NONE, Q_OK, checkCached, checkQuote, findQuotes };
