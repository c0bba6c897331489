// Scripture grounding through the chat's real send, and reference links in the
// answers the development engine writes (it echoes the question back).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready() {
  const o = await openPage(browser, eng.url);
  o.bodies = [];
  o.libs = [];
  o.page.on('request', (r) => {
    if (r.url().endsWith('/v1/chat/completions') && r.method() === 'POST') o.bodies.push(JSON.parse(r.postData()));
    if (r.url().includes('/lib/')) o.libs.push(r.url().split('/lib/')[1]);
  });
  await until(() => o.page.evaluate(() => !!window.__bible));
  return o;
}

async function ask(o, text) {
  const { page } = o;
  const before = await page.locator('#msgs .bubble.ai').count();
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await until(async () => (await page.locator('#msgs .bubble.ai').count()) > before &&
    !(await page.evaluate(() => window.Sunmere.busy())), { message: 'answer' });
  const bubble = page.locator('#msgs .bubble.ai').last();
  // the reference material sent with the question
  const sent = o.bodies[o.bodies.length - 1].messages.at(-1).content;
  const system = sent.includes('\n<<<END REFERENCE>>>') ? sent.slice(0, sent.lastIndexOf('\n<<<END REFERENCE>>>')) : '';
  return {
    bubble,
    system,
    block: system.includes('<<<KJV>>>') ? system.slice(system.indexOf('<<<KJV>>>')) : null,
    used: await bubble.locator('.used .pill').allTextContents(),
    links: await bubble.locator('a.vref').evaluateAll((as) => as.map((a) => [a.textContent, a.closest('summary, details, code, pre') ? a.closest('summary, details, code, pre').tagName : '', a.dataset.v1])),
  };
}

test('a referenced verse is grounded, listed under the answer and linked to the reader', async () => {
  const o = await ready();
  try {
    await o.page.evaluate(() => window.__bible.loadBible());
    assert.ok(!o.libs.includes('web.json.gz'), 'the WEB waits for a question');
    const r = await ask(o, 'What does John 3:16 mean?');
    await until(() => o.libs.includes('web.json.gz'), { message: 'the first question fetches the WEB for its words' });
    assert.equal(r.block, '<<<KJV>>>\nJohn 3:16 \u2014 For God so loved the world, that he gave his only begotten Son, that whosoever believeth in him should not perish, but have everlasting life.\n<<<END KJV>>>');
    assert.ok(r.system.includes("\n\nKing James Version text from the user's built-in Bible."));
    assert.deepEqual(r.used, ['KJV John 3:16']);
    assert.deepEqual(r.links, [['John 3:16', '', '16']]);

    await r.bubble.locator('a.vref').click();
    await until(() => o.page.evaluate(() => document.getElementById('bible').classList.contains('open')), { message: 'reader' });
    assert.equal(await o.page.locator('#bTitle').textContent(), 'John 3');
    assert.deepEqual(await o.page.locator('#bBody .bverse.hit').evaluateAll((ps) => ps.map((p) => p.id)), ['bv16']);
    await o.page.keyboard.press('Escape');
    await o.page.evaluate(() => window.__bible.loadNaves());

    // a question without a reference: the verses that answer it, with the topics that led there
    const w = await ask(o, 'What did Samson kill the Philistines with?');
    assert.deepEqual(w.used, ['KJV topic: Samson', 'KJV search: 14 verses']);
    assert.match(w.block, /\nJudges 15:1[3-7] \u2014 /, 'the jawbone, or a verse beside it');
  } finally { await o.context.close(); }
});

test('"Is 5" grounds the chapter but is not linked; code and the reasoning summary are never linked', async () => {
  const o = await ready();
  try {
    await o.page.evaluate(() => window.__bible.loadBible());
    const r = await ask(o, 'Compare Is 5 with Psalm 23 and `John 3:16` in code');
    assert.deepEqual(r.used.slice(0, 3), ['KJV Isaiah 5', 'KJV Psalms 23', 'KJV John 3:16']);
    assert.ok(r.block.includes('\nIsaiah 5:1 \u2014 Now will I sing to my wellbeloved'));
    assert.deepEqual(r.links, [['Psalm 23', '', '0']], 'only the full book name without a verse becomes a link');
    assert.equal(await r.bubble.locator('code:has-text("John 3:16")').count(), 1);

    await o.page.check('#think');
    const t = await ask(o, 'Psalm 23 please');
    // the reasoning quotes the question: linked in its body, the summary stays plain
    assert.deepEqual(t.links.map((l) => l[1]), ['DETAILS', '']);
    assert.equal(await t.bubble.locator('summary a').count(), 0);
  } finally { await o.context.close(); }
});

test('no grounding with "Use the Bible" off; on, a question sent before the text has loaded waits for it, or for Stop', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.evaluate(() => window.__bible.loadBible());
    await page.uncheck('#useKjv');
    const off = await ask(o, 'What does John 3:16 mean?');
    assert.equal(off.block, null);
    assert.deepEqual(off.used, []);
    assert.deepEqual(off.links, [['John 3:16', '', '16']], 'linking does not depend on the toggle');

    // the setting survives a reload; the text is held back from here on
    let held = null;
    await page.route('**/lib/kjv.json.gz', (route) => { held = route; });
    await page.reload();
    await until(() => page.evaluate(() => !!window.__bible));
    assert.equal(await page.isChecked('#useKjv'), false);
    const offEarly = await ask(o, 'What does John 3:16 mean?');
    assert.equal(offEarly.block, null, 'off, nothing waits for the text');

    // on: the question waits, and Stop ends the wait without sending it
    await page.check('#useKjv');
    const sent = o.bodies.length;
    await page.fill('#input', 'What does John 3:16 mean?');
    await page.press('#input', 'Enter');
    await until(() => held && page.evaluate(() => window.Sunmere.busy()), { message: 'waiting for the text' });
    await page.click('#send');
    await until(() => page.evaluate(() => !window.Sunmere.busy()), { message: 'stopped' });
    assert.equal(o.bodies.length, sent, 'nothing was sent');

    // a word question: once the text is in, its verses and the dictionary entry go with it
    const answer = ask(o, 'What does charity mean in 1 Corinthians 13?');
    await until(() => page.evaluate(() => window.Sunmere.busy()), { message: 'the second question' });
    assert.equal(o.bodies.length, sent);
    await held.continue();
    const r = await answer;
    assert.ok(r.block.startsWith('<<<KJV>>>\n1 Corinthians 13:1 \u2014 Though I speak with the tongues of men and of angels'), r.block.slice(0, 200));
    assert.match(r.system, /<<<WORDS>>>\nG26 /);
    assert.deepEqual(r.used.slice(0, 1).concat(r.used.slice(-1)), ['KJV 1 Corinthians 13', 'Strong\u2019s G26']);
  } finally { await o.context.close(); }
});

// The ranking itself, on the real text: names with their possessives, the King James
// forms of words and the bridge from modern words, the room and the reference rule.
async function loadedPage() {
  const o = await ready();
  await o.page.evaluate(async () => { await window.__bible.loadBible(); await window.__bible.loadNaves(); });
  return o;
}

const near = (block, ref) => {
  const [, book, c, v] = /^(.+) (\d+):(\d+)$/.exec(ref);
  return block.split('\n').some((l) => {
    const m = /^(.+?) (\d+):(\d+) \u2014 /.exec(l);
    return m && m[1] === book && m[2] === c && Math.abs(+m[3] - +v) <= 2;
  });
};

test('names with possessives, King James forms and modern words find the answering verse', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const B = window.__bible;
      const terms = (q) => B.questionTerms(q).map((t) => t.word + (t.name ? '*' : ''));
      const toks = (w) => B.questionTerms(w)[0].toks;
      const bridge = ['donkey', 'rooster', 'pigs', 'engaged', 'killed', 'tomb', 'jail', 'snake', 'desert', 'dad'];
      const block = (q) => window.__bible.context(q, 5324).text;
      return {
        david: terms("Who was David's father?"),
        curly: terms('Who was Isaac\u2019s wife? And Jesus\' mother?'),
        forms: ['love', 'loved', 'loveth', 'lovest', 'loving'].map(B.stem),
        kept: ['priest', 'moses', 'jesus', 'sheep'].map((w) => toks(w).includes(w)),
        bridge: bridge.map((w) => [w, toks(w)]),
        answers: {
          'How did Absalom get stuck in a tree?': block('How did Absalom get stuck in a tree?'),
          'How many times would Peter deny Jesus before the rooster crowed?': block('How many times would Peter deny Jesus before the rooster crowed?'),
          "Who was Jesse's father?": block("Who was Jesse's father?"),
          'How old was Methuselah when he died?': block('How old was Methuselah when he died?'),
          'Who cut off the servant\u2019s ear when Jesus was arrested?': block('Who cut off the servant\u2019s ear when Jesus was arrested?'),
        },
      };
    });
    // the possessive goes, the name stays and counts for more; "who", "was" are not searched
    assert.deepEqual(r.david, ['david*', 'father']);
    assert.deepEqual(r.curly, ['isaac*', 'wife', 'jesus*', 'mother']);
    assert.equal(new Set(r.forms).size, 1, 'every form of love has one stem');
    assert.deepEqual(r.kept, [true, true, true, true]);
    const kjv = { donkey: 'ass', rooster: 'cock', pigs: 'swine', engaged: 'espoused', killed: 'slew', tomb: 'sepulchre', jail: 'prison', snake: 'serpent', desert: 'wilderness', dad: 'father' };
    for (const [w, t] of r.bridge) assert.ok(t.includes(kjv[w]), w + ' -> ' + kjv[w] + ' in ' + t.join(' '));
    const expect = {
      'How did Absalom get stuck in a tree?': '2 Samuel 18:9',
      'How many times would Peter deny Jesus before the rooster crowed?': 'Matthew 26:34',
      "Who was Jesse's father?": 'Ruth 4:22',
      'How old was Methuselah when he died?': 'Genesis 5:27',
      'Who cut off the servant\u2019s ear when Jesus was arrested?': 'John 18:10',
    };
    for (const [q, ref] of Object.entries(expect)) assert.ok(near(r.answers[q], ref), q + ' should hold ' + ref + ':\n' + r.answers[q]);
  } finally { await o.context.close(); }
});

test('names as the King James spells them: æ is "ae", and hyphenated, joined and split names are one', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const B = window.__bible;
      const refs = (list) => list.map((e) => B.NAMES[e.b] + ' ' + e.c + ':' + e.v);
      return {
        terms: B.questionTerms('Did Cæsar go to Beer Sheba or Kirjath-jearim?').map((t) => t.word),
        caesar: refs(B.search('Caesar')).length,
        caesarTyped: refs(B.search('C\u00e6sar')).length,
        beersheba: refs(B.search('Beersheba')),
        hyphen: refs(B.search('beer-sheba')).length,
        bethlehem: refs(B.search('Bethlehem')),
        marked: B.mark('decree from C\u00e6sar Augustus at Beer-sheba', 'caesar beersheba'),
        block: B.context('What did Abraham plant at Beersheba?', 5324).text,
      };
    });
    assert.deepEqual(r.terms, ['caesar', 'beersheba', 'kirjathjearim']);
    assert.ok(r.caesar >= 28, r.caesar + ' verses of Caesar');
    assert.equal(r.caesarTyped, r.caesar);
    assert.ok(r.beersheba.includes('Genesis 21:33'), r.beersheba.join(', '));
    assert.equal(r.hyphen, r.beersheba.length);
    // the Old Testament's Beth-lehem and the New's Bethlehem
    assert.ok(r.bethlehem.includes('Ruth 1:1') && r.bethlehem.includes('Matthew 2:1'), r.bethlehem.join(', '));
    assert.equal(r.marked, 'decree from <mark>C\u00e6sar</mark> Augustus at <mark>Beer-sheba</mark>');
    assert.ok(near(r.block, 'Genesis 21:33'), r.block);
  } finally { await o.context.close(); }
});

test('the World English Bible\'s words find a verse the King James says otherwise, and its own words still lead', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(async () => {
      const B = window.__bible;
      await B.groundWeb();
      const q = "Which woman drove a tent peg through Sisera's head?";
      const withWeb = { terms: B.questionTerms(q).map((t) => t.word), block: B.context(q, 5324).text, first: B.rankWindows('What did Samson kill the Philistines with?', 14)[0].at };
      B.RANK.web = false;
      const without = { terms: B.questionTerms(q).map((t) => t.word), block: B.context(q, 5324).text, first: B.rankWindows('What did Samson kill the Philistines with?', 14)[0].at };
      B.RANK.web = true;
      return { withWeb, without };
    });
    // "peg" is no King James word ("a nail of the tent"): only the WEB has it
    assert.ok(r.withWeb.terms.includes('peg') && !r.without.terms.includes('peg'), r.withWeb.terms.join(' ') + ' / ' + r.without.terms.join(' '));
    assert.ok(near(r.withWeb.block, 'Judges 4:21'), r.withWeb.block);
    assert.ok(!near(r.without.block, 'Judges 4:21'), 'found by the King James words alone: the test shows nothing');
    assert.equal(r.withWeb.first, r.without.first, 'a question the King James words answer keeps its first verse');
  } finally { await o.context.close(); }
});

test('a book\'s name counts its verses only when it is asked as a book', async () => {
  const o = await loadedPage();
  try {
    const books = await o.page.evaluate((qs) => qs.map((q) => window.__bible.questionTerms(q)
      .filter((t) => t.book >= 0).map((t) => window.__bible.NAMES[t.book]).join(', ')), [
      'Why did the Hebrews have to make bricks without straw?',
      'What does the epistle to the Hebrews say about faith?',
      'Why did the Romans put Paul in chains?',
      'What was John the Baptist\'s father called?',
      'What does the first epistle of John say about love?',
      'What does 1 John say about love?',
      "In John's gospel, who came to Jesus by night?",
      'What does the Lord require of us according to Micah?',
      'How long do we live according to the psalms?',
      'What did the Old Testament prophets say about a virgin?',
    ]);
    assert.deepEqual(books, ['', 'Hebrews', '', '', '1 John', '1 John', 'John', 'Micah', 'Psalms', '']);
    const terms = await o.page.evaluate(() => window.__bible.questionTerms('What did the Old Testament prophets say about a virgin?').map((t) => t.word));
    assert.deepEqual(terms, ['prophets', 'virgin'], 'the Old Testament is no word to search for');
  } finally { await o.context.close(); }
});

test('one word of a question, or the topic lines alone, cannot fill the lines', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const B = window.__bible;
      // the windows that hold only one of the question's terms, by that term
      const alone = (q) => { const c = {}; for (const w of B.rankWindows(q, 14)) if (w.alone) c[w.alone] = (c[w.alone] || 0) + 1; return Math.max(0, ...Object.values(c)); };
      const q = 'Is it a sin to get drunk?';
      const on = alone(q);
      B.RANK.alone = false;
      const off = alone(q);
      B.RANK.alone = true;
      return { on, off };
    });
    assert.ok(r.on <= 3, r.on + ' windows of one term');
    assert.ok(r.off > r.on, 'without the rule: ' + r.off);
  } finally { await o.context.close(); }
});

test('everyday questions get the curated topics\' passages first, in the words people type', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const lines = (c) => c.text.slice(c.text.indexOf('<<<KJV>>>\n') + 10, c.text.indexOf('\n<<<END KJV>>>')).split('\n').map((l) => l.split(' \u2014 ')[0]);
      const ask = (q) => { const c = window.__bible.context(q, 5324); return { used: c.used, lines: lines(c) }; };
      return {
        worry: ask('What does the Bible say about worry?'),
        money: ask("I'm worried about money"),
        sleep: ask("I can't sleep, I keep lying awake at night"),
        spirit: ask('Who is the Holy Spirit?'),
        job: ask('Which land did Job live in?'),
        ref: ask('What does Romans 8:28 say about worry?'),
      };
    });
    assert.deepEqual(r.worry.used, ['KJV topic: worry'], 'nothing left for the search to add');
    for (const ref of ['Matthew 6:25', 'Matthew 6:33', 'Philippians 4:6', 'Philippians 4:7', '1 Peter 5:7']) assert.ok(r.worry.lines.includes(ref), ref + ' in ' + r.worry.lines.join(', '));
    assert.equal(r.worry.lines[0], 'Matthew 6:25');
    assert.ok(r.worry.lines.length <= 14, r.worry.lines.length + ' lines');
    // two topics share the lines: each one's first passage comes before a long passage's rest
    assert.deepEqual(r.money.used.slice(0, 2), ['KJV topic: worry', 'KJV topic: money']);
    for (const ref of ['1 Timothy 6:10', 'Philippians 4:6', 'Matthew 6:24', '1 Peter 5:7']) assert.ok(r.money.lines.includes(ref), ref + ' in ' + r.money.lines.join(', '));
    // a topic beyond the first table, by a phrase
    assert.equal(r.sleep.used[0], 'KJV topic: sleep');
    assert.equal(r.sleep.lines[0], 'Psalms 4:8');
    assert.equal(r.spirit.used[0], 'KJV topic: holy spirit');
    assert.equal(r.spirit.lines[0], 'John 14:26');
    // a book's name used as a name is no key, and a reference leaves the topics out
    assert.ok(!r.job.used.some((u) => u.startsWith('KJV topic: work')), r.job.used.join(', '));
    assert.ok(!r.ref.used.includes('KJV topic: worry'), r.ref.used.join(', '));
    assert.equal(r.ref.lines[0], 'Romans 8:28');
  } finally { await o.context.close(); }
});

test('who-questions: the verse of the act within a person\'s topic line, and the story rather than the curated topics', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const B = window.__bible;
      B.buildIndex();
      const ask = (q) => { const c = B.context(q, 5324); return { used: c.used, text: c.text }; };
      const goliath = ask('Who killed Goliath?');
      // GOLIATH's "is killed by David" spans 1 Samuel 17:4-51: too long to count whole
      B.RANK.within = false;
      const without = ask('Who killed Goliath?');
      B.RANK.within = true;
      return {
        goliath, without, ark: ask('Who built the ark?'),
        pregnant: ask('Who was pregnant with John the Baptist?'),
        worried: ask("I'm pregnant and worried"),
        lonely: ask('Who can I talk to when I feel lonely?'),
      };
    });
    assert.ok(near(r.goliath.text, '1 Samuel 17:50'), r.goliath.text);
    assert.ok(!near(r.without.text, '1 Samuel 17:50'), 'without the long range: ' + r.without.text);
    // "built" is the King James "build", and NOAH's line "Builds an ark" holds Genesis 6:14
    assert.ok(near(r.ark.text, 'Genesis 6:14'), r.ark.text);
    // a who-question about the story wants its verses, not the passages for expectant mothers;
    // a question in the present keeps the curated topics
    assert.ok(!r.pregnant.used.includes('KJV topic: pregnant'), r.pregnant.used.join(', '));
    assert.ok(!near(r.pregnant.text, 'Psalms 139:13'), r.pregnant.text);
    assert.equal(r.worried.used[0], 'KJV topic: worry');
    assert.ok(r.worried.used.includes('KJV topic: pregnant'), r.worried.used.join(', '));
    assert.equal(r.lonely.used[0], 'KJV topic: lonely');
  } finally { await o.context.close(); }
});

test('a written reference comes first, and the verses stay within the room given', async () => {
  const o = await loadedPage();
  try {
    const r = await o.page.evaluate(() => {
      const ctx = (q, a) => window.__bible.context(q, a);
      const lines = (c) => c.text.slice(c.text.indexOf('<<<KJV>>>\n') + 10, c.text.indexOf('\n<<<END KJV>>>')).split('\n');
      const first = ctx('Who tricked Eve in Genesis 3:13, and what did the serpent say?', 5324);
      const wide = ctx('What does the Bible say about shepherds and sheep and lambs and flocks?', 5324);
      const small = ctx('What does the Bible say about shepherds and sheep and lambs and flocks?', 600);
      return { first: lines(first), firstUsed: first.used, wide: lines(wide), small: lines(small) };
    });
    assert.match(r.first[0], /^Genesis 3:13 \u2014 /);
    assert.equal(r.firstUsed[0], 'KJV Genesis 3:13');
    // with a reference the search adds at most six verses
    assert.ok(r.first.length >= 2 && r.first.length <= 7, r.first.length + ' lines');
    assert.ok(r.wide.length > 6 && r.wide.length <= 14, r.wide.length + ' lines');
    // the room is at least 1500 characters, and never overrun
    const size = (ls) => ls.reduce((n, l) => n + l.length + 1, 0);
    assert.ok(size(r.small) <= 1500, size(r.small) + ' characters');
    assert.ok(r.small.length < r.wide.length);
  } finally { await o.context.close(); }
});

test('topics that cannot be fetched say so by name', async () => {
  const o = await openPage(browser, eng.url, { routes: [['**/lib/naves.json.gz', (r) => r.fulfill({ status: 404, body: '' })]] });
  const { page } = o;
  try {
    await until(() => page.evaluate(() => !!window.__bible));
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 6, c: 15 }));
    await page.locator('#bv15 .vn').click();
    await page.click('#bTopics');
    await until(() => page.locator('#bBody .bnote.err').count().then((n) => n > 0), { message: 'the failure shown' });
    assert.equal(await page.locator('#bBody .bnote.err').textContent(), 'The topics could not be loaded (404).');
  } finally { await o.context.close(); }
});

test('the reader lists the topics of a selected verse, and a topic its verses', async () => {
  const o = await ready();
  const { page } = o;
  try {
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 6, c: 15 }));
    await page.locator('#bv15 .vn').click();
    await page.click('#bTopics');
    await until(() => page.locator('#bTitle').textContent().then((t) => t === 'Topics for Judges 15:15'), { message: 'topics view' });
    const samson = page.locator('a.btopic', { has: page.locator('b', { hasText: /^Samson$/ }) });
    assert.match(await samson.textContent(), /jawbone of a donkey/);
    // the list shows each line's words, without the numbering or a "see" whose references are left out
    const gists = await page.locator('a.btopic').allTextContents();
    assert.ok(gists.includes('Judge Samson'), gists.join(' | '));
    assert.ok(gists.includes('Philistines For their history during the leadership of Samson'), gists.join(' | '));
    await samson.click();
    assert.equal(await page.locator('#bTitle').textContent(), 'Samson');
    const line = page.locator('.btopic-line', { hasText: 'jawbone' });
    assert.equal(await line.textContent(), 'Kills one-thousand Philistines with the jawbone of a donkey Judges 15:13-17');
    await line.locator('a', { hasText: 'Judges 15:13-17' }).click();
    assert.equal(await page.locator('#bTitle').textContent(), 'Judges 15');
    assert.deepEqual(await page.locator('#bBody .bverse.hit').evaluateAll((ps) => ps.map((p) => p.id)), ['bv13', 'bv14', 'bv15', 'bv16', 'bv17']);
    // Back returns through the topic to the verse's topics
    await page.click('#bBack');
    assert.equal(await page.locator('#bTitle').textContent(), 'Samson');
    await page.click('#bBack');
    assert.equal(await page.locator('#bTitle').textContent(), 'Topics for Judges 15:15');

    // the last verse of a line's range, and a line's single verse, list their topic too
    for (const [v, line] of [[17, 'jawbone of a donkey'], [18, 'Miraculously supplied with water'], [13, 'jawbone of a donkey']]) {
      await page.evaluate((v) => window.__bible.go({ kind: 'topics', b: 6, c: 15, v }), v);
      assert.equal(await page.locator('#bTitle').textContent(), 'Topics for Judges 15:' + v);
      assert.match(await samson.textContent(), new RegExp(line), 'Judges 15:' + v);
    }
  } finally { await o.context.close(); }
});

test('the WEB words asked for before the King James text is in are indexed once it is', async () => {
  let release;
  const held = new Promise((r) => { release = r; });
  const o = await openPage(browser, eng.url, { routes: [['**/lib/kjv.json.gz', async (r) => { await held; await r.continue(); }]] });
  const { page } = o;
  try {
    await until(() => page.evaluate(() => !!window.__bible));
    const fetched = page.waitForResponse('**/lib/web.json.gz');
    const web = page.evaluate(() => window.__bible.groundWeb().then((w) => w.norm.length, (e) => String(e)));
    await (await fetched).finished();
    // a few turns of the page's own loop: the WEB is read, the King James text still held
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    release();
    assert.equal(await web, 31102);
  } finally { await o.context.close(); }
});
