  // Verse of the day: a card on the empty chat's start screen, after the shortcuts. The
  // list below is references only; their words are carried beside it in daily-text.js
  // (made from kjv.json.gz by tools/kjv/daily.mjs), so the card is whole when first drawn:
  // waiting for the text, which loads when the page is first idle, would move everything
  // under the card once it came. A date picks a verse by its local calendar day, stepping
  // through the list by a stride that shares no factor with its length: the same verse all
  // day, another the next day, and none again until the whole list has been shown.
  const DAILY_REFS = `
    Genesis 1:1 1:27 2:7 3:15 8:22 12:2 15:6 18:14 28:15 50:20
    Exodus 3:14 14:14 20:3 20:12 33:14 34:6
    Leviticus 19:18
    Numbers 6:24 6:25 6:26 23:19
    Deuteronomy 6:4 6:5 30:19 31:6 31:8
    Joshua 1:9 24:15
    Ruth 1:16
    1 Samuel 3:10 15:22 16:7
    2 Samuel 22:31
    1 Kings 18:21 19:12
    2 Kings 6:16
    1 Chronicles 16:34
    2 Chronicles 7:14 16:9
    Nehemiah 8:10
    Esther 4:14
    Job 1:21 13:15 19:25 23:10 42:2
    Psalms 1:1 1:2 1:3 3:3 4:8 5:3 8:4 16:8 16:11 18:2 19:7 19:14 20:7 23:3 23:4 23:6 25:4 27:4 27:14 28:7
    30:5 31:24 32:8 34:4 34:8 34:18 37:4 37:5 37:7 40:8 42:11 46:10 51:10 51:12 55:22 56:3 62:8 73:26 84:11
    90:2 90:12 91:1 91:2 91:11 95:1 100:4 103:2 103:8 103:11 103:12 107:1 118:6 118:24 119:11 119:105 121:2
    121:7 121:8 136:1 139:14 139:23 145:8 145:18 147:3 150:6
    Proverbs 1:7 3:5 3:6 4:23 9:10 14:12 15:1 16:3 16:9 16:18 17:17 17:22 18:10 18:24 22:6 27:17 31:10 31:30
    Ecclesiastes 3:1 3:11 12:1 12:13
    Song of Solomon 8:7
    Isaiah 1:18 6:3 6:8 7:14 9:6 26:3 30:21 40:8 40:29 40:31 41:10 41:13 43:2 43:19 49:15 53:5 53:6 55:8
    55:9 55:11 60:1 61:1 64:8
    Jeremiah 1:5 17:7 17:9 29:11 29:13 31:3 33:3
    Lamentations 3:22 3:23 3:25
    Ezekiel 36:26
    Daniel 3:17
    Hosea 6:6
    Joel 2:28
    Amos 5:24
    Jonah 2:9
    Micah 6:8 7:7
    Nahum 1:7
    Habakkuk 2:14 3:19
    Zephaniah 3:17
    Zechariah 4:6 9:9
    Malachi 3:6
    Matthew 1:21 1:23 4:4 4:19 5:3 5:4 5:5 5:6 5:7 5:8 5:9 5:14 5:16 5:44 6:9 6:21 6:26 6:33 6:34 7:7 7:12
    11:28 11:29 11:30 16:18 16:24 16:26 18:20 19:14 19:26 22:37 22:39 24:35 25:40 26:41 28:19 28:20
    Mark 8:36 9:23 10:27 10:45 11:24 16:15
    Luke 1:37 2:10 2:11 2:14 6:31 6:38 9:23 15:10 18:27 19:10 23:34
    John 1:1 1:12 1:14 1:29 3:3 3:16 3:17 4:24 5:24 6:35 8:12 8:32 8:36 10:10 10:11 10:27 11:25 11:35 13:34
    13:35 14:1 14:2 14:6 14:15 14:27 15:5 15:12 15:13 16:33 20:29
    Acts 1:8 2:38 4:12 16:31 17:28
    Romans 1:16 3:23 5:1 5:8 6:23 8:1 8:28 8:31 8:37 8:38 8:39 10:9 10:13 10:17 12:1 12:2 12:12 15:13
    1 Corinthians 2:9 3:16 6:19 10:13 10:31 13:4 13:13 15:57 15:58 16:14
    2 Corinthians 5:7 5:17 5:21 9:7 12:9
    Galatians 2:20 3:28 5:1 5:22 6:2 6:9
    Ephesians 2:8 2:10 3:20 4:32 6:10
    Philippians 1:6 1:21 2:5 4:4 4:6 4:7 4:8 4:13 4:19
    Colossians 3:2 3:23
    1 Thessalonians 5:16 5:17 5:18
    2 Thessalonians 3:3
    1 Timothy 1:15 2:5 4:12 6:10
    2 Timothy 1:7 2:15 3:16 4:7
    Titus 3:5
    Hebrews 4:12 4:16 11:1 11:6 12:2 13:5 13:8
    James 1:5 1:17 1:19 1:22 4:7 4:8
    1 Peter 2:9 3:15 4:8 5:7
    2 Peter 3:9
    1 John 1:9 3:1 4:4 4:8 4:18 4:19
    3 John 1:4
    Jude 1:24
    Revelation 1:8 3:20 4:11 21:4 21:5 22:13
  `;
  const DAILY_STEP = 197;
  let dailyList = null;
  let dailyDay = '';

  // "Book c:v c:v …" lines; a line of references alone goes on with the book above it.
  function dailyVerses() {
    if (dailyList) return dailyList;
    const out = [];
    let b = -1;
    for (const line of DAILY_REFS.trim().split('\n')) {
      const toks = line.trim().split(' ');
      const at = toks.findIndex((t) => t.includes(':'));
      if (at > 0) b = NAMES.indexOf(toks.slice(0, at).join(' '));
      for (const t of toks.slice(at)) {
        const [c, v] = t.split(':').map(Number);
        out.push({ b, c, v, text: DAILY_TEXT[out.length] || '' });
      }
    }
    dailyList = out;
    return out;
  }

  function dailyVerse(date) {
    const list = dailyVerses();
    const day = dayNumber(dayStamp(date || new Date()));
    const d = list[((day * DAILY_STEP) % list.length + list.length) % list.length];
    return { b: d.b, c: d.c, v: d.v, text: d.text, label: refLabel({ b: d.b, c: d.c, v1: d.v, v2: d.v }) };
  }

  function dailyCard() {
    const d = dailyVerse();
    dailyDay = todayStamp();
    const card = document.createElement('section');
    card.className = 'vday';
    card.setAttribute('aria-labelledby', 'vdayH');
    card.innerHTML = '<h2 class="vday-h" id="vdayH">Verse of the day</h2><p class="vday-t" id="vdayT">' + show(d.text) + '</p>' +
      '<p class="vday-ref">' + esc(d.label) + '</p><div class="vday-tools">' +
      '<button type="button" data-vday="read">Read in context</button>' +
      '<button type="button" data-vday="ask">Ask about this verse</button></div>';
    card.addEventListener('click', (e) => {
      const btn = e.target.closest('[data-vday]');
      if (!btn) return;
      if (btn.dataset.vday === 'read') openBible({ kind: 'chapter', b: d.b, c: d.c, v1: d.v, v2: d.v });
      else askDaily(d);
    });
    return card;
  }

  function askDaily(d) {
    ask('Explain ' + d.label + ' (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"' +
      plain(d.text) + '"', d.label);
  }

  function addDaily() {
    const box = $('msgs');
    const empty = box && emptyView(box);
    if (!empty) return;
    const had = empty.querySelector('.vday');
    if (had && dailyDay === todayStamp()) return;
    const card = dailyCard();
    if (had) { had.replaceWith(card); return; }
    // Right under the shortcuts, whichever of the two watchers of the view runs first.
    addShortcuts();
    const row = empty.querySelector('.bible-cta');
    if (row) row.after(card); else empty.appendChild(card);
  }

  // A page left open overnight shows the new day's verse and reading when it is looked at again.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden || dailyDay === todayStamp()) return;
    addDaily();
    redrawPlans();
  });
  if (msgsBox) new MutationObserver(addDaily).observe(msgsBox, { childList: true });
  addDaily();
