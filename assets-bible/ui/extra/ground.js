// Grounding: verses for a question (by reference and keyword) as prompt context, and
// reference links in answers.
import { groundOn } from './base.js';
import {
  B, CHAPTERS, NAMES, extractRefs, flat, plain, refLabel, refMatches, verseText,
} from './text.js';
import { candidates, postings } from './index.js';
import { STOP, terms } from './terms.js';
import { prepare, wordContext } from './words.js';
import { wordRe } from './search.js';
import { NV, loadNaves } from './naves.js';
import { groundWeb, rankWindows } from './rank.js';
import {
  CURATED_LINES, MAX_TOPICS, SEARCH_MIN, TOPIC_QUESTION_LINES, curatedTopics, topicVerses,
  topicsCover,
} from './topics.js';

const SYN = {
  worry: ['careful', 'thought for', 'anxious'], anxiety: ['careful', 'anxious', 'troubled'], anxious: ['careful', 'troubled'],
  afraid: ['fear not', 'afraid'], fear: ['fear not', 'afraid'], love: ['love', 'charity'], money: ['money', 'riches', 'mammon'],
  forgive: ['forgive'], forgiveness: ['forgive', 'forgiven'], hope: ['hope'], peace: ['peace'], anger: ['anger', 'wrath'],
  angry: ['angry', 'wrath'], death: ['death', 'die'], heaven: ['heaven'], marriage: ['marry', 'wife', 'husband'],
  patience: ['patience', 'longsuffering'], kindness: ['kindness', 'kind'], joy: ['joy', 'rejoice'],
  strength: ['strength', 'strengthen'], grief: ['sorrow', 'mourn', 'comfort'], sad: ['sorrow', 'comfort'],
  depression: ['sorrow', 'cast down', 'comfort'], pride: ['pride', 'proud'], humility: ['humble', 'lowly'],
  faith: ['faith', 'believe'], prayer: ['pray', 'prayer'],
};

function keywordVerses(query, max) {
  if (!flat) return [];
  let q = String(query);
  for (const m of refMatches(q).reverse()) q = q.slice(0, m.index) + ' ' + q.slice(m.index + m.text.length);
  const t = terms(q);
  const base = t.words.filter((w) => w.length > 2 && !STOP.has(w));
  const phrases = t.phrases.slice();
  const syn = new Set();
  const words = [];
  const addWord = (w) => { if (!words.includes(w)) words.push(w); };
  base.forEach(addWord);
  for (const w of base) {
    for (const s of SYN[w] || []) {
      if (s.includes(' ')) { if (!phrases.includes(s)) phrases.push(s); } else { syn.add(s); addWord(s); }
    }
  }
  if (!words.length && !phrases.length) return [];
  const prefix = words.map((w) => w.length > 4 && !syn.has(w));
  const res = words.map((w, i) => wordRe(w, prefix[i]));
  const df = words.map(() => 0);
  const cands = [];
  const only = candidates(words.map((w, i) => ({ word: w, prefix: prefix[i] })).concat(phrases.map((p) => ({ phrase: p }))), false);
  for (const e of only ? only.map((i) => flat[i]) : flat) {
    let hits = null;
    for (let i = 0; i < res.length; i++) {
      if (res[i].test(e.t)) { df[i]++; (hits || (hits = [])).push(i); }
    }
    let ph = 0;
    for (const p of phrases) if (e.t.includes(p)) ph++;
    if (hits || ph) cands.push({ e, hits, ph });
  }
  const total = flat.length;
  const weight = df.map((d) => (d ? Math.log(total / d) : 0));
  for (const cand of cands) {
    let s = 10 * cand.ph - cand.e.t.length / 4000;
    if (cand.hits) for (const i of cand.hits) s += weight[i];
    cand.score = s;
  }
  cands.sort((a, b) => b.score - a.score);
  return cands.slice(0, max).map((cand) => cand.e);
}

// A question about who did something in the story ("Who was pregnant with John the
// Baptist?", "Who said he wouldn't believe …"): asked in the past, it wants the verses of
// that story, not the pastoral passages its words would bring ("pregnant", "believe").
// ("Who did Jesus say …" asks for a teaching, so "did" is no sign.)
const PAST = new Set(('was were had said saw took made ate ran went came sold bought built threw fell led hid slew ' +
  'told gave wrote brought found sent left kept met paid put sat stood fed fought caught taught drank spoke broke chose ' +
  'drove forgave got grew hung knew lay lost rode rose sang sank slept stole struck swore tore wept won').split(' '));
function tellsWho(query) {
  const m = /^\s*who(?:se)?\s+([a-z]+)/i.exec(String(query));
  if (!m) return false;
  const w = m[1].toLowerCase();
  return PAST.has(w) || (w.length > 4 && w.endsWith('ed'));
}

const INTRO = 'King James Version text from the user\'s built-in Bible. Referenced passages come first, then verses found by a word search of the question (some may not be relevant; use only those that are). ' +
  'Quote only from these exact words when quoting, and always give the reference:';

// A verse's line in the block, or '' for a verse the text doesn't have.
const verseLine = (b, c, v) => { const t = verseText(b, c, v); return t ? NAMES[b] + ' ' + c + ':' + v + ' \u2014 ' + plain(t) : ''; };
const kjvBlock = (lines) => INTRO + '\n<<<KJV>>>\n' + lines.join('\n') + '\n<<<END KJV>>>';

function context(query, allowance) {
  if (!groundOn() || !B || !flat) return undefined;
  let room = Math.max(1500, allowance || 0);
  const lines = [];
  const added = new Set();
  const used = [];
  const runs = [];   // the verses as sent, in order: [b, c, first, last]
  const add = (b, c, v) => {
    const key = b + '.' + c + '.' + v;
    const line = verseLine(b, c, v);
    if (added.has(key) || !line) return true;
    if (line.length > room) return false;
    lines.push(line);
    added.add(key);
    room -= line.length + 1;
    const r = runs[runs.length - 1];
    if (r && r[0] === b && r[1] === c && r[3] === v - 1) r[3] = v; else runs.push([b, c, v, v]);
    return true;
  };
  const addRange = (r) => { for (let v = r.v1; v <= r.v2; v++) if (!add(r.b, r.c, v)) break; };

  const refs = extractRefs(query);
  for (const r of refs.slice(0, 6)) {
    used.push('KJV ' + refLabel(r.chapterOnly ? { b: r.b, c: r.c, v1: 0, v2: 0 } : r));
    addRange(r);
  }
  // The curated topics' passages next (topics.js), then the ranked verses fill the lines.
  const topics = refs.length || tellsWho(query) ? [] : curatedTopics(query);
  for (const t of topics) used.push('KJV topic: ' + t.keys[0]);
  const covered = topics.length && topicsCover(topics, query);
  for (const v of topicVerses(topics, covered ? TOPIC_QUESTION_LINES : CURATED_LINES)) add(v.b, v.c, v.v);
  // Until the word index is built (when the page is idle after the load), the plain
  // word search: building it here would hold a question that comes that early.
  const max = refs.length ? 6 : topics.length ? Math.max(covered ? 0 : SEARCH_MIN, TOPIC_QUESTION_LINES - lines.length) : 14;
  const found = postings ? rankWindows(query, max) : Object.assign(keywordVerses(query, max).map((e) => ({ lines: [e] })), { topics: [] });
  for (const name of found.topics) if (used.length - refs.length < MAX_TOPICS && !topics.some((t) => t.keys[0] === name.toLowerCase())) used.push('KJV topic: ' + name);
  if (found.length) {
    const count = found.reduce((n, w) => n + w.lines.length, 0);
    used.push('KJV search: ' + count + ' verses');
    for (const w of found) for (const i of w.lines) { const e = typeof i === 'number' ? flat[i] : i; add(e.b, e.c, e.v); }
  }
  if (!lines.length) return undefined;
  const words = wordContext(query, [...added].map((k) => { const [b, c, v] = k.split('.'); return { b: +b, c: +c, v: +v }; }), room);
  if (words) used.push(...words.used);
  const keep = words ? { v: runs, w: words.keep } : { v: runs };
  return { text: kjvBlock(lines) + (words ? '\n\n' + words.text : ''), used, keep };
}

// The verse block again from its runs (a question's `keep`), or null when they name a
// verse the text doesn't have (or the text isn't loaded). The runs come from storage.
const MAX_LINES = 200;
function kjvRemake(runs) {
  if (!B || !Array.isArray(runs) || !runs.length) return null;
  const lines = [];
  for (const r of runs) {
    if (!Array.isArray(r) || r.length !== 4 || !r.every(Number.isInteger) || r[2] > r[3] || r[3] - r[2] + lines.length >= MAX_LINES) return null;
    for (let v = r[2]; v <= r[3]; v++) {
      const line = verseLine(r[0], r[1], v);
      if (!line) return null;
      lines.push(line);
    }
  }
  return kjvBlock(lines);
}

// Turns references in an answer into links to the reader. Text in links,
// code and the folded reasoning's summary is left alone.
function decorate(bubble) {
  const walker = document.createTreeWalker(bubble, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      if (!/\d/.test(node.nodeValue)) return NodeFilter.FILTER_REJECT;
      for (let el = node.parentElement; el && el !== bubble; el = el.parentElement) {
        if (/^(A|CODE|PRE|SUMMARY)$/.test(el.tagName)) return NodeFilter.FILTER_REJECT;
      }
      return NodeFilter.FILTER_ACCEPT;
    },
  });
  const nodes = [];
  while (walker.nextNode()) nodes.push(walker.currentNode);
  for (const node of nodes) {
    const text = node.nodeValue;
    const links = refMatches(text).filter((m) => m.c >= 1 && m.c <= CHAPTERS[m.b] && (m.hasVerse ? m.verse >= 1 : m.full));
    if (!links.length) continue;
    const frag = document.createDocumentFragment();
    let pos = 0;
    for (const m of links) {
      if (m.index > pos) frag.appendChild(document.createTextNode(text.slice(pos, m.index)));
      const a = document.createElement('a');
      a.className = 'vref';
      a.href = '#';
      a.textContent = m.text;
      a.dataset.b = m.b;
      a.dataset.c = m.c;
      a.dataset.v1 = m.verse;
      a.dataset.v2 = m.verse ? (m.last || m.verse) : 0;
      a.title = m.verse ? 'Open in the Bible reader' : 'Open ' + NAMES[m.b] + ' ' + m.c;
      frag.appendChild(a);
      pos = m.index + m.text.length;
    }
    if (pos < text.length) frag.appendChild(document.createTextNode(text.slice(pos)));
    node.parentNode.replaceChild(frag, node);
  }
}

// Before a question is grounded: the word study's data when it asks about words. The
// topics are loaded when the page is idle after the text; a question never waits for
// them (until they are in, grounding goes on without them), but starts them if need be,
// and likewise the WEB's words (rank.js), which only a question starts.
function groundPrepare(query) {
  if (!NV && groundOn() && B) loadNaves().catch(() => { /* tried again next time */ });
  if (groundOn() && B) groundWeb().catch(() => { /* likewise */ });
  return prepare(query);
}

// ---- the reader: "Topics" for the selected verse --------------------------

export { context, decorate, groundPrepare, keywordVerses, kjvRemake };
