// Ranking verses for a question: BM25 over the word index, with King James word forms
// (loveth, lovest, loved), possessives ("David's" is David), a bridge from modern words to
// the King James ones, and windows of neighbouring verses where the question's rare words
// meet.
import { FULL, flat, fold, loadBible, norm, refMatches } from './text.js';
import { TOKEN, buildIndex, postings, words } from './index.js';
import { STOP } from './terms.js';
import { RANK, stem } from './search.js';
import { loadWeb, webText } from './web.js';
import { NV, lineVerses, topicLines, topicName } from './naves.js';

// Words of asking that carry nothing in a question, beyond the word search's STOP.
const ASK = new Set(('whose wasn weren didn doesn isn aren couldn wouldn shouldn can cannot okay ever also much many long ' +
  'happened happen happens name named called get got make made thing things kind sort someone something people person ' +
  'really want need know read tell told just like first one two way day according anything').split(' '));

// Modern words the King James says otherwise. The left side is a question's word
// (stemmed like everything else), the right the words that also count for it.
const BRIDGE_LIST = [
  'dad father', 'mom mother', 'mum mother', 'kid child children', 'kids children', 'baby child babe', 'babies children babes',
  'boy lad child', 'girl damsel maid', 'donkey ass', 'pig swine', 'pigs swine', 'snake serpent', 'snakes serpents',
  'rooster cock', 'boat ship ark', 'jail prison', 'desert wilderness', 'killed slew smote slain', 'kill slay smite',
  'murder kill slew', 'ghost spirit', 'engaged espoused', 'pregnant conceived child', 'tricked beguiled subtil deceived',
  'fool deceive', 'fooled deceived', 'starving hunger famine hungred', 'hungry hungred hunger', 'bleeding blood issue',
  'lied lie', 'lying lie lies', 'lie false', 'gossip talebearer whisperer tales', 'lazy sluggard slothful idle',
  'jealous envy envious jealousy', 'taxes tribute custom', 'tax tribute', 'tattoos marks print cuttings', 'tattoo marks print',
  'animals beast cattle', 'animal beast', 'cheating false balance', 'cheat defraud balance', 'customers balance weights',
  'gray hoary', 'grey hoary gray', 'tomb sepulchre', 'grave sepulchre', 'buried sepulchre', 'job labour work',
  'trade craft occupation', 'food meat bread', 'rooms mansions', 'room mansions', 'thrown cast', 'throw cast', 'threw cast',
  'tie bind bound', 'tied bound', 'spoke spake', 'speak spake', 'spoken spake', 'talk speak spake', 'talked spake',
  'birds fowls ravens', 'bird fowl', 'stomach belly', 'beaten wounded', 'robbers thieves', 'robber thief',
  'thank thanks glorified', 'scared fear afraid', 'afraid fear', 'fly mount wings', 'gentle soft', 'angry wrath anger',
  'pole pole', 'doorposts door posts', 'idol calf molten graven', 'mountain mount', 'sky heaven firmament',
  'teacher rabbi master', 'orphans fatherless', 'parents father mother', 'revenge avenge vengeance', 'hurt evil',
  'generous liberal', 'alcohol wine strong drink', 'drunk drunken wine', 'money silver', 'paid silver pieces',
  'sell sold', 'worth price', 'worry careful thought', 'worried careful thought', 'anxious careful', 'stuck caught',
  'stop confound', 'talk speak', 'cousin uncle', 'hanged hanged gallows', 'bald head', 'fun mocked', 'fever fever',
  'shade shadow', 'plant gourd', 'ghost spirit', 'wedding marriage', 'bury buried', 'taste taste', 'rain rain',
  'giant philistine', 'tall height cubits', 'hair razor head locks', 'strength strength', 'secret heart',
  'jealousy envy', 'strangers stranger entertain', 'forgive forgive', 'enemies enemies', 'hate hate',
  'sleep sleep', 'lonely forsake leave', 'content content', 'borrow borrower lend', 'land rested',
  'ocean sea', 'lake sea', 'sheep sheep', 'asked besought', 'ask besought', 'church church', 'sick sick',
  'dead dead', 'die dead', 'died dead', 'rose risen', 'rise risen', 'wise wise', 'marry wife', 'married wife',
  'rich riches', 'wealth riches', 'poor poor', 'kind kindness', 'dream dreamed', 'prophetess prophetess',
  'christians christians', 'stoned stoned', 'blind blind', 'crowd multitude press', 'bathing washing',
  'servant servant', 'slave servant bondman', 'runaway departed', 'gates gates', 'throne throne',
  'horse horse', 'color colour', 'colour colour', 'honor honour', 'neighbor neighbour', 'savior saviour',
  'built build builded', 'doctor physician', 'doctors physicians',
];
const BRIDGE = new Map();
BRIDGE_LIST.forEach((row) => { const [w, ...rest] = row.split(' '); BRIDGE.set(w, (BRIDGE.get(w) || []).concat(rest)); });

const bookRange = [];
function bookVerses(b) {
  if (!bookRange[b] || bookRange[b].list !== flat) {
    const out = [];
    for (let i = 0; i < flat.length; i++) if (flat[i].b === b) out.push(i);
    bookRange[b] = { list: flat, out };
  }
  return bookRange[b].out;
}

// Whether a word of the question names a book, and which: a name that is only a book's
// (the psalms, Micah, Genesis) always does; one that is also a people's, a person's or a
// common word (the Romans, the Hebrews, John, Acts, Numbers) only when asked as a book:
// "the book of Judges", "the epistle to the Romans", "the first epistle of John",
// "John's gospel".
const ALWAYS_BOOK = new Set(('genesis exodus leviticus deuteronomy ruth ezra nehemiah esther job psalms proverbs ecclesiastes ' +
  'isaiah jeremiah lamentations ezekiel daniel hosea joel amos obadiah jonah micah nahum habakkuk zephaniah haggai ' +
  'zechariah malachi revelation').split(' ').map((n) => FULL.indexOf(n)));
const AS_BOOK_BEFORE = /\b(?:book|books|gospel|epistle|epistles|letter|letters)\s+(?:of|to|according\s+to)\s+(?:the\s+)?(?:(first|second|third|1st|2nd|3rd|[123])\s+)?$/i;
const AS_BOOK_AFTER = /^(?:['\u2019]s)?\s+(?:gospel|epistle|letter|book)\b/i;
const ORDINAL_BEFORE = /\b(first|second|third|1st|2nd|3rd|[123])\s+(?:(?:epistle|letter|book)\s+(?:of|to)\s+(?:the\s+)?)?$/i;

function bookNamed(q, from, to, word) {
  const b = FULL.indexOf(norm(word === 'psalm' ? 'psalms' : word));
  const before = q.slice(Math.max(0, from - 60), from);
  const m = ORDINAL_BEFORE.exec(before) || AS_BOOK_BEFORE.exec(before);
  if (m && m[1]) {
    const n = FULL.indexOf(norm(m[1] + ' ' + word));
    if (n >= 0) return n;
  }
  if (b >= 0 && (m || AS_BOOK_AFTER.test(q.slice(to, to + 12)))) return b;
  return ALWAYS_BOOK.has(b) ? b : -1;
}

const pool = [];
let seenPool = null;
let stemTokens = null; // stem -> tokens of the index with that stem
let verseNorm = null;  // BM25's length factor per verse
let rankFor = null;    // the postings these were made for

function rankTables() {
  if (!postings) buildIndex();
  if (rankFor === postings) return;
  stemTokens = new Map();
  for (const w of words) {
    const s = stem(w);
    const list = stemTokens.get(s);
    if (list) list.push(w); else stemTokens.set(s, [w]);
  }
  let total = 0;
  for (const e of flat) total += e.text.length;
  const avg = total / flat.length;
  verseNorm = new Float32Array(flat.length);
  for (let i = 0; i < flat.length; i++) verseNorm[i] = 0.25 + 0.75 * flat[i].text.length / avg;
  rankFor = postings;
}

// The question's search terms: each a word of the question (names weighed up) with the
// tokens of the text that count for it.
function questionTerms(query) {
  if (!flat) return [];
  rankTables();
  let q = String(query);
  for (const m of refMatches(q).reverse()) q = q.slice(0, m.index) + ' ' + q.slice(m.index + m.text.length);
  // the Old and New Testaments name no verse (a "testament" would bring Hebrews 9)
  q = q.replace(/\b(?:old|new)\s+testaments?\b/gi, ' ');
  // names as the text spells them: Cæsar is Caesar, and "Beer Sheba" the one name Beer-sheba
  q = q.replace(/\u00e6/g, 'ae').replace(/\u00c6/g, 'Ae')
    .replace(/\b([A-Z][a-z]+) ([A-Z][a-z]+)\b/g, (m, a, b) => (postings.has((a + b).toLowerCase()) ? a + b.toLowerCase() : m));
  const out = [];
  const seen = new Set();
  const re = /[A-Za-z][A-Za-z'\u2019-]*/g;
  let m;
  while ((m = re.exec(q))) {
    const raw = m[0].replace(/['\u2019-]+$/, '');
    const w = raw.toLowerCase().replace(/\u2019/g, "'");
    // a capital at a sentence's start says nothing
    const start = !/\S/.test(q.slice(0, m.index)) || /[.?!]\s*$/.test(q.slice(0, m.index));
    const name = !start && /^[A-Z][a-z]/.test(raw);
    const base = w.replace(/'s?$/, '').replace(/-/g, '');
    if (base.length < 3 || STOP.has(w) || STOP.has(base) || ASK.has(base)) continue;
    const s = stem(base);
    if (seen.has(s)) continue;
    seen.add(s);
    const toks = new Set(stemTokens.get(s) || []);
    const stems = [s];
    if (RANK.bridge) {
      for (const k of BRIDGE.get(base) || BRIDGE.get(s) || []) {
        const ks = stem(k);
        if (!stems.includes(ks)) stems.push(ks);
        for (const t of stemTokens.get(ks) || []) toks.add(t);
      }
    }
    // a book's name ("according to Micah", "Isaiah's prophecy") also counts its verses
    const book = RANK.books ? bookNamed(q, m.index, m.index + m[0].length, base) : -1;
    if (toks.size || book >= 0 || (RANK.web && WEB && WEB.stems.has(s))) out.push({ word: base, toks: [...toks], stems, name, book });
  }
  return out;
}

// The World English Bible's words as a second field of each verse: a question in today's
// words ("donkey", "jailer", "pregnant") finds the verse the King James words otherwise.
// Fetched and built (in slices) when the first question is prepared, never waited for:
// until it is in, grounding goes on without it, and a page nobody asks never fetches it. WEB = { post: token -> positions in flat, stems: stem -> tokens, norm }.
let WEB = null;
let webIndexing = null;
const ALONE = 3;       // windows with only one word of several, for each word
const WEB_WEIGHT = 0.7; // a WEB word counts this much of a King James one

function groundWeb() {
  if (WEB) return Promise.resolve(WEB);
  if (!webIndexing) {
    // Indexed on the King James places, so the text must be in first.
    webIndexing = Promise.all([loadBible(), loadWeb()]).then(indexWeb).then((w) => { WEB = w; return w; });
    webIndexing.catch(() => { webIndexing = null; });
  }
  return webIndexing;
}

async function indexWeb() {
  const post = new Map();
  const len = new Float32Array(flat.length);
  let slice = performance.now(), total = 0;
  for (let i = 0; i < flat.length; i++) {
    if (!(i & 255) && performance.now() - slice > 8) { await new Promise((r) => setTimeout(r, 0)); slice = performance.now(); }
    const e = flat[i];
    const t = fold(webText(e.b, e.c, e.v).toLowerCase());
    len[i] = t.length;
    total += t.length;
    for (const w of t.match(TOKEN) || []) {
      const list = post.get(w);
      if (!list) post.set(w, [i]);
      else if (list[list.length - 1] !== i) list.push(i);
    }
  }
  const stems = new Map();
  for (const w of post.keys()) {
    const s = stem(w);
    const l = stems.get(s);
    if (l) l.push(w); else stems.set(s, [w]);
  }
  const avg = total / flat.length || 1;
  const norm = len.map((n) => 0.25 + 0.75 * n / avg);
  return { post, stems, norm, list: flat };
}

const K1 = 1.2;
const NEAR = 0.6;
const TOPIC_LINES = 5;    // topic lines that count
const TOPIC_WEIGHT = 8;   // what the best of them adds to its verses
const WITHIN = 2;         // of a longer range, the verses that best hold the question's words
const TOPIC_RANGE = 12;   // longer ranges of a line are left out  // a neighbour's word counts this much towards a window

// Verse windows that best answer the question, best first: {at, lines} with at the
// centre's position in flat and lines the positions to send (the centre, and a
// neighbour that brings a word the centre lacks).
function rankWindows(query, maxLines) {
  const none = Object.assign([], { topics: [] });
  if (!flat) return none;
  rankTables();
  const qt = questionTerms(query);
  if (!qt.length) return none;
  const N = flat.length;
  // one array per term, reused: fresh ones of the Bible's length each question keep the
  // collector busy
  while (pool.length < qt.length + 1 || pool[0].length !== N) { if (pool.length && pool[0].length !== N) pool.length = 0; pool.push(new Float32Array(N)); }
  if (!seenPool || seenPool.length !== N) seenPool = new Uint8Array(N);
  const contrib = pool.slice(0, qt.length);
  const seen = seenPool;
  const cands = [];
  const web = RANK.web && WEB && WEB.list === flat ? WEB : null;
  // the term's WEB verses: BM25 of the WEB field, weighed down, where it beats the King James
  const webTerm = (term, mark, cands) => {
    // the question's own word: the WEB says "donkey", and the bridge's "ass" would only add noise
    const lists = (web.stems.get(term.stems[0]) || []).map((t) => web.post.get(t));
    if (!lists.length) return;
    const round = new Set();
    for (const l of lists) for (const i of l) round.add(i);
    const df = round.size;
    const idf = WEB_WEIGHT * Math.log(1 + (N - df + 0.5) / (df + 0.5)) * (term.name && RANK.names ? 1.2 : 1);
    for (const i of round) {
      const v = idf * (K1 + 1) / (1 + K1 * web.norm[i]);
      if (v > mark[i]) mark[i] = v;
      if (!seen[i]) { seen[i] = 1; cands.push(i); }
    }
  };
  qt.forEach((term, k) => {
    const lists = term.toks.map((t) => postings.get(t));
    if (term.book >= 0) lists.push(bookVerses(term.book));
    let df = 0;
    const mark = contrib[k];
    for (const l of lists) for (const i of l) if (mark[i] === 0) { mark[i] = 1; df++; }
    const idf = Math.log(1 + (N - df + 0.5) / (df + 0.5)) * (term.name && RANK.names ? 1.2 : 1);
    for (const l of lists) for (const i of l) {
      mark[i] = idf * (K1 + 1) / (1 + K1 * verseNorm[i]);
      if (!seen[i]) { seen[i] = 1; cands.push(i); }
    }
    if (web) webTerm(term, mark, cands);
  });
  // the verses of the topic lines that share the question's words, as one more term
  // (of a long range, the verses that best hold the question's words: "is killed by David"
  // spans 1 Samuel 17, and the verses of the act are the ones that say "slew")
  const pick = (a, z) => {
    if (!RANK.within) return [];
    const best = [];
    for (let i = a; i <= z; i++) {
      let s = 0;
      for (const c of contrib) s += c[i];
      if (s > 0) best.push({ i, s });
    }
    return best.sort((x, y) => y.s - x.s || x.i - y.i).slice(0, WITHIN).map((x) => x.i);
  };
  const tl = RANK.naves ? topicLines(qt, TOPIC_LINES).map((t) => Object.assign(t, { verses: lineVerses(t.line, TOPIC_RANGE, pick) })) : [];
  if (tl.length) {
    const mark = pool[qt.length];
    for (const { verses, s } of tl) {
      const w = TOPIC_WEIGHT * s / tl[0].s;
      for (const i of verses.concat(verses.picked)) {
        if (w > mark[i]) mark[i] = w;
        if (!seen[i]) { seen[i] = 1; cands.push(i); }
      }
    }
    contrib.push(mark);
  }
  const same = (i, j) => RANK.windows && j >= 0 && j < N && flat[j].b === flat[i].b && flat[j].c === flat[i].c;
  const scored = [];
  for (const i of cands) {
    let s = 0, terms = 0, only = -1;
    for (let k = 0; k < contrib.length; k++) {
      let best = contrib[k][i];
      if (same(i, i - 1)) best = Math.max(best, NEAR * contrib[k][i - 1]);
      if (same(i, i + 1)) best = Math.max(best, NEAR * contrib[k][i + 1]);
      s += best;
      if (best > 0) { terms++; only = k; }
    }
    scored.push({ at: i, s, only: terms === 1 ? only : -1 });
  }
  scored.sort((a, b) => b.s - a.s || a.at - b.at);
  const clear = () => { for (const i of cands) { seen[i] = 0; for (const c of contrib) c[i] = 0; } };
  const out = [];
  const taken = new Set();
  if (!scored.length) { clear(); return Object.assign(out, { topics: [] }); }
  let count = 0;
  // windows that hold one word of a question of several: a few for each word, so that
  // one frequent word ("sin", "judge", "Jesus") can't fill the lines
  const alone = contrib.map(() => 0);
  for (const { at, only } of scored) {
    if (count >= maxLines) break;
    if (taken.has(at)) continue;
    if (only >= 0 && contrib.length > 1 && RANK.alone && alone[only]++ >= ALONE) continue;
    const lines = [at];
    for (const j of [at - 1, at + 1]) {
      if (!same(at, j) || taken.has(j)) continue;
      if (contrib.some((c) => c[at] === 0 && NEAR * c[j] > 0)) lines.push(j);
    }
    lines.sort((a, b) => a - b);
    if (count + lines.length > maxLines) continue;
    for (let j = at - 2; j <= at + 2; j++) taken.add(j);
    out.push({ at, lines, alone: only < 0 ? null : only < qt.length ? qt[only].word : 'topics' });
    count += lines.length;
  }
  clear();
  // the topics whose lines brought a verse that is sent
  const sent = new Set(out.flatMap((w) => w.lines));
  out.topics = [];
  for (const t of tl) {
    const name = topicName(NV.names[t.line.topic]);
    if (!out.topics.includes(name) && t.verses.concat(t.verses.picked).some((i) => sent.has(i))) out.topics.push(name);
  }
  return out;
}

export { ASK, groundWeb, questionTerms, rankWindows };
