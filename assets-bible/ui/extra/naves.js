  // The topical index (naves.json.gz): about 5,300 topics, people and places, each line of
  // a topic with its verses. Fetched the first time a question or the reader needs it.
  // Grounding weighs up the verses of the lines that share the question's words; the
  // reader lists the topics of a selected verse. Uses text.js, words.js (once, fetchGz)
  // and rank.js (stem).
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

  // Before a question is grounded: the word study's data when it asks about words. The
  // topics are loaded when the page is idle after the text; a question never waits for
  // them (until they are in, grounding goes on without them), but starts them if need be,
  // and likewise the WEB's words (rank.js), which only a question starts.
  function groundPrepare(query) {
    if (!NV && useKjv.checked && B) loadNaves().catch(() => { /* tried again next time */ });
    if (useKjv.checked && B) groundWeb().catch(() => { /* likewise */ });
    return prepare(query);
  }

  // ---- the reader: "Topics" for the selected verse --------------------------

  // The position of a verse in flat (which is in Bible order), or -1.
  function verseAt(b, c, v) {
    let lo = 0, hi = flat ? flat.length - 1 : -1;
    while (lo <= hi) {
      const mid = (lo + hi) >> 1, e = flat[mid];
      const d = e.b - b || e.c - c || e.v - v;
      if (!d) return mid;
      if (d < 0) lo = mid + 1; else hi = mid - 1;
    }
    return -1;
  }

  // "John 3:16-18" for a range of positions (to the chapter's end when it runs on).
  function rangeLabel(a, z) {
    const s = flat[a], e = flat[z];
    if (s.b === e.b && s.c === e.c) return NAMES[s.b] + ' ' + s.c + ':' + s.v + (z > a ? '-' + e.v : '');
    return NAMES[s.b] + ' ' + s.c + ':' + s.v + '-' + (s.b === e.b ? '' : NAMES[e.b] + ' ') + e.c + ':' + e.v;
  }

  const topicsBtn = selectionButton('bTopics', 'Topics',
    'Topics of the Bible that list the selected verse');

  topicsBtn.addEventListener('click', async () => {
    if (!sel.size || !selCtx) return;
    const v = Math.min(...sel);
    const at = { kind: 'topics', b: selCtx.b, c: selCtx.c, v };
    try { await loadNaves(); } catch (err) { showFailure(err); return; }
    go(at);
  });

  body.addEventListener('click', (e) => {
    const a = e.target.closest('a[data-topic]');
    if (!a) return;
    e.preventDefault();
    go({ kind: 'topic', t: +a.dataset.topic });
  });

  // A line's words without its references: the book's numbering ("13. Samson") and a
  // "see" that led to the references left out here would read as broken text.
  const gist = (text) => text.replace(/^\d+\.\s+/, '').replace(/[,;:]?\s+see$/i, '');

  function drawTopics() {
    const { b, c, v } = view;
    const label = NAMES[b] + ' ' + c + ':' + v;
    $('bTitle').textContent = 'Topics for ' + label;
    const list = NV ? topicsOf(verseAt(b, c, v)) : [];
    let html = '<p class="bcount"><b>' + list.length.toLocaleString() + '</b> ' + (list.length === 1 ? 'topic lists ' : 'topics list ') + esc(label) + '</p>';
    if (list.length) {
      html += '<div class="btopics">' + list.map((t) =>
        '<a href="#" class="btopic" data-topic="' + t.topic + '"><b>' + esc(t.name) + '</b> ' +
        t.lines.map((id) => esc(gist(NV.lines[id].text))).filter(Boolean).join('; ') + '</a>').join('') + '</div>';
    } else {
      html += '<p class="bnote">No topic lists this verse.</p>';
    }
    body.innerHTML = html;
    body.scrollTop = 0;
  }

  function drawTopic() {
    const id = view.t;
    if (!NV || !NV.names[id]) { drawBooks(); return; }
    $('bTitle').textContent = topicName(NV.names[id]);
    let html = '<div class="btopic-lines">';
    for (const line of NV.lines) {
      if (line.topic !== id) continue;
      const refs = [];
      for (let i = 0; i + 1 < line.ranges.length; i += 2) {
        const e = flat[line.ranges[i]], z = flat[line.ranges[i + 1]];
        if (!e || !z) continue;
        // a range within one chapter is marked whole; a longer one opens at its start
        const v2 = z.b === e.b && z.c === e.c ? z.v : e.v;
        refs.push('<a href="#" class="bres-ref" data-go="chapter" data-b="' + e.b + '" data-c="' + e.c + '" data-v="' + e.v + '" data-v2="' + v2 + '">' +
          esc(rangeLabel(line.ranges[i], line.ranges[i + 1])) + '</a>');
      }
      // a line that only points elsewhere ("See CARE") opens that topic
      const see = /^See ([A-Z][A-Z ,'-]*)$/.exec(line.text);
      const to = see ? NV.names.indexOf(see[1].replace(/,.*$/, '').trim()) : -1;
      const text = to >= 0 ? 'See <a href="#" data-topic="' + to + '">' + esc(topicName(NV.names[to])) + '</a>' : esc(line.text);
      html += '<p class="btopic-line">' + text + (refs.length ? ' ' + refs.join(', ') : '') + '</p>';
    }
    body.innerHTML = html + '</div>';
    body.scrollTop = 0;
  }
