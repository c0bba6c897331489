  // "Fix the quotes": an answer whose quote check flagged a verse (a changed
  // quotation, or a verse that doesn't exist) gets a button that asks again with
  // the exact King James text of those verses. Uses text.js, ground.js and quotes.js.
  const MEND = 'Fix the quotes';

  // "Name 3:1" where Name is no book of the Bible; words that often stand before
  // a chapter-and-verse-like number are left alone ("At 10:30", "Chapter 3:16").
  const UNKNOWN_RE = /\b((?:[123]\s)?[A-Z][a-z]{2,})\s+(\d{1,3}):(\d{1,3})\b/g;
  const NOT_BOOKS = new Set(('at by from to until around about after before chapter chapters verse verses page pages step part ' +
    'section figure table line lines ratio score time version the and or in on of see read also').split(' '));

  function unknownRefs(text) {
    const out = [];
    const re = new RegExp(UNKNOWN_RE.source, 'g');
    let m;
    while ((m = re.exec(text))) {
      const word = m[1];
      if (NOT_BOOKS.has(word.toLowerCase()) || bookIndex(word) >= 0) continue;
      if (/\bof\s+$/i.test(text.slice(0, m.index))) continue;  // the end of "Song of Solomon"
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
