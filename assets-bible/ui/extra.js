// Bible reader and scripture grounding. Runs after the chat application as the
// edition's own script, and unchanged as the "bible" add-on (then the wrapper
// hands us ADDON and the data lives under ADDON.base).
(function () {
  'use strict';
  const S = window.Sunmere;
  if (!S) return;
  const APP = window.APP || {};
  const BASE = (typeof ADDON !== 'undefined' && ADDON && ADDON.base) ? ADDON.base : 'lib/';
  const esc = S.esc || ((s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'));
  const $ = (id) => document.getElementById(id);
  const PREF = (APP.store || 'sunmere') + '.bible';

  // ---- books and references ------------------------------------------------

  const NAMES = ['Genesis', 'Exodus', 'Leviticus', 'Numbers', 'Deuteronomy', 'Joshua', 'Judges', 'Ruth',
    '1 Samuel', '2 Samuel', '1 Kings', '2 Kings', '1 Chronicles', '2 Chronicles', 'Ezra', 'Nehemiah', 'Esther',
    'Job', 'Psalms', 'Proverbs', 'Ecclesiastes', 'Song of Solomon', 'Isaiah', 'Jeremiah', 'Lamentations',
    'Ezekiel', 'Daniel', 'Hosea', 'Joel', 'Amos', 'Obadiah', 'Jonah', 'Micah', 'Nahum', 'Habakkuk', 'Zephaniah',
    'Haggai', 'Zechariah', 'Malachi', 'Matthew', 'Mark', 'Luke', 'John', 'Acts', 'Romans', '1 Corinthians',
    '2 Corinthians', 'Galatians', 'Ephesians', 'Philippians', 'Colossians', '1 Thessalonians',
    '2 Thessalonians', '1 Timothy', '2 Timothy', 'Titus', 'Philemon', 'Hebrews', 'James', '1 Peter', '2 Peter',
    '1 John', '2 John', '3 John', 'Jude', 'Revelation'];
  const OT_COUNT = 39;
  const CHAPTERS = [50, 40, 27, 36, 34, 24, 21, 4, 31, 24, 22, 25, 29, 36, 10, 13, 10, 42, 150, 31, 12, 8, 66, 52,
    5, 48, 12, 14, 3, 9, 1, 4, 7, 3, 3, 3, 2, 14, 4, 28, 16, 24, 21, 28, 16, 16, 13, 6, 6, 4, 4, 5, 3, 6, 4, 3, 1,
    13, 5, 5, 3, 5, 1, 1, 1, 22];
  // Abbreviations and other names, in normalised form, one group per book.
  const ALIAS_LIST = ['gen gn ge', 'exod ex exo', 'lev lv', 'num nm nu', 'deut dt deu', 'josh jos',
    'judg jdg jg', 'rth ru', '1sam 1sa 1sm', '2sam 2sa 2sm', '1kgs 1ki 1kg', '2kgs 2ki 2kg', '1chr 1ch',
    '2chr 2ch', 'ezr', 'neh ne', 'esth est es', 'jb', 'ps psa psalm pss psm', 'prov pr prv pro',
    'eccl ecc ec qoh', 'song sos sng songofsongs canticles', 'isa is', 'jer je', 'lam la', 'ezek eze ezk',
    'dan da dn', 'hos ho', 'joe jl', 'am amo', 'obad ob oba', 'jon jnh', 'mic mi', 'nah na', 'hab',
    'zeph zep', 'hag hg', 'zech zec', 'mal', 'matt mt mat', 'mk mrk mar', 'lk luk', 'jn jhn joh', 'act ac',
    'rom ro rm', '1cor 1co', '2cor 2co', 'gal ga', 'eph ephes', 'phil php pp', 'col', '1thess 1th 1thes',
    '2thess 2th 2thes', '1tim 1ti', '2tim 2ti', 'tit ti', 'philem phm phlm', 'heb', 'jas jm jam',
    '1pet 1pe 1pt', '2pet 2pe 2pt', '1jn 1jo 1jhn', '2jn 2jo 2jhn', '3jn 3jo 3jhn', 'jud jude',
    'rev re rv revelations apocalypse'];
  const ALIAS = new Map();
  ALIAS_LIST.forEach((group, b) => group.split(' ').forEach((a) => ALIAS.set(a, b)));

  function norm(s) {
    return String(s).toLowerCase()
      .replace(/\b(?:first|1st|i)\s+/, '1')
      .replace(/\b(?:second|2nd|ii)\s+/, '2')
      .replace(/\b(?:third|3rd|iii)\s+/, '3')
      .replace(/[^a-z0-9]/g, '');
  }
  const FULL = NAMES.map(norm);

  function bookIndex(s) {
    const n = norm(s);
    if (n.length < 2) return -1;
    let i = FULL.indexOf(n);
    if (i >= 0) return i;
    if (n === 'psalm') return 18;
    if (ALIAS.has(n)) return ALIAS.get(n);
    if (n.length >= 3) {
      i = FULL.findIndex((f) => f.startsWith(n));
      if (i >= 0) return i;
    }
    return -1;
  }
  const exactBook = (s) => { const n = norm(s); return FULL.includes(n) || ALIAS.has(n) || n === 'psalm'; };

  // A spelled-out prefix must be followed by a space, or "isaiah" would read
  // as "i saiah".
  const TYPED_RE = /^(?:([123])\s*|(iii|ii|i|first|second|third)\s+)?([a-z][a-z.]*(?:\s+of\s+[a-z]+)?)\s*(?:(\d{1,3})(?::(\d{1,3})(?:\s*[-\u2013]\s*(\d{1,3}))?)?)?$/i;

  function parseRef(text) {
    const m = TYPED_RE.exec(String(text).trim());
    if (!m) return null;
    const prefix = m[1] || m[2];
    const b = bookIndex(prefix ? prefix + ' ' + m[3] : m[3]);
    if (b < 0) return null;
    let c = m[4] ? +m[4] : 1;
    let v1 = m[5] ? +m[5] : 0;
    let v2 = m[6] ? +m[6] : v1;
    if (CHAPTERS[b] === 1 && m[4] && !m[5] && c > 1) { v1 = v2 = c; c = 1; }
    if (c < 1 || c > CHAPTERS[b]) return null;
    return { b, c, v1, v2, chapterOnly: !v1, bookOnly: !m[4] };
  }

  function refLabel(r) {
    let s = NAMES[r.b] + ' ' + r.c;
    if (r.v1) {
      s += ':' + r.v1;
      if (r.v2 > r.v1) s += '-' + r.v2;
    }
    return s;
  }

  // ---- the text ------------------------------------------------------------

  let B = null;        // [[name, [[verse, ...], ...]], ...]
  let flat = null;     // [{b, c, v, t}] with t plain and lower case
  let loading = null;  // the one load in progress

  const plain = (t) => String(t).replace(/[[\]]/g, '');
  const show = (t) => esc(t).replace(/\[([^\]]+)\]/g, '<i>$1</i>');
  const verseText = (b, c, v) => (B && B[b] && B[b][1][c - 1] && B[b][1][c - 1][v - 1]) || '';
  const chapterOf = (b, c) => (B && B[b] && B[b][1][c - 1]) || null;

  async function fetchBible() {
    const res = await S.api(BASE + 'kjv.json.gz', {});
    if (!res.ok) throw new Error('The Bible text could not be loaded (' + res.status + ').');
    let bytes = new Uint8Array(await res.arrayBuffer());
    // A server may already have undone the gzip on the way.
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
      const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
      bytes = new Uint8Array(await new Response(stream).arrayBuffer());
    }
    const data = JSON.parse(new TextDecoder('utf-8').decode(bytes));
    const list = [];
    data.b.forEach(([, chapters], b) => chapters.forEach((verses, ci) => verses.forEach((t, vi) => {
      if (t) list.push({ b, c: ci + 1, v: vi + 1, t: plain(t).toLowerCase() });
    })));
    flat = list;
    B = data.b;
    return B;
  }

  function loadBible() {
    if (B) return Promise.resolve(B);
    if (loading) return loading;
    const p = fetchBible();
    loading = p;
    // A failed load is forgotten so the next use tries again.
    p.then(() => { if (loading === p) loading = null; }, () => { if (loading === p) loading = null; });
    return p;
  }

  // ---- search --------------------------------------------------------------

  const reEsc = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

  function terms(q) {
    const phrases = [];
    const rest = String(q).replace(/["\u201c\u201d]([^"\u201c\u201d]*)["\u201c\u201d]/g, (_, p) => {
      p = p.toLowerCase().trim();
      if (p) phrases.push(p);
      return ' ';
    });
    const words = [];
    for (const raw of rest.split(/\s+/)) {
      const w = raw.toLowerCase().replace(/[^a-z']/g, '');
      if (w.length >= 2 || w === 'a' || w === 'i') words.push(w);
    }
    return { phrases, words };
  }

  const wordRe = (w, prefix) => new RegExp('\\b' + reEsc(w) + (prefix ? '' : '\\b'));

  function inScope(b, scope) {
    if (scope === 'ot') return b < OT_COUNT;
    if (scope === 'nt') return b >= OT_COUNT;
    if (scope === 'all' || scope === undefined || scope === null || scope === '') return true;
    return b === +scope;
  }

  function search(q, scope) {
    if (!flat) return [];
    const { phrases, words } = terms(q);
    if (!phrases.length && !words.length) return [];
    const res = words.map((w) => wordRe(w, w.length > 3));
    const out = [];
    for (const e of flat) {
      if (!inScope(e.b, scope)) continue;
      let ok = true;
      for (const p of phrases) if (!e.t.includes(p)) { ok = false; break; }
      if (ok) for (const r of res) if (!r.test(e.t)) { ok = false; break; }
      if (ok) out.push(e);
    }
    return out;
  }

  // Highlights the query in a verse drawn with show(). Tags and entities are
  // matched first so that nothing inside them is marked; a phrase may run
  // across the italic tags of a supplied word.
  function mark(text, q) {
    const html = show(text);
    const { phrases, words } = terms(q);
    const alts = phrases.map((p) => p.split(/\s+/).map(reEsc).join('(?:\\s|</?i>)+'))
      .concat(words.slice().sort((a, b) => b.length - a.length)
        .map((w) => '\\b' + reEsc(w) + (w.length > 3 ? '[a-z]*' : '\\b')));
    if (!alts.length) return html;
    const re = new RegExp('(<[^>]*>|&[#a-z0-9]+;)|(' + alts.join('|') + ')', 'gi');
    return html.replace(re, (m, tag) => {
      if (tag) return m;
      return ('<mark>' + m.replace(/<\/?i>/g, '</mark>$&<mark>') + '</mark>').replace(/<mark><\/mark>/g, '');
    });
  }

  // ---- reader panel --------------------------------------------------------

  const ICON_BOOK = '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 19.5V5a2 2 0 0 1 2-2h14v16H6.5A2.5 2.5 0 0 0 4 21.5"/><path d="M20 19v3H6.5"/><path d="M12 7v6M9 10h6"/></svg>';

  let view = { kind: 'books' };
  let history = [];
  let drawnOnce = false;
  const sel = new Set();
  let selCtx = null;

  const panel = document.createElement('div');
  panel.id = 'bible';
  panel.className = 'bible';
  panel.setAttribute('role', 'dialog');
  panel.setAttribute('aria-label', 'Bible reader');
  const bookOptions = (from, to) => NAMES.slice(from, to).map((n, i) => '<option value="' + (from + i) + '">' + esc(n) + '</option>').join('');
  panel.innerHTML =
    '<div class="bhead">' +
      '<button type="button" class="bicon" id="bBack" aria-label="Back" hidden>\u2039</button>' +
      '<div class="btitles"><div class="btitle" id="bTitle">Bible</div><div class="bsub">King James Version</div></div>' +
      '<button type="button" class="bicon" id="bClose" aria-label="Close the Bible reader">\u00d7</button>' +
    '</div>' +
    '<form class="bform" id="bForm" role="search" autocomplete="off">' +
      '<input id="bq" type="search" placeholder="Search words or go to John 3:16" aria-label="Search the Bible" enterkeyhint="search">' +
      '<select id="bScope" aria-label="Search in"><option value="all">Whole Bible</option><option value="ot">Old Testament</option><option value="nt">New Testament</option>' +
        '<optgroup label="Old Testament">' + bookOptions(0, OT_COUNT) + '</optgroup>' +
        '<optgroup label="New Testament">' + bookOptions(OT_COUNT, 66) + '</optgroup></select>' +
      '<button type="submit" class="bgo">Search</button>' +
    '</form>' +
    '<div class="bbody" id="bBody"><p class="bnote">Loading the Bible\u2026</p></div>' +
    '<div class="bbar" id="bBar" hidden><span class="bsel" id="bSel"></span>' +
      '<button type="button" class="bprimary" id="bAsk">Ask AI about this</button>' +
      '<button type="button" id="bCopy">Copy</button><button type="button" id="bClear">Clear</button></div>';
  document.body.appendChild(panel);
  const body = $('bBody');

  // Status-line controls: the grounding toggle before "Think deeper", the
  // reader button right after it.
  const thinkBox = $('think');
  const thinkLabel = thinkBox ? thinkBox.closest('label') || thinkBox : null;
  const kjvLabel = document.createElement('label');
  kjvLabel.className = 'toggle kjv-toggle';
  kjvLabel.title = 'Look up matching King James verses and give them to the AI with your question';
  kjvLabel.innerHTML = '<input type="checkbox" id="useKjv"> <span class="kjv-long">Use the Bible</span><span class="kjv-short">KJV</span>';
  const bibleBtn = document.createElement('button');
  bibleBtn.type = 'button';
  bibleBtn.id = 'bibleBtn';
  bibleBtn.className = 'chipbtn bible-btn';
  bibleBtn.title = 'Open the King James Bible: books, search and verses';
  bibleBtn.innerHTML = ICON_BOOK + '<span>Bible</span>';
  if (thinkLabel && thinkLabel.parentNode) {
    thinkLabel.parentNode.insertBefore(kjvLabel, thinkLabel);
    thinkLabel.parentNode.insertBefore(bibleBtn, thinkLabel.nextSibling);
  } else {
    const bar = document.querySelector('.status') || document.body;
    bar.appendChild(kjvLabel);
    bar.appendChild(bibleBtn);
  }
  const useKjv = $('useKjv');
  function pref(name) { try { return localStorage.getItem(PREF + '.' + name); } catch (e) { return null; } }
  function setPref(name, value) { try { localStorage.setItem(PREF + '.' + name, value); return true; } catch (e) { return false; } }
  useKjv.checked = pref('ground') !== '0';
  useKjv.addEventListener('change', () => setPref('ground', useKjv.checked ? '1' : '0'));

  const isOpen = () => panel.classList.contains('open');
  const finePointer = () => !!(window.matchMedia && window.matchMedia('(pointer: fine)').matches);

  function showFailure(e) {
    body.innerHTML = '<p class="bnote err">' + esc((e && e.message) || String(e)) + '</p>';
  }

  async function openBible(v) {
    if (S.closeSide) S.closeSide();
    panel.classList.add('open');
    document.body.classList.add('bible-open');
    if (v) {
      history = drawnOnce ? [view] : [];
      view = v;
    }
    if (!v && finePointer()) $('bq').focus();
    try {
      await loadBible();
    } catch (e) {
      showFailure(e);
      return;
    }
    draw();
  }

  function closeBible() {
    panel.classList.remove('open');
    document.body.classList.remove('bible-open');
  }

  function go(v, push) {
    if (push !== false && drawnOnce) history.push(view);
    view = v;
    draw();
  }

  function back() {
    if (!history.length) return;
    view = history.pop();
    draw();
  }

  const chapterLink = (b, c, label, cls) =>
    '<a href="#" class="' + cls + '" data-go="chapter" data-b="' + b + '" data-c="' + c + '">' + esc(label) + '</a>';

  function navRow(b, c) {
    let prev = '';
    let next = '';
    if (c > 1) prev = chapterLink(b, c - 1, '\u2039 ' + NAMES[b] + ' ' + (c - 1), 'bprev');
    else if (b > 0) prev = chapterLink(b - 1, CHAPTERS[b - 1], '\u2039 ' + NAMES[b - 1] + ' ' + CHAPTERS[b - 1], 'bprev');
    if (c < CHAPTERS[b]) next = chapterLink(b, c + 1, NAMES[b] + ' ' + (c + 1) + ' \u203a', 'bnext');
    else if (b < 65) next = chapterLink(b + 1, 1, NAMES[b + 1] + ' 1 \u203a', 'bnext');
    return '<nav class="bnav"><span class="bnav-l">' + prev + '</span>' +
      '<a href="#" class="bgrid-link" data-go="book" data-b="' + b + '">' + esc(NAMES[b]) + ' chapters</a>' +
      '<span class="bnav-r">' + next + '</span></nav>';
  }

  function draw() {
    if (!B) return;
    drawnOnce = true;
    clearSel(true);
    $('bBack').hidden = !history.length;
    if (view.kind === 'book') drawBook();
    else if (view.kind === 'chapter') drawChapter();
    else if (view.kind === 'search') drawSearch();
    else drawBooks();
  }

  function drawBooks() {
    $('bTitle').textContent = 'Bible';
    const grid = (from, to) => '<div class="bbooks">' + NAMES.slice(from, to).map((n, i) =>
      '<button type="button" class="bbook-btn" data-book="' + (from + i) + '">' + esc(n) + '</button>').join('') + '</div>';
    body.innerHTML = '<h3 class="bhd">Old Testament</h3>' + grid(0, OT_COUNT) +
      '<h3 class="bhd">New Testament</h3>' + grid(OT_COUNT, 66) +
      '<p class="bnote">Tap a book, then a chapter. Tap verse numbers to select verses and ask the AI about them.</p>';
    body.scrollTop = 0;
  }

  function drawBook() {
    const b = view.b;
    const n = CHAPTERS[b];
    $('bTitle').textContent = NAMES[b];
    let cells = '';
    for (let c = 1; c <= n; c++) cells += '<button type="button" class="bch-btn" data-chapter="' + c + '">' + c + '</button>';
    body.innerHTML = '<h3 class="bhd">' + esc(NAMES[b]) + ' \u00b7 ' + n + ' chapters</h3><div class="bchapters">' + cells + '</div>';
    body.scrollTop = 0;
  }

  const LANGS = ['Modern English (plain)', 'Spanish', 'Vietnamese', 'Chinese (Simplified)', 'Chinese (Traditional)',
    'Korean', 'Tagalog', 'Hindi', 'Arabic', 'French', 'Portuguese', 'German', 'Russian', 'Ukrainian', 'Japanese',
    'Indonesian', 'Italian', 'Polish', 'Persian (Farsi)', 'Urdu', 'Swahili', 'Haitian Creole'];

  function drawChapter() {
    const { b, c } = view;
    const ch = chapterOf(b, c) || [];
    const label = NAMES[b] + ' ' + c;
    $('bTitle').textContent = label;
    const verses = ch.map((t, i) => '<p class="bverse" id="bv' + (i + 1) + '"><button type="button" class="vn" aria-label="Select verse ' +
      (i + 1) + '">' + (i + 1) + '</button> ' + show(t) + '</p>').join('');
    body.innerHTML = navRow(b, c) +
      '<h2 class="bchead"><span class="bchead-book">' + esc(NAMES[b]) + '</span><span class="bchead-num">' + c + '</span></h2>' +
      '<div class="bverses">' + verses + '</div>' +
      '<button type="button" class="bprimary bask-ch" id="bAskCh">Ask AI to explain ' + esc(label) + '</button>' +
      '<div class="btools">' +
        '<div class="brow"><label for="bLang">Translate this chapter</label><select id="bLang">' +
          LANGS.map((l) => '<option>' + esc(l) + '</option>').join('') + '</select>' +
          '<button type="button" id="bTr">Translate</button></div>' +
        '<div class="btr" id="bTrOut" hidden></div>' +
        '<div class="brow"><span class="brow-l">Save this chapter</span>' +
          '<button type="button" id="bPdf" title="Opens a print window: choose Save as PDF">Save as PDF</button>' +
          '<button type="button" id="bTxt" title="Downloads a .txt file that opens in Notepad">Save as text</button></div>' +
        '<p class="bsmall">Saving includes the translation shown above, if any.</p>' +
      '</div>' + navRow(b, c);
    wireChapterTools(b, c, ch);
    const first = view.v1 || 0;
    const last = first ? (view.v2 || first) : 0;
    for (let v = first; first && v <= last; v++) {
      const el = $('bv' + v);
      if (el) el.classList.add('hit');
    }
    const target = first ? $('bv' + first) : null;
    if (target) {
      requestAnimationFrame(() => {
        body.scrollTop = Math.max(0, target.offsetTop - body.clientHeight / 2 + target.offsetHeight / 2);
      });
    } else {
      body.scrollTop = 0;
    }
  }

  const SCOPE_NAMES = { all: 'the whole Bible', ot: 'the Old Testament', nt: 'the New Testament' };
  const scopeName = (s) => SCOPE_NAMES[s] || NAMES[+s] || 'the whole Bible';
  const LIMIT = 300;

  function drawSearch() {
    const { q, scope } = view;
    $('bq').value = q;
    $('bScope').value = String(scope);
    $('bTitle').textContent = 'Search';
    const found = search(q, scope);
    const n = found.length;
    let html = '<p class="bcount"><b>' + n.toLocaleString() + '</b>' + (n === 1 ? ' verse' : ' verses') +
      ' for \u201c' + esc(q) + '\u201d in ' + esc(scopeName(scope)) + (n > LIMIT ? ' \u00b7 showing the first ' + LIMIT : '') + '</p>';
    const perBook = new Map();
    for (const e of found) perBook.set(e.b, (perBook.get(e.b) || 0) + 1);
    if (perBook.size > 1) {
      html += '<div class="bbylist">' + [...perBook].map(([b, k]) =>
        '<a href="#" class="bbk" data-scope="' + b + '">' + esc(NAMES[b]) + ' <span>' + k.toLocaleString() + '</span></a>').join('') + '</div>';
    }
    if (n) {
      html += '<div class="bresults">' + found.slice(0, LIMIT).map((e) =>
        '<a href="#" class="bres" data-go="chapter" data-b="' + e.b + '" data-c="' + e.c + '" data-v="' + e.v + '"><b>' +
        esc(NAMES[e.b] + ' ' + e.c + ':' + e.v) + '</b> ' + mark(verseText(e.b, e.c, e.v), q) + '</a>').join('') + '</div>';
      html += '<button type="button" class="bprimary bask-q" id="bAskQ">Ask AI what the Bible says about \u201c' +
        esc(q.replace(/"/g, '')) + '\u201d</button>';
    } else {
      html += '<p class="bnote">No verses found. The King James Version uses older words; try another word (for example \u201ccharity\u201d for love, \u201cfear not\u201d for afraid), fewer words, or the whole Bible.</p>';
    }
    body.innerHTML = html;
    body.scrollTop = 0;
  }

  // ---- asking the chat -----------------------------------------------------

  function ask(text, title) {
    if (S.busy && S.busy()) {
      alert('The AI is still answering. Wait for it to finish, or press Stop.');
      return false;
    }
    closeBible();
    clearSel();
    return S.send(text, title);
  }

  // ---- verse selection -----------------------------------------------------

  function toggleVerse(v) {
    if (view.kind !== 'chapter') return;
    if (!selCtx || selCtx.b !== view.b || selCtx.c !== view.c) { sel.clear(); selCtx = { b: view.b, c: view.c }; }
    if (sel.has(v)) sel.delete(v); else sel.add(v);
    const el = $('bv' + v);
    if (el) el.classList.toggle('sel', sel.has(v));
    updateBar();
  }

  function selRange() {
    if (!sel.size || !selCtx) return null;
    const nums = [...sel].sort((a, b) => a - b);
    const runs = [];
    for (const v of nums) {
      const run = runs[runs.length - 1];
      if (run && v === run[1] + 1) run[1] = v; else runs.push([v, v]);
    }
    const label = NAMES[selCtx.b] + ' ' + selCtx.c + ':' + runs.map(([a, z]) => (a === z ? String(a) : a + '-' + z)).join(', ');
    const text = nums.map((v) => v + ' ' + plain(verseText(selCtx.b, selCtx.c, v))).join(' ');
    return { label, text };
  }

  function updateBar() {
    const r = selRange();
    $('bBar').hidden = !r;
    $('bSel').textContent = r ? r.label : '';
  }

  function clearSel(redraw) {
    sel.clear();
    $('bBar').hidden = true;
    $('bSel').textContent = '';
    if (!redraw) panel.querySelectorAll('.bverse.sel').forEach((el) => el.classList.remove('sel'));
  }

  async function copyPlain(text) {
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      try { await navigator.clipboard.writeText(text); return; } catch (e) { /* fall back below */ }
    }
    const ta = document.createElement('textarea');
    ta.value = text;
    ta.setAttribute('readonly', '');
    ta.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.appendChild(ta);
    ta.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    ta.remove();
  }

  // ---- chapter translation and saving -------------------------------------

  const SIZE = 6;
  let trRun = null;  // {ctrl, b, c, lang, result}
  let shown = null;  // {b, c, lang, verses}

  const trKey = (b, c, lang) => PREF + '.tr.' + lang + '.' + b + '.' + c;
  function trLoad(b, c, lang) {
    try {
      const v = JSON.parse(localStorage.getItem(trKey(b, c, lang)));
      return Array.isArray(v) ? v : null;
    } catch (e) { return null; }
  }
  function trSave(b, c, lang, verses) {
    try { localStorage.setItem(trKey(b, c, lang), JSON.stringify(verses)); } catch (e) { /* full storage: shown, not kept */ }
  }
  const storedLang = () => { const l = pref('trlang'); return LANGS.includes(l) ? l : 'Spanish'; };
  const showsChapter = (b, c) => view.kind === 'chapter' && view.b === b && view.c === c && !!$('bTrOut');

  function trDraw(b, c, lang, verses, note) {
    const out = $('bTrOut');
    if (!out) return;
    shown = { b, c, lang, verses };
    let html = '';
    if (verses && verses.some((t) => t)) {
      html = '<h4 class="btr-h">' + esc(NAMES[b] + ' ' + c + ' in ' + lang) + '</h4>' +
        verses.map((t, i) => (t ? '<p class="btr-v"><sup>' + (i + 1) + '</sup> ' + esc(t) + '</p>' : '')).join('') +
        '<p class="btr-note">' + (note ? esc(note) + ' ' : '') +
        'AI translation of the King James text, made on this computer. It can contain mistakes and isn\'t an official Bible translation.</p>';
    } else if (note) {
      html = '<p class="btr-note">' + esc(note) + '</p>';
    }
    out.innerHTML = html;
    out.hidden = !html;
  }

  function wireChapterTools(b, c, ch) {
    if (trRun && (trRun.b !== b || trRun.c !== c)) { trRun.ctrl.abort(); trRun = null; }
    const langSel = $('bLang');
    const btn = $('bTr');
    langSel.value = storedLang();
    const showCached = () => {
      const cached = trLoad(b, c, langSel.value);
      trDraw(b, c, langSel.value, cached, '');
      btn.textContent = cached ? 'Translate again' : 'Translate';
    };
    langSel.addEventListener('change', () => {
      setPref('trlang', langSel.value);
      if (!trRun) showCached();
    });
    btn.addEventListener('click', () => {
      if (trRun) { trRun.ctrl.abort(); return; }
      translate(b, c, ch, langSel.value);
    });
    if (trRun && trRun.b === b && trRun.c === c) {
      btn.textContent = 'Stop';
      trDraw(b, c, trRun.lang, trRun.result, 'Translating\u2026');
    } else {
      showCached();
    }
    const title = NAMES[b] + ' ' + c;
    $('bPdf').addEventListener('click', () => S.savePDF && S.savePDF(chapterMd(b, c, ch), title));
    $('bTxt').addEventListener('click', () => S.saveText && S.saveText(chapterMd(b, c, ch), title));
  }

  const LINE_RE = /^[\s*]*(\d{1,3})(?!\d)[\s*]*[.:)-]?[\s*]*(.*)$/;

  async function translate(b, c, ch, lang) {
    const ctrl = new AbortController();
    const run = { ctrl, b, c, lang, result: ch.map(() => '') };
    trRun = run;
    const btn = () => (showsChapter(b, c) ? $('bTr') : null);
    if (btn()) btn().textContent = 'Stop';
    const system = (lang === 'Modern English (plain)'
      ? 'Rewrite Bible verses from the King James Version in clear, plain modern English. Keep the meaning exactly; don\'t add commentary.'
      : 'Translate Bible verses from the King James Version into ' + lang + '. Translate faithfully and completely in natural ' + lang +
        '; don\'t add commentary or explanations.') +
      ' Reply with one line per verse in the form: number. text. Output nothing else.';
    let failure = '';
    const count = ch.length;
    for (let start = 0; start < count; start += SIZE) {
      const end = Math.min(count, start + SIZE);
      const user = ch.slice(start, end).map((t, i) => (start + i + 1) + '. ' + plain(t)).join('\n');
      if (showsChapter(b, c)) trDraw(b, c, lang, run.result, 'Translating verses ' + (start + 1) + '\u2013' + end + ' of ' + count + '\u2026');
      try {
        const res = await S.api('/v1/chat/completions', {
          method: 'POST',
          signal: ctrl.signal,
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({
            stream: false, temperature: 0.2, max_tokens: 2000,
            chat_template_kwargs: { enable_thinking: false },
            messages: [{ role: 'system', content: system }, { role: 'user', content: user }],
          }),
        });
        if (!res.ok) throw new Error('The AI didn\'t answer (' + res.status + ').');
        const data = await res.json();
        const content = String((data && data.choices && data.choices[0] && data.choices[0].message && data.choices[0].message.content) || '')
          .replace(/<think>[\s\S]*?<\/think>/g, '');
        for (const line of content.split('\n')) {
          if (!line.trim()) continue;
          const m = LINE_RE.exec(line);
          if (!m) continue;
          const n = +m[1];
          if (n < start + 1 || n > end || run.result[n - 1]) continue;
          const t = m[2].replace(/\*\*/g, '').trim();
          if (t) run.result[n - 1] = t;
        }
      } catch (e) {
        if (ctrl.signal.aborted || (e && e.name === 'AbortError')) failure = 'Stopped.';
        else if (e instanceof TypeError || /failed to fetch|networkerror|load failed/i.test((e && e.message) || '')) {
          failure = (APP.name || 'The app') + ' isn\'t running, so it can\'t translate. Double-click the desktop icon to start it.';
        } else failure = (e && e.message) || String(e);
        break;
      }
      if (trRun !== run) break;
      if (showsChapter(b, c)) trDraw(b, c, lang, run.result, 'Translating\u2026');
    }
    if (trRun === run) trRun = null;
    const got = run.result.filter((t) => t).length;
    const verses = got ? run.result.map((t) => t || null) : null;
    if (!failure && got) trSave(b, c, lang, verses);
    if (showsChapter(b, c)) {
      const missing = count - got;
      let note = failure;
      if (!note && missing > 0) note = missing + (missing === 1 ? ' verse didn\'t' : ' verses didn\'t') + ' come back; click Translate again to retry.';
      trDraw(b, c, lang, verses, note);
      $('bTr').textContent = 'Translate again';
    }
  }

  function chapterMd(b, c, ch) {
    const name = NAMES[b] + ' ' + c;
    let md = '## ' + name + ' (King James Version)\n\n' + ch.map((t, i) => '**' + (i + 1) + '** ' + plain(t)).join('\n\n');
    if (shown && shown.b === b && shown.c === c && shown.verses && shown.verses.some((t) => t)) {
      md += '\n\n## ' + name + ' in ' + shown.lang + '\n\n' +
        shown.verses.map((t, i) => (t ? '**' + (i + 1) + '** ' + t : null)).filter((x) => x).join('\n\n') +
        '\n\nAI translation of the King James text. It can contain mistakes and isn\'t an official Bible translation.';
    }
    return md;
  }

  // ---- events --------------------------------------------------------------

  bibleBtn.addEventListener('click', () => openBible());
  $('bClose').addEventListener('click', closeBible);
  $('bBack').addEventListener('click', back);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && isOpen()) closeBible();
  });

  $('bForm').addEventListener('submit', async (e) => {
    e.preventDefault();
    const q = $('bq').value.trim();
    if (!q) return;
    try { await loadBible(); } catch (err) { showFailure(err); return; }
    const r = parseRef(q);
    if (r && (/\d/.test(q) || (r.bookOnly && exactBook(q)))) {
      if (r.bookOnly) go(CHAPTERS[r.b] === 1 ? { kind: 'chapter', b: r.b, c: 1 } : { kind: 'book', b: r.b });
      else go({ kind: 'chapter', b: r.b, c: r.c, v1: r.v1, v2: r.v2 });
      return;
    }
    go({ kind: 'search', q, scope: $('bScope').value });
  });

  $('bScope').addEventListener('change', () => {
    if (view.kind !== 'search' || !B) return;
    go({ kind: 'search', q: $('bq').value.trim() || view.q, scope: $('bScope').value }, false);
  });

  body.addEventListener('click', (e) => {
    const t = e.target;
    const bookBtn = t.closest('[data-book]');
    if (bookBtn) {
      const b = +bookBtn.dataset.book;
      go(CHAPTERS[b] === 1 ? { kind: 'chapter', b, c: 1 } : { kind: 'book', b });
      return;
    }
    const chBtn = t.closest('[data-chapter]');
    if (chBtn) { go({ kind: 'chapter', b: view.b, c: +chBtn.dataset.chapter }); return; }
    const link = t.closest('a[data-go]');
    if (link) {
      e.preventDefault();
      const b = +link.dataset.b;
      if (link.dataset.go === 'book') { go({ kind: 'book', b }); return; }
      const c = +link.dataset.c;
      const v = +(link.dataset.v || 0);
      // Previous/next replace the view; a search result adds a step.
      const replace = link.classList.contains('bprev') || link.classList.contains('bnext');
      go({ kind: 'chapter', b, c, v1: v, v2: v }, !replace);
      return;
    }
    const bk = t.closest('a[data-scope]');
    if (bk) {
      e.preventDefault();
      go({ kind: 'search', q: view.q, scope: bk.dataset.scope });
      return;
    }
    if (t.closest('#bAskCh')) {
      ask('Explain ' + NAMES[view.b] + ' chapter ' + view.c + ' (KJV) in plain English: what happens or is taught, the key verses, and what it means for readers today.',
        NAMES[view.b] + ' ' + view.c);
      return;
    }
    if (t.closest('#bAskQ')) {
      ask('What does the Bible (KJV) say about ' + view.q.replace(/"/g, '') + '? Quote the most relevant verses with references and explain them briefly.',
        'Bible: ' + view.q);
      return;
    }
    const verse = t.closest('.bverse');
    if (verse && !t.closest('a')) toggleVerse(+verse.id.slice(2));
  });

  $('bAsk').addEventListener('click', () => {
    const r = selRange();
    if (!r) return;
    ask('Explain ' + r.label + ' (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"' + r.text + '"', r.label);
  });
  $('bCopy').addEventListener('click', async () => {
    const r = selRange();
    if (!r) return;
    await copyPlain(r.label + ' (KJV)\n' + r.text);
    const btn = $('bCopy');
    btn.textContent = 'Copied';
    setTimeout(() => { btn.textContent = 'Copy'; }, 1200);
  });
  $('bClear').addEventListener('click', () => clearSel());

  // Reference links in answers open the reader at that passage.
  document.addEventListener('click', (e) => {
    const a = e.target.closest && e.target.closest('a.vref');
    if (!a) return;
    e.preventDefault();
    const v1 = +a.dataset.v1 || 0;
    openBible({ kind: 'chapter', b: +a.dataset.b, c: +a.dataset.c, v1, v2: +a.dataset.v2 || v1 });
  });

  // ---- empty-chat shortcuts ------------------------------------------------

  const SHORTCUTS = [['Open the Bible', null], ['Psalm 23', [18, 23]], ['John 3', [42, 3]], ['1 Corinthians 13', [45, 13]]];

  function emptyView(box) {
    const byClass = box.querySelector('.empty');
    if (byClass) return byClass;
    const heading = [...box.querySelectorAll('h1,h2,h3')].find((h) => h.textContent.trim() === 'How can I help?');
    if (!heading) return null;
    return heading.parentElement === box ? box : heading.parentElement;
  }

  function addShortcuts() {
    const box = $('msgs');
    if (!box) return;
    const empty = emptyView(box);
    if (!empty || empty.querySelector('.bible-cta')) return;
    const row = document.createElement('div');
    row.className = 'bible-cta';
    row.innerHTML = SHORTCUTS.map(([label], i) =>
      '<button type="button" data-short="' + i + '">' + (i === 0 ? ICON_BOOK : '') + esc(label) + '</button>').join('');
    row.addEventListener('click', (e) => {
      const btn = e.target.closest('[data-short]');
      if (!btn) return;
      const to = SHORTCUTS[+btn.dataset.short][1];
      openBible(to ? { kind: 'chapter', b: to[0], c: to[1] } : { kind: 'books' });
    });
    // Below the example chips when they can be found, else at the end.
    const chips = Array.isArray(APP.chips) ? APP.chips : [];
    const chip = [...empty.querySelectorAll('button')].find((btn) => chips.includes(btn.textContent.trim()));
    const after = chip ? (chip.parentElement === empty ? chip : chip.parentElement) : null;
    if (after && after.parentElement === empty) {
      let last = after;
      if (chip.parentElement === empty) {
        while (last.nextElementSibling && last.nextElementSibling.tagName === 'BUTTON') last = last.nextElementSibling;
      }
      last.after(row);
    } else {
      empty.appendChild(row);
    }
  }
  const msgsBox = $('msgs');
  if (msgsBox) new MutationObserver(addShortcuts).observe(msgsBox, { childList: true });

  // ---- grounding -----------------------------------------------------------

  const REF_RE = /\b(?:(1|2|3|I|II|III|First|Second|Third|1st|2nd|3rd)\s*)?([A-Z][a-z]+\.?(?:\s+of\s+[A-Z][a-z]+)?)\s+(\d{1,3})(?::(\d{1,3})(?:\s*[-\u2013]\s*(\d{1,3}))?)?(?![\d:])/g;

  // Every match of REF_RE whose book is known, with the one-chapter rule
  // applied. After a capitalised word that names no book ("In 1 John 3")
  // the search resumes just after it, so the real reference is still found.
  function refMatches(text) {
    const out = [];
    const re = new RegExp(REF_RE.source, 'g');
    let m;
    while ((m = re.exec(text))) {
      const prefix = m[1];
      const word = prefix ? prefix + ' ' + m[2] : m[2];
      const b = bookIndex(word);
      if (b < 0) { re.lastIndex = m.index + (prefix ? prefix.length : 1); continue; }
      let c = +m[3];
      let verse = m[4] ? +m[4] : 0;
      let last = m[5] ? +m[5] : 0;
      if (CHAPTERS[b] === 1 && !verse && c > 1) { verse = c; c = 1; }
      out.push({ index: m.index, text: m[0], b, c, verse, last, full: FULL.includes(norm(word)) || norm(word) === 'psalm' });
    }
    return out;
  }

  function extractRefs(text) {
    const refs = [];
    for (const m of refMatches(String(text))) {
      if (m.c < 1 || m.c > CHAPTERS[m.b]) continue;
      const ch = chapterOf(m.b, m.c);
      const n = ch ? ch.length : 0;
      const v1 = m.verse || 1;
      let v2 = m.last || m.verse || n;
      if (v1 < 1 || v1 > n) continue;
      v2 = Math.min(Math.max(v2, v1), n);
      refs.push({ b: m.b, c: m.c, v1, v2, chapterOnly: !m.verse, bookOnly: false });
    }
    return refs;
  }

  const STOP = new Set(('a an and are as at be been but by can could did do does doing for from had has have how i if in into is it its ' +
    'me my of on or our should so than that the their them then there these they this those to was we were what when where which ' +
    'who whom why will with would you your about bible say says said tell explain mean means verse verses scripture scriptures ' +
    "god's give list find show please some any story stories passage passages book books chapter chapters").split(' '));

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

  const TOPICS = [
    ['worry worried worrying anxiety anxious stress stressed overwhelmed', 'Matthew 6:25-34; Philippians 4:6-7; 1 Peter 5:7; Psalms 55:22; John 14:27'],
    ['fear afraid scared courage brave', 'Isaiah 41:10; 2 Timothy 1:7; Psalms 23:4; Joshua 1:9; Psalms 56:3'],
    ['love loving', '1 Corinthians 13:4-7; John 3:16; 1 John 4:7-8; John 13:34-35; Romans 8:38-39'],
    ['hope hopeless hopeful', 'Jeremiah 29:11; Romans 15:13; Romans 8:28; Hebrews 11:1; Lamentations 3:22-23'],
    ['forgive forgiveness forgiving forgiven', 'Ephesians 4:32; Matthew 6:14-15; Colossians 3:13; 1 John 1:9; Matthew 18:21-22'],
    ['strength strong weak weakness', 'Philippians 4:13; Isaiah 40:31; 2 Corinthians 12:9; Psalms 46:1'],
    ['grief grieving death dying loss mourning funeral comfort', 'Matthew 5:4; Psalms 34:18; John 11:25-26; Revelation 21:4; 2 Corinthians 1:3-4'],
    ['peace calm', 'John 14:27; Philippians 4:7; Isaiah 26:3; Romans 5:1'],
    ['faith believe belief doubt', 'Hebrews 11:1; Hebrews 11:6; Romans 10:17; Ephesians 2:8-9; Mark 11:22-24'],
    ['prayer pray praying', 'Matthew 6:9-13; 1 Thessalonians 5:16-18; James 5:16; Philippians 4:6'],
    ['money wealth rich riches greed debt tithe tithing giving generosity', '1 Timothy 6:10; Matthew 6:24; Hebrews 13:5; Proverbs 22:7; Matthew 6:19-21; Malachi 3:10; 2 Corinthians 9:7'],
    ['anger angry rage', 'Ephesians 4:26; James 1:19-20; Proverbs 15:1'],
    ['marriage married husband wife divorce', 'Genesis 2:24; Ephesians 5:25; Mark 10:9; Hebrews 13:4'],
    ['patience patient waiting', 'James 1:3-4; Isaiah 40:31; Romans 12:12; Galatians 6:9'],
    ['salvation saved eternal', 'Romans 10:9; Ephesians 2:8-9; John 14:6; Acts 4:12; Romans 6:23'],
    ['heaven', 'John 14:2-3; Revelation 21:4; Philippians 3:20'],
    ['wisdom decision decisions guidance', 'James 1:5; Proverbs 3:5-6; Proverbs 9:10; Psalms 119:105; Psalms 32:8'],
    ['children kids parents parenting', 'Proverbs 22:6; Ephesians 6:1-4; Exodus 20:12'],
    ['joy happy happiness', 'Nehemiah 8:10; Psalms 16:11; James 1:2; Romans 15:13'],
    ['kindness neighbor neighbour compassion', 'Micah 6:8; Ephesians 4:32; Galatians 5:22-23; Matthew 22:37-39'],
    ['pride proud humble humility', 'Proverbs 16:18; James 4:6; Philippians 2:3; Micah 6:8'],
    ['lonely loneliness', 'Deuteronomy 31:6; Hebrews 13:5; Psalms 68:6; Matthew 28:20'],
    ['temptation tempted', '1 Corinthians 10:13; James 1:12-13; Matthew 26:41'],
    ['sin sins sinner', 'Romans 3:23; 1 John 1:9; Romans 6:23'],
    ['work job career laziness lazy', 'Colossians 3:23; Proverbs 16:3; 2 Thessalonians 3:10'],
    ['grace mercy', 'Ephesians 2:8-9; 2 Corinthians 12:9; Titus 2:11; Lamentations 3:22-23'],
    ['healing heal sick sickness illness', 'James 5:14-15; Jeremiah 17:14; Psalms 147:3'],
    ['trust', 'Proverbs 3:5-6; Psalms 56:3; Jeremiah 17:7'],
    ['thankful thanks gratitude grateful thanksgiving', '1 Thessalonians 5:18; Psalms 107:1; Colossians 3:17'],
    ['creation created creator', 'Genesis 1:1; John 1:1-3; Psalms 19:1; Colossians 1:16'],
    ['holy spirit|holy ghost', 'John 14:26; Acts 1:8; Galatians 5:22-23'],
    ['depression depressed sad sadness discouraged despair', 'Psalms 34:18; Psalms 42:11; Isaiah 41:10; Matthew 11:28-30'],
    ['tired weary exhausted burnout', 'Matthew 11:28-30; Isaiah 40:29-31'],
    ['gossip tongue lying slander', 'James 3:5-6; Proverbs 18:21; Ephesians 4:29; Proverbs 16:28'],
  ].map(([keys, passages]) => ({
    keys: keys.includes('|') ? keys.split('|') : keys.split(' '),
    passages: passages.split('; ').map(parseRef),
  }));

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
    const res = words.map((w) => wordRe(w, w.length > 4 && !syn.has(w)));
    const df = words.map(() => 0);
    const cands = [];
    for (const e of flat) {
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

  const INTRO = 'King James Version text from the user\'s built-in Bible. Referenced passages come first, then verses found by a word search of the question (some may not be relevant; use only those that are). ' +
    'Quote only from these exact words when quoting, and always give the reference:';

  function context(query, allowance) {
    if (!useKjv.checked || !B || !flat) return undefined;
    let room = Math.max(1500, allowance || 0);
    const lines = [];
    const added = new Set();
    const used = [];
    const add = (b, c, v) => {
      const key = b + '.' + c + '.' + v;
      const t = verseText(b, c, v);
      if (added.has(key) || !t) return true;
      const line = NAMES[b] + ' ' + c + ':' + v + ' \u2014 ' + plain(t);
      if (line.length > room) return false;
      lines.push(line);
      added.add(key);
      room -= line.length + 1;
      return true;
    };
    const addRange = (r) => { for (let v = r.v1; v <= r.v2; v++) if (!add(r.b, r.c, v)) break; };

    const refs = extractRefs(query);
    for (const r of refs.slice(0, 6)) {
      used.push('KJV ' + refLabel(r.chapterOnly ? { b: r.b, c: r.c, v1: 0, v2: 0 } : r));
      addRange(r);
    }
    let topics = 0;
    if (!refs.length) {
      const s = ' ' + String(query).toLowerCase().replace(/[^a-z]/g, ' ').replace(/ +/g, ' ').trim() + ' ';
      for (const topic of TOPICS) {
        if (topics >= 3) break;
        if (!topic.keys.some((k) => s.includes(' ' + k + ' ') || s.includes(' ' + k + 's '))) continue;
        topics++;
        used.push('KJV topic: ' + topic.keys[0]);
        for (const p of topic.passages) {
          const ch = chapterOf(p.b, p.c);
          if (ch) addRange({ b: p.b, c: p.c, v1: p.v1 || 1, v2: Math.min(p.v2 || ch.length, ch.length) });
        }
      }
    }
    const found = keywordVerses(query, refs.length || topics ? 6 : 12);
    if (found.length) {
      used.push('KJV search: ' + found.length + ' verses');
      for (const e of found) add(e.b, e.c, e.v);
    }
    if (!lines.length) return undefined;
    return { text: INTRO + '\n<<<KJV>>>\n' + lines.join('\n') + '\n<<<END KJV>>>', used };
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
      const links = refMatches(text).filter((m) => m.c >= 1 && m.c <= CHAPTERS[m.b] && (m.verse || m.full));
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

  const ext = { name: 'bible', context, decorate };

  window.__bible = {
    parseRef, extractRefs, search: (q, scope) => search(q, scope === undefined ? 'all' : scope), keywordVerses, loadBible,
    // also handy from the console, and for the page tests
    norm, bookIndex, refLabel, plain, show, verseText, terms, mark, selRange, chapterMd, context, decorate,
    NAMES, CHAPTERS, ALIAS, TOPICS, openBible, closeBible, go, state: () => ({ view, history: history.slice(), sel: [...sel] }),
  };

  loadBible().catch(() => { /* shown when the reader opens; grounding waits */ });

  if (typeof S.extend === 'function') S.extend(ext);
  else window.SunmereExt = ext;
  if (typeof S.render === 'function') S.render();
  addShortcuts();
})();
