// The topical index (naves.json.gz): about 5,300 topics, people and places, each line of a
// topic with its verses. Fetched the first time a question or the reader needs it.
// Grounding weighs up the verses of the lines that share the question's words (rank.js);
// the reader shows a verse's topics (topicsview.js).
import { fetchGz, fold, once } from './text.js';
import { STOP } from './terms.js';
import { stem } from './search.js';

const NAVES_FILE = 'naves.json.gz';

let NV = null;          // { names: [name], lines: [{ topic, text, ranges }], byStem: Map(stem -> [line]) }
let navesLoading = null;

function loadNaves() {
  if (NV) return Promise.resolve(NV);
  return once(() => navesLoading, (p) => { navesLoading = p; }, async () => {
    const data = await fetchGz(NAVES_FILE, 'topics');
    if (!Array.isArray(data.e)) throw new Error('The topics data is damaged.');
    NV = await indexNaves(data.e);
    return NV;
  });
}

// A topic's name as the reader shows it: "JESUS, THE CHRIST" -> "Jesus, the Christ".
const topicName = (s) => String(s).toLowerCase().replace(/(^|[\s(-])([a-z])/g, (m, a, b) => a + b.toUpperCase())
  .replace(/\b(Of|The|And|In|To|A|For|On)\b/g, (w) => w.toLowerCase()).replace(/^([a-z])/, (m) => m.toUpperCase());

// Each line is found by the stems of its words and of its topic's name; a word of the
// name counts twice, since "Samson" names what every line of SAMSON is about.
async function indexNaves(entries) {
  const names = [];
  const lines = [];
  const byStem = new Map();
  const put = (s, id) => {
    const l = byStem.get(s);
    if (!l) byStem.set(s, [id]);
    else if (l[l.length - 1] !== id) l.push(id);
  };
  const WORD = /[a-z]+/g;
  let slice = performance.now();
  for (const e of entries) {
    if (performance.now() - slice > 8) { await new Promise((r) => setTimeout(r, 0)); slice = performance.now(); }
    if (!Array.isArray(e) || typeof e[0] !== 'string') continue;
    const topic = names.length;
    names.push(e[0]);
    const nameStems = (fold(e[0].toLowerCase()).match(WORD) || []).filter((w) => w.length > 2 && !STOP.has(w)).map(stem);
    for (let k = 1; k < e.length; k++) {
      const [text, ranges] = e[k];
      if (typeof text !== 'string' || !Array.isArray(ranges)) continue;
      const id = lines.length;
      lines.push({ topic, text, ranges, name: nameStems });
      for (const s of nameStems) put(s, id);
      for (const w of fold(text.toLowerCase()).match(WORD) || []) if (w.length > 2 && !STOP.has(w)) put(stem(w), id);
    }
  }
  return { names, lines, byStem };
}

// Verse positions of a line, counting at most `max` verses per range (a whole chapter
// says little about any one verse of it); of a longer range, the verses `pick(a, z)`
// chooses, if given, apart in out.picked.
function lineVerses(line, max, pick) {
  const out = [];
  out.picked = [];
  for (let i = 0; i + 1 < line.ranges.length; i += 2) {
    const a = line.ranges[i], z = line.ranges[i + 1];
    if (z - a + 1 > max) {
      if (pick) out.picked.push(...pick(a, z));
      continue;
    }
    for (let p = a; p <= z; p++) out.push(p);
  }
  return out;
}

// The lines that best share the question's terms (from rank.js's questionTerms), each
// with its score: a term's weight is its rarity among the lines, doubled when it is in
// the topic's name. A line needs two terms, or one in its name.
const COMMON_LINES = 1500; // a word on more lines than this tells the lines apart too little

function topicLines(qt, max) {
  if (!NV || !qt.length) return [];
  const total = NV.lines.length;
  if (!NV.score || NV.score.length !== total) { NV.score = new Float32Array(total); NV.terms = new Uint8Array(total); NV.named = new Uint8Array(total); NV.stamp = new Uint32Array(total); NV.round = 0; }
  const { score, terms, named, stamp } = NV;
  const touched = [];
  for (const term of qt) {
    const round = ++NV.round;
    const lists = term.stems.map((s) => NV.byStem.get(s) || []);
    let df = 0;
    for (const l of lists) for (const id of l) if (stamp[id] !== round) { stamp[id] = round; df++; }
    if (!df || df > COMMON_LINES) continue;
    const idf = Math.log(1 + total / df);
    const done = ++NV.round;
    for (const l of lists) {
      for (const id of l) {
        if (stamp[id] === done) continue;
        stamp[id] = done;
        if (!terms[id]) touched.push(id);
        const inName = term.stems.some((s) => NV.lines[id].name.includes(s));
        score[id] += idf * (inName ? 2 : 1);
        terms[id]++;
        if (inName) named[id] = 1;
      }
    }
  }
  const out = [];
  for (const id of touched) {
    if (terms[id] >= 2 || (named[id] && qt.length === 1)) out.push({ line: NV.lines[id], s: score[id], id });
    score[id] = 0; terms[id] = 0; named[id] = 0;
  }
  out.sort((a, b) => b.s - a.s || a.id - b.id);
  return out.slice(0, max);
}

// The topics whose lines hold a verse, in the topics' order: [{ topic, name, lines }].
function topicsOf(pos) {
  if (!NV) return [];
  const out = [];
  let cur = null;
  NV.lines.forEach((line, id) => {
    for (let i = 0; i + 1 < line.ranges.length; i += 2) {
      if (pos < line.ranges[i] || pos > line.ranges[i + 1]) continue;
      if (!cur || cur.topic !== line.topic) { cur = { topic: line.topic, name: topicName(NV.names[line.topic]), lines: [] }; out.push(cur); }
      cur.lines.push(id);
      break;
    }
  });
  return out;
}

export { NV, lineVerses, loadNaves, topicLines, topicName, topicsOf };
