// Passage finding: files cut into chunks with their places, a BM25 index per chat, and the
// choice of what goes into the prompt within a character budget.
import { docCache, idxCache } from './chats.js';

const STOP = new Set(('a an and are as at be but by for from has have he her his how i if in into is it its me my of on or our'
  + ' she so than that the their them then there these they this to was we were what when where which who why will with you'
  + ' your do does did can could would should about not no yes just also any all').split(' '));
const CHUNK = 1100, LONG_PARA = 1400, CUT_AT = 1200, CUT_MIN = 400;
const BM_K1 = 1.4, BM_B = 0.75;
const WORD_RE = /[\p{L}\p{N}]+/gu;
const PARA_RE = /\n(?=[^\S\n]*\n)|\n(?=\[(?:Page|Slide|Sheet) )/;
const MARK_RE = /\[(Page|Slide|Sheet) ([^\]\n]*)\]/;
const PLACE = { Page: 'p. ', Slide: 'slide ', Sheet: 'sheet ' };
const BROAD_RE = /(?<![\p{L}\p{N}])(?:summar|overview|tl;dr|tldr|outline|main points|key points|key takeaways|what is this about|what is it about|gist|recap)/iu;

function stem(w) {
  if (w.length <= 4) return w;
  if (w.endsWith('edly')) return w.slice(0, -4);
  if (w.endsWith('ing')) return w.slice(0, -3);
  if (w.endsWith('ies')) return w.slice(0, -3) + 'y';
  if (w.endsWith('ed') || w.endsWith('es')) return w.slice(0, -2);
  if (w.endsWith('s')) return w.slice(0, -1);
  return w;
}

function toks(text) {
  const words = String(text == null ? '' : text).toLowerCase().match(WORD_RE) || [];
  const out = [];
  for (const w of words) {
    // One character, even one outside the basic plane (two code units).
    if (w.length < 2 || (w.length === 2 && w.codePointAt(0) > 0xffff)) continue;
    if (STOP.has(w)) continue;
    out.push(stem(w));
  }
  return out;
}

function chunkDoc(file) {
  const out = [];
  let buf = '', place = '', start = '';
  const emit = () => {
    const t = buf.trim();
    if (t) out.push({ doc: file, i: out.length, text: t, where: start });
    buf = '';
    start = place;
  };
  for (let p of String(file.text || '').split(PARA_RE)) {
    const m = MARK_RE.exec(p);
    if (m) {
      place = PLACE[m[1]] + m[2];
      if (!buf.trim()) start = place;
    }
    while (p.length > LONG_PARA) {
      const dot = p.lastIndexOf('. ', CUT_AT);
      const cut = dot > CUT_MIN ? dot + 2 : CUT_AT;
      if (buf) emit();
      buf = p.slice(0, cut);
      emit();
      p = p.slice(cut);
    }
    if (buf.length + p.length > CHUNK) emit();
    buf = buf ? buf + '\n' + p : p;
  }
  emit();
  return out;
}

// The open chat's files in memory, in attachment order.
function chatDocs(chat) {
  return (chat && chat.docIds || []).map(id => docCache.get(id)).filter(Boolean);
}

function getIndex(chat) {
  const docs = chatDocs(chat);
  const sig = docs.map(d => d.id).join(',');
  const old = idxCache.get(chat.id);
  if (old && old.sig === sig) return old;
  const chunks = [];
  const df = new Map();
  let total = 0;
  for (const d of docs) {
    for (const c of chunkDoc(d)) {
      const t = toks(c.text);
      const tf = new Map();
      for (const w of t) tf.set(w, (tf.get(w) || 0) + 1);
      for (const w of tf.keys()) df.set(w, (df.get(w) || 0) + 1);
      c.len = t.length;
      c.tf = tf;
      total += t.length;
      chunks.push(c);
    }
  }
  const idx = { sig, docs, chunks, df, avg: total / (chunks.length || 1) };
  idxCache.set(chat.id, idx);
  return idx;
}

// The passages a question was sent with, from their places ([file id, chunk number], -1
// for a whole file), as pickContext gave them. Files no longer attached give nothing.
function partsAt(chat, places) {
  const have = new Set(chat.docIds || []);
  const out = [];
  let idx = null;
  for (const [id, i] of places) {
    const d = have.has(id) ? docCache.get(id) : null;
    if (!d) continue;
    if (i < 0) { out.push({ id, i, name: d.name, where: '', text: String(d.text || '') }); continue; }
    idx = idx || getIndex(chat);
    const c = idx.chunks.find(x => x.doc === d && x.i === i);
    if (c) out.push({ id, i, name: d.name, where: c.where, text: c.text });
  }
  return out;
}

function placeLabel(name, places) {
  if (!places.length) return name;
  return name + ' (' + places.slice(0, 6).join(', ') + (places.length > 6 ? ', …' : '') + ')';
}

// Each chunk's BM25 score for the distinct tokens of query, with the file-name bonus.
function bm25(idx, query) {
  const chunks = idx.chunks, N = chunks.length;
  const q = [...new Set(toks(query))];
  const named = new Map(idx.docs.map(d => [d, q.some(w => String(d.name || '').toLowerCase().includes(w))]));
  const score = new Float64Array(N);
  for (let k = 0; k < N; k++) {
    const c = chunks[k];
    const norm = BM_K1 * (1 - BM_B + BM_B * c.len / idx.avg);
    let s = 0;
    for (const w of q) {
      const f = c.tf.get(w);
      if (!f) continue;
      const n = idx.df.get(w);
      s += Math.log(1 + (N - n + 0.5) / (n + 0.5)) * f * (BM_K1 + 1) / (f + norm);
    }
    if (named.get(c.doc)) s += 0.5;
    score[k] = s;
  }
  return score;
}

function pickContext(chat, query, budget, latest) {
  const docs = chatDocs(chat);
  if (!docs.length) return undefined;
  if (docs.reduce((n, d) => n + String(d.text || '').length, 0) <= budget) {
    return { full: true, broad: false, parts: docs.map(d => ({ id: d.id, i: -1, name: d.name, where: '', text: String(d.text || '') })), used: docs.map(d => d.name) };
  }
  const idx = getIndex(chat);
  const chunks = idx.chunks, N = chunks.length;
  const score = bm25(idx, query);
  let best = 0;
  for (let k = 0; k < N; k++) if (score[k] > best) best = score[k];
  const broad = BROAD_RE.test(latest || query) || best < 1.5;
  const taken = new Uint8Array(N);
  if (broad) {
    const byDoc = new Map(idx.docs.map(d => [d, []]));
    chunks.forEach((c, k) => byDoc.get(c.doc).push(k));
    const order = idx.docs.slice().sort((a, b) => String(a.text || '').length - String(b.text || '').length);
    let room = budget;
    order.forEach((d, k) => {
      const list = byDoc.get(d);
      if (!list.length) return;
      const share = Math.floor(room / (order.length - k));
      const sum = list.reduce((n, x) => n + chunks[x].text.length, 0);
      if (sum <= share) {
        for (const x of list) taken[x] = 1;
        room -= sum;
        return;
      }
      const want = Math.min(list.length, Math.max(1, Math.floor(share / (sum / list.length))));
      const step = list.length / want;
      let used = 0;
      for (let i = 0; Math.floor(i * step) < list.length; i++) {
        const x = list[Math.floor(i * step)];
        const len = chunks[x].text.length;
        if (i > 0 && used + len > share) break;
        taken[x] = 1;
        used += len;
      }
      room -= used;
    });
  } else {
    // Only chunks above the floor can be taken: sort just those.
    const order = [];
    for (let k = 0; k < N; k++) if (score[k] > 0 && score[k] >= 0.35 * best) order.push(k);
    order.sort((a, b) => score[b] - score[a] || a - b);
    let room = budget;
    for (const k of order) {
      const s = score[k];
      if (s <= 0 || s < 0.35 * best || room <= 0) break;
      if (taken[k]) continue;
      const len = chunks[k].text.length;
      if (len > room) continue;
      taken[k] = 1;
      room -= len;
      const nx = chunks[k + 1];
      if (nx && nx.doc === chunks[k].doc && !taken[k + 1] && nx.text.length < room / 2 && s > 0.6 * best) {
        taken[k + 1] = 1;
        room -= nx.text.length;
      }
    }
  }
  const parts = [];
  const places = new Map();
  for (let k = 0; k < N; k++) {
    if (!taken[k]) continue;
    const c = chunks[k];
    parts.push({ id: c.doc.id, i: c.i, name: c.doc.name, where: c.where, text: c.text });
    if (!places.has(c.doc)) places.set(c.doc, []);
    const list = places.get(c.doc);
    if (c.where && !list.includes(c.where)) list.push(c.where);
  }
  const used = idx.docs.filter(d => places.has(d)).map(d => placeLabel(d.name, places.get(d)));
  return { full: false, broad, parts, used };
}

export { bm25, chunkDoc, getIndex, partsAt, pickContext, toks };
