  // One hook for the verses and the commentary: the app shares the grounding room among hooks,
  // and a second one would halve the verses' room for every question. A commentary question
  // splits the one allowance: the commentary up to half, the verses what it leaves.
  const withCommentary = (query, allowance) => {
    const whole = Math.max(1500, allowance || 0);
    const c = commentaryContext(query, Math.floor(whole / 2));
    const a = context(query, c ? whole - c.text.length - 2 : allowance);
    if (!c) return a;
    const keep = { c: c.keep };
    if (!a || !a.text) return { ...c, keep };
    return { ...a, text: a.text + '\n\n' + c.text, used: [...(a.used || []), ...c.used], keep: { ...a.keep, ...keep } };
  };
  // What a question was sent with, again from what it keeps ({ v: verse runs, w: word
  // entries, c: commentary sections }), byte for byte, whatever "Use the Bible" says now;
  // undefined when a part can't be made (malformed, or its data not loaded).
  const KEPT_BLOCKS = [['v', kjvRemake], ['w', wordsRemake], ['c', commentaryRemake]];
  function remakeContext(keep) {
    if (!keep || typeof keep !== 'object' || Array.isArray(keep)) return undefined;
    const out = [];
    for (const [key, make] of KEPT_BLOCKS) {
      if (keep[key] === undefined) continue;
      const t = make(keep[key]);
      if (!t) return undefined;
      out.push(t);
    }
    return out.length ? out.join('\n\n') : undefined;
  }
  // The data the earlier questions' blocks are made from; a failed load leaves a block out.
  function keptLoads(kept) {
    const need = (key) => (Array.isArray(kept) ? kept : []).some((k) => k && typeof k === 'object' && k[key] !== undefined);
    const loads = [need('v') && !B && loadBible(), need('w') && !DICT && loadDict(), need('c') && !MH && loadMhcc()].filter(Boolean);
    return loads.length ? Promise.all(loads.map((p) => p.catch(() => {}))) : undefined;
  }
  // question: null for a helper's question, which is given no verses (its chat's earlier blocks still are).
  const groundAndNotes = (query, kept) => {
    const waits = [query == null ? null : groundPrepare(query), query == null ? null : commentaryExt.prepare(query), keptLoads(kept)].filter(Boolean);
    return waits.length > 1 ? Promise.all(waits) : waits[0];
  };
  const ext = { name: 'bible', context: withCommentary, remake: remakeContext, prepare: groundAndNotes, decorate: (bubble, m) => { decorateAnswer(bubble, m); offerSave(bubble, m); } };

  window.__bible = {
    parseRef, extractRefs, buildIndex, indexWhenIdle, dropIndex: () => { words = postings = null; }, indexed: () => !!postings, search: (q, scope) => search(q, scope === undefined ? 'all' : scope), keywordVerses, rankWindows, questionTerms, stem, RANK, groundReady: () => Promise.all([loadNaves(), groundWeb()]), groundWeb, loadBible,
    // also handy from the console, and for the page tests
    loadMhcc, sectionFor, commentaryContext, bibleContext: withCommentary, remakeContext, loadWeb, webVerse, webSearch, copyText,
    norm, bookIndex, refLabel, plain, show, verseText, terms, mark, selRange, chapterMd, context, decorate,
    gzJSON, textPieces, parseSliced, sliceParse, checkQuote, findQuotes, markQuotes, unknownRefs, mendNote,
    loadWords, loadDict, strongsQuery, wordSearch, wordsIn, wordContext, checkClaim, entry,
    notesMarkdown, notesFilter: (q) => { noteFilter.q = q; return filtered().rows.length; }, NAMES, CHAPTERS, ALIAS, loadNaves, topicsOf, topicLines, openBible, closeBible, go, PLANS, planDays, planState, cutRuns, dailyVerse, dailyVerses,
    loadRelated, relatedOf, memCompare, memWords, memAfter, memMasked, memDue, addDays, state: () => ({ view, history: history.slice(), sel: [...sel] }),
  };

  // Once the page has drawn and asked for the engine's status; anything that needs the text
  // sooner (a question, the reader) starts the load itself.
  const soon = (f) => (typeof requestIdleCallback === 'function' ? requestIdleCallback(f, { timeout: 1000 }) : setTimeout(f, 100));
  soon(() => loadBible().then(() => soon(() => loadNaves().catch(() => { /* grounding goes on without topics */ })),
    () => { /* shown when the reader opens; grounding waits */ }));

  if (typeof S.extend === 'function') S.extend(ext);
  else window.SunmereExt = ext;
  if (typeof S.render === 'function') S.render();
  addShortcuts();
  addReviewLine();
})();
