// Study notes on the real chat page: highlights, bookmarks, verse notes, saved answers,
// the Notes view (list, filters, search, export), backups and the database upgrade.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { writePage, startEngine, launchBrowser, openPage, until, backupJSON, restore, STORE } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

async function ready(opts) {
  const o = await openPage(browser, eng.url, opts);
  await until(() => o.page.evaluate(() => !!window.__bible), { message: 'Bible script' });
  await o.page.evaluate(() => window.__bible.loadBible());
  return o;
}
const reloaded = async (page) => {
  await page.reload();
  await page.evaluate(() => window.__page.whenStarted());
  await page.evaluate(() => window.__bible.loadBible());
};
const chapter = (page, b, c) => page.evaluate(([b, c]) => window.__bible.openBible({ kind: 'chapter', b, c }), [b, c]);
async function select(page, ...verses) {
  for (const v of verses) await page.click(`#bv${v} .vn`);
}
const colours = (page, from, to) => page.evaluate(([from, to]) => {
  const out = {};
  for (let v = from; v <= to; v++) out[v] = [...document.getElementById('bv' + v).classList].filter((k) => k.startsWith('hl-')).join(' ');
  return out;
}, [from, to]);
const marks = (page) => page.evaluate(() => [...document.querySelectorAll('#bBody .nmark')].map((b) => b.closest('.bverse').id + ' ' + b.className.split(' ')[1]));
const stored = (page, store = 'notes') => page.evaluate(([db, store]) => new Promise((res) => {
  const r = indexedDB.open(db);
  r.onsuccess = () => {
    if (!r.result.objectStoreNames.contains(store)) { r.result.close(); res(null); return; }
    const g = r.result.transaction(store).objectStore(store).getAll();
    g.onsuccess = () => { r.result.close(); res(g.result); };
  };
}), [STORE + '.db', store]);
const JOHN = 42;

test('highlights: each colour, recolouring and removal split a range; shown in the chapter and in search results; kept after a reload', async () => {
  const { context, page } = await ready();
  try {
    await chapter(page, JOHN, 3);
    await select(page, 16, 17, 18, 19);
    const names = await page.locator('#bBar .bmarkrow button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') || b.textContent));
    assert.deepEqual(names, ['Highlight yellow', 'Highlight green', 'Highlight blue', 'Highlight pink', 'Remove highlight', 'Bookmark', 'Add note']);
    await page.getByRole('button', { name: 'Highlight yellow' }).click();
    await until(async () => (await colours(page, 16, 16))[16] === 'hl-yellow');
    assert.equal(await page.isHidden('#bBar'), true, 'the selection ends');

    await select(page, 17);
    await page.getByRole('button', { name: 'Highlight green' }).click();
    await select(page, 19);
    await page.getByRole('button', { name: 'Highlight pink' }).click();
    await select(page, 16);
    await page.getByRole('button', { name: 'Remove highlight' }).click();
    await select(page, 20);
    await page.getByRole('button', { name: 'Highlight blue' }).click();
    await until(async () => (await colours(page, 20, 20))[20] === 'hl-blue');
    const want = { 15: '', 16: '', 17: 'hl-green', 18: 'hl-yellow', 19: 'hl-pink', 20: 'hl-blue', 21: '' };
    assert.deepEqual(await colours(page, 15, 21), want);
    const recs = (await stored(page)).map((n) => [n.color, n.refs[0].v1, n.refs[0].v2]).sort((a, b) => a[1] - b[1]);
    assert.deepEqual(recs, [['green', 17, 17], ['yellow', 18, 18], ['pink', 19, 19], ['blue', 20, 20]], 'one colour per verse');

    await page.fill('#bq', 'condemn');
    await page.press('#bq', 'Enter');
    await until(() => page.locator('#bBody .bres').count().then((n) => n > 0));
    const res = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('#bBody .bres')]
      .filter((a) => a.dataset.b === '42' && a.dataset.c === '3').map((a) => [a.dataset.v, a.className])));
    assert.deepEqual(res, { 17: 'bres hl-green', 18: 'bres hl-yellow', 19: 'bres hl-pink' });

    await reloaded(page);
    await chapter(page, JOHN, 3);
    assert.deepEqual(await colours(page, 15, 21), want);
  } finally { await context.close(); }
});

test('bookmarks and verse notes: created from a selection, marked, opened, edited and deleted; kept after a reload', async () => {
  const { context, page, dialogs } = await ready();
  try {
    await chapter(page, JOHN, 3);
    await select(page, 16, 17, 21);
    await page.getByRole('button', { name: 'Bookmark' }).click();
    await page.getByRole('textbox', { name: 'Bookmark label' }).fill('Gospel <in> brief');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await page.textContent('.nbox-label')) === 'Gospel <in> brief');
    assert.match(await page.textContent('.nbox-h'), /^Bookmark · John 3:16-17, 21 \d{4}-\d\d-\d\d$/);

    await select(page, 1, 2);
    await page.getByRole('button', { name: 'Add note' }).click();
    await page.getByRole('textbox', { name: 'Note text' }).fill('**Nicodemus** came *by night*');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await marks(page)).length === 3);
    assert.deepEqual(await marks(page), ['bv1 nmark-note', 'bv16 nmark-bookmark', 'bv21 nmark-bookmark'], 'a mark at each run');
    assert.equal(await page.innerHTML('.nbox-md'), '<p><b>Nicodemus</b> came <i>by night</i></p>');

    // A blank edit keeps the note's words.
    await page.click('.nbox [data-act="edit"]');
    await page.fill('.nbox-in', '   ');
    await page.click('.nbox [data-act="save"]');
    await until(() => page.isVisible('.nbox-md'));
    assert.match(await page.innerHTML('.nbox-md'), /Nicodemus/);

    await reloaded(page);
    await chapter(page, JOHN, 3);
    assert.deepEqual(await marks(page), ['bv1 nmark-note', 'bv16 nmark-bookmark', 'bv21 nmark-bookmark']);
    assert.equal(await page.locator('.nbox').count(), 0);
    await page.getByRole('button', { name: 'Open note on John 3:1' }).click();
    await page.click('.nbox [data-act="edit"]');
    await page.fill('.nbox-in', 'A ruler of the Jews');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await page.textContent('.nbox-md')) === 'A ruler of the Jews');
    assert.deepEqual((await stored(page)).filter((n) => n.kind === 'note').map((n) => n.text), ['A ruler of the Jews']);
    assert.deepEqual(await page.evaluate(() => window.__bible.state().sel), [], 'clicking marks selects no verse');

    await page.getByRole('button', { name: 'Open bookmark on John 3:16' }).click();
    await page.getByRole('button', { name: 'Edit label' }).click();
    await page.fill('.nbox-in', '');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await page.textContent('.nbox-label')) === 'No label');
    await page.getByRole('button', { name: 'Delete' }).click();
    await until(async () => (await marks(page)).length === 1);
    assert.deepEqual(dialogs, [], 'a bookmark goes without asking');
    await page.getByRole('button', { name: 'Open note on John 3:1' }).click();
    await page.getByRole('button', { name: 'Delete' }).click();
    await until(async () => (await marks(page)).length === 0);
    assert.deepEqual(dialogs, ["Delete this note? This can't be undone."]);
    assert.deepEqual(await stored(page), []);
  } finally { await context.close(); }
});

test('a note being written survives repaints of the chapter, and a refused save keeps it to try again', async () => {
  const { context, page, dialogs } = await ready({ init: () => {
    const put = IDBObjectStore.prototype.put;
    IDBObjectStore.prototype.put = function (...args) {
      if (window.__refuse && this.name === 'notes') throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
      return put.apply(this, args);
    };
  } });
  const other = (id, v) => page.evaluate(([id, v]) => window.Sunmere.notes.save([{ id, kind: 'bookmark', label: '', refs: [{ b: 42, c: 3, v1: v, v2: v }], created: 2, updated: 2 }], []), [id, v]);
  const refuse = (on) => page.evaluate((on) => { window.__refuse = on; }, on);
  const noteTexts = async () => (await stored(page)).filter((n) => n.kind === 'note').map((n) => n.text).sort();
  try {
    await page.evaluate(() => window.Sunmere.notes.save([{ id: 'old', kind: 'note', text: 'Old words', refs: [{ b: 42, c: 3, v1: 2, v2: 2 }], created: 1, updated: 1 }], []));
    await chapter(page, JOHN, 3);
    const editor = page.locator('.nbox-in');

    // A new note while another verse is highlighted.
    await select(page, 1);
    await page.getByRole('button', { name: 'Add note' }).click();
    await editor.fill('Half a thought');
    await select(page, 16);
    await page.getByRole('button', { name: 'Highlight yellow' }).click();
    await until(async () => (await colours(page, 16, 16))[16] === 'hl-yellow');
    assert.equal(await editor.inputValue(), 'Half a thought');

    // Refused: the draft stays through the next repaint, and Save works again.
    await refuse(true);
    await page.click('.nbox [data-act="save"]');
    await until(() => dialogs.length === 1, { message: 'the failure told' });
    assert.match(dialogs[0], /^Your browser could not save your notes \(QuotaExceededError\)/);
    await refuse(false);
    await other('b1', 30);
    assert.equal(await editor.inputValue(), 'Half a thought');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await page.locator('.nbox-md').count()) === 1, { message: 'the saved note' });
    assert.deepEqual(await noteTexts(), ['Half a thought', 'Old words']);

    // An edited note keeps the edit (and the focus) through a repaint; a refused save
    // can still be cancelled, and the next Edit starts from what is stored.
    await page.getByRole('button', { name: 'Open note on John 3:2' }).click();
    await page.click('.nbox [data-act="edit"]');
    await editor.fill('New words');
    await other('b2', 31);
    assert.equal(await editor.inputValue(), 'New words');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('nbox-in')), true);
    await refuse(true);
    await page.click('.nbox [data-act="save"]');
    await until(() => dialogs.length === 2, { message: 'the second failure' });
    await refuse(false);
    assert.equal(await editor.inputValue(), 'New words');
    await page.click('.nbox [data-act="cancel"]');
    assert.equal(await page.textContent('.nbox-md'), 'Old words');
    await page.click('.nbox [data-act="edit"]');
    assert.equal(await editor.inputValue(), 'Old words');
    await editor.fill('Newer words');
    await page.click('.nbox [data-act="save"]');
    await until(async () => (await page.locator('.nbox-md').count()) === 1, { message: 'the edit saved' });
    assert.deepEqual(await noteTexts(), ['Half a thought', 'Newer words']);
  } finally { await context.close(); }
});

test('"Save to notes" keeps the answer, its question, chat and cited verses, and shows it under each verse', async () => {
  const { context, page } = await ready();
  try {
    await page.fill('#input', 'Compare John 3:16 with Romans 8:28-29 and Psalm 23');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => !window.__page.state().busy && !!document.querySelector('.bubble.ai .tools')), { message: 'answer' });
    const save = page.getByRole('button', { name: 'Save to notes' });
    await save.click();
    await until(() => page.getByRole('button', { name: 'Saved to notes' }).isDisabled());
    const [n] = await stored(page);
    const chat = await page.evaluate(() => window.__page.state().current);
    assert.deepEqual({ kind: n.kind, question: n.question, chat: n.chat, chatId: n.chatId, text: n.text, refs: n.refs },
      { kind: 'answer', question: 'Compare John 3:16 with Romans 8:28-29 and Psalm 23', chat: chat.title, chatId: chat.id,
        text: chat.messages[1].content,
        refs: [{ b: 42, c: 3, v1: 16, v2: 16 }, { b: 44, c: 8, v1: 28, v2: 29 }, { b: 18, c: 23, v1: 0, v2: 0 }] });
    // A redraw remembers it was saved.
    await page.evaluate(() => window.Sunmere.render());
    assert.equal(await page.getByRole('button', { name: 'Saved to notes' }).count(), 1);

    for (const [b, c, v] of [[42, 3, 16], [44, 8, 28], [18, 23, 1]]) {
      await chapter(page, b, c);
      assert.deepEqual(await marks(page), [`bv${v} nmark-answer`]);
    }
    await page.click('.nmark-answer');
    assert.equal(await page.textContent('.nbox-q'), 'Question: Compare John 3:16 with Romans 8:28-29 and Psalm 23');
    assert.match(await page.innerHTML('.nbox-md'), /<b>development engine<\/b>/, 'the answer is drawn as Markdown');

    // Deleted in the reader, the answer can be saved again, with no redraw of the chat.
    await page.click('.nbox [data-act="delete"]');
    await until(async () => (await stored(page)).length === 0, { message: 'deleted' });
    await until(() => page.getByRole('button', { name: 'Save to notes' }).isEnabled(), { message: 'the button back' });
    assert.equal(await page.getByRole('button', { name: 'Saved to notes' }).count(), 0);
  } finally { await context.close(); }
});

// Four notes with fixed times, one of each kind, through the page's own store.
const SEED = [
  { id: 'n1', kind: 'highlight', color: 'green', refs: [{ b: 0, c: 1, v1: 1, v2: 2 }], created: Date.UTC(2026, 0, 1), updated: Date.UTC(2026, 0, 1) },
  { id: 'n2', kind: 'bookmark', label: 'Shepherd', refs: [{ b: 18, c: 23, v1: 1, v2: 1 }], created: Date.UTC(2026, 0, 2), updated: Date.UTC(2026, 0, 2) },
  { id: 'n3', kind: 'note', text: 'Light <script> & darkness in 1 John', refs: [{ b: 42, c: 1, v1: 4, v2: 5 }], created: Date.UTC(2026, 0, 3), updated: Date.UTC(2026, 0, 3) },
  { id: 'n4', kind: 'answer', text: 'The **light** shines.', question: 'What is light?', chat: 'Light', chatId: 'c1',
    refs: [{ b: 42, c: 1, v1: 5, v2: 5 }, { b: 0, c: 1, v1: 3, v2: 3 }], created: Date.UTC(2026, 0, 4), updated: Date.UTC(2026, 0, 4) },
];
const rows = (page) => page.locator('#nList .nrow').evaluateAll((as) => as.map((a) => a.dataset.open));

test('the Notes view lists newest first, filters by kind and book, searches with escaped snippets, opens rows and exports Markdown', async () => {
  const { context, page } = await ready();
  try {
    await page.evaluate((seed) => window.Sunmere.notes.save(seed, []), SEED);
    await page.getByRole('button', { name: 'Notes', exact: true }).click();
    await until(async () => (await rows(page)).length === 4);
    assert.equal(await page.textContent('#bTitle'), 'Notes');
    assert.deepEqual(await rows(page), ['n4', 'n3', 'n2', 'n1']);
    assert.deepEqual(await page.locator('#nBook option').allTextContents(), ['All books', 'Genesis', 'Psalms', 'John']);

    const cases = [
      [{ kind: 'note' }, ['n3']],
      [{ kind: 'answer', book: '0' }, ['n4']],
      [{ kind: 'all', book: '18' }, ['n2']],
      [{ book: '42', q: 'LIGHT' }, ['n4', 'n3']],
      [{ book: 'all', q: 'light darkness' }, ['n3']],
      [{ q: 'shepherd' }, ['n2']],
      [{ q: 'beginning' }, ['n1'], 'a highlight is found by its verse'],
      [{ q: 'nothing-here' }, []],
    ];
    for (const [f, want, why] of cases) {
      if (f.kind) await page.selectOption('#nKind', f.kind);
      if (f.book) await page.selectOption('#nBook', f.book);
      if (f.q !== undefined) await page.fill('#nq', f.q);
      assert.deepEqual(await rows(page), want, why || JSON.stringify(f));
    }
    assert.equal(await page.textContent('#nList'), 'No notes match.');
    await page.fill('#nq', 'darkness');
    assert.equal(await page.innerHTML('#nList .nrow-t'), '… &lt;script&gt; &amp; <mark>darkness</mark> in 1 John…', 'escaped, marked, from 12 characters before');

    // Export takes the rows shown: everything once the filters are cleared.
    await page.fill('#nq', '');
    await page.selectOption('#nBook', 'all');
    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('#nExport')]);
    assert.equal(dl.suggestedFilename(), 'Bible notes ' + await page.evaluate(() => {
      const d = new Date();
      return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' + String(d.getDate()).padStart(2, '0');
    }) + '.md');
    assert.equal(fs.readFileSync(await dl.path(), 'utf8'), [
      '# Bible notes', '',
      '## Genesis', '',
      '### Genesis 1:1-2 · Highlight (green)', '',
      '> In the beginning God created the heaven and the earth. And the earth was without form, and void; and darkness was upon the face of the deep. And the Spirit of God moved upon the face of the waters.', '',
      '### John 1:5; Genesis 1:3 · Saved answer', '',
      '**Question:** What is light?', '',
      '*From the chat “Light”, 2026-01-04*', '',
      'The **light** shines.', '',
      '## Psalms', '',
      '### Psalms 23:1 · Bookmark: Shepherd', '',
      '> A Psalm of David. The LORD is my shepherd; I shall not want.', '',
      '## John', '',
      '### John 1:4-5 · Note', '',
      'Light <script> & darkness in 1 John', '',
    ].join('\n'));
    await page.selectOption('#nKind', 'bookmark');
    const [one] = await Promise.all([page.waitForEvent('download'), page.click('#nExport')]);
    assert.equal(fs.readFileSync(await one.path(), 'utf8'),
      '# Bible notes\n\n## Psalms\n\n### Psalms 23:1 · Bookmark: Shepherd\n\n> A Psalm of David. The LORD is my shepherd; I shall not want.\n');

    // A row opens its verses with the note open; Back returns to the list.
    await page.selectOption('#nKind', 'all');
    await page.click('#nList [data-open="n3"]');
    await until(async () => (await page.textContent('#bTitle')) === 'John 1');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#bBody .bverse.hit')].map((p) => p.id)), ['bv4', 'bv5']);
    assert.equal(await page.evaluate(() => document.querySelector('.nbox').previousElementSibling.id), 'bv4');
    await page.click('#bBack');
    assert.deepEqual(await rows(page), ['n4', 'n3', 'n2', 'n1'], 'the filters stay');
  } finally { await context.close(); }
});

test('backups carry the notes; restore brings them back, an old backup restores as before, and damaged notes change nothing', async () => {
  const msgs = [{ role: 'user', content: 'q' }, { role: 'assistant', content: 'a' }];
  const a = await ready();
  let backup;
  try {
    await a.page.evaluate((seed) => window.Sunmere.notes.save(seed, []), SEED);
    await a.page.evaluate((msgs) => window.__page.dbPut('chats', { id: 'c1', title: 'Light', messages: msgs, docIds: [], docInfo: {}, created: 1, updated: 1 }), msgs);
    await a.page.reload();
    backup = await backupJSON(a.page);
    assert.deepEqual(backup.notes.map((n) => n.id).sort(), ['n1', 'n2', 'n3', 'n4']);
  } finally { await a.context.close(); }

  const { context, page, dialogs } = await ready();
  try {
    const bad = [
      ['not a list', { notes: { n1: SEED[0] } }],
      ['unknown kind', { notes: [SEED[1], { ...SEED[0], kind: 'star' }] }],
      ['no colour', { notes: [{ ...SEED[0], color: 'red' }] }],
      ['highlight with two refs', { notes: [{ ...SEED[0], refs: [SEED[0].refs[0], { b: 0, c: 1, v1: 5, v2: 5 }] }] }],
      ['verse past the end of a book list', { notes: [{ ...SEED[1], refs: [{ b: 66, c: 1, v1: 1, v2: 1 }] }] }],
      ['range backwards', { notes: [{ ...SEED[1], refs: [{ b: 1, c: 1, v1: 5, v2: 4 }] }] }],
      ['note without words', { notes: [{ ...SEED[2], text: 7 }] }],
      ['no id', { notes: [{ ...SEED[1], id: '' }] }],
      ['null entry', { notes: [SEED[1], null] }],
    ];
    for (const [why, extra] of bad) {
      assert.equal(await restore(page, dialogs, 'bad.json', { ...backup, ...extra }), 'The notes in that backup are damaged, so nothing was restored.', why);
    }
    assert.deepEqual([await stored(page), await stored(page, 'chats')], [[], []], 'nothing written');

    const old = { ...backup };
    delete old.notes;
    assert.equal(await restore(page, dialogs, 'old.json', old), 'Restored 1 chat.');
    assert.deepEqual(await stored(page), []);
    assert.equal(await restore(page, dialogs, 'full.json', backup), 'Restored 0 chats. 1 were already here. Restored 4 notes.');
    assert.deepEqual((await stored(page)).sort((x, y) => x.created - y.created), SEED);
    assert.equal(await restore(page, dialogs, 'full.json', backup), 'Restored 0 chats. 1 were already here. Restored 0 notes.');
    await chapter(page, 0, 1);
    assert.deepEqual(await colours(page, 1, 3), { 1: 'hl-green', 2: 'hl-green', 3: '' });
    assert.deepEqual(await marks(page), ['bv3 nmark-answer']);
  } finally { await context.close(); }
});

test('opening a database left by an earlier version, still open in another tab, adds the notes and lease stores and keeps every chat and file', async () => {
  // Made the way the previous version opened it: version 1, stores chats and docs; that tab stays
  // open and lets go when asked, as the previous version did.
  const { context, page } = await openPage(browser, eng.url + 'health', { started: false });
  try {
    const chats = [1, 2, 3].map((i) => ({ id: 'c' + i, title: 'Chat ' + i, messages: [{ role: 'user', content: 'q' + i }], docIds: i === 2 ? ['d1'] : [],
      docInfo: i === 2 ? { d1: { name: 'a.txt', chars: 5 } } : {}, created: i, updated: i }));
    const doc = { id: 'd1', chatId: 'c2', name: 'a.txt', size: 5, chars: 5, added: 1, text: 'hello' };
    await page.evaluate(([name, chats, doc]) => new Promise((res, rej) => {
      const r = indexedDB.open(name, 1);
      r.onupgradeneeded = () => { for (const s of ['chats', 'docs']) r.result.createObjectStore(s, { keyPath: 'id' }); };
      r.onsuccess = () => {
        const d = r.result;
        d.onversionchange = () => { d.close(); window.__letGo = true; };
        const t = d.transaction(['chats', 'docs'], 'readwrite');
        for (const c of chats) t.objectStore('chats').put(c);
        t.objectStore('docs').put(doc);
        t.oncomplete = () => res();
        t.onerror = () => rej(t.error);
      };
    }), [STORE + '.db', chats, doc]);

    const tab = await context.newPage();
    await tab.goto(eng.url);
    await tab.evaluate(() => window.__page.whenStarted());
    assert.equal(await page.evaluate(() => window.__letGo), true, 'the old tab was asked to let go');
    const info = await tab.evaluate((name) => new Promise((res) => {
      const r = indexedDB.open(name);
      r.onsuccess = () => { res({ version: r.result.version, stores: [...r.result.objectStoreNames] }); r.result.close(); };
    }), STORE + '.db');
    assert.deepEqual(info, { version: 3, stores: ['chats', 'docs', 'live', 'notes'] });
    assert.deepEqual((await stored(tab, 'chats')).sort((x, y) => x.created - y.created), chats);
    assert.deepEqual(await stored(tab, 'docs'), [doc]);
    assert.deepEqual(await tab.locator('#convs .conv-title').allTextContents(), ['Chat 3', 'Chat 2', 'Chat 1']);
    await tab.evaluate((seed) => window.Sunmere.notes.save(seed, []), SEED);
    assert.equal((await stored(tab)).length, 4);
  } finally { await context.close(); }
});

test('extensions hear of every change to the notes', async () => {
  const { context, page } = await ready({ init: () => {
    window.__heard = [];
    window.addEventListener('sunmere:notes', (e) => window.__heard.push(e.detail));
  } });
  try {
    await page.evaluate((seed) => window.Sunmere.notes.save(seed.slice(0, 2), []), SEED);
    await page.evaluate((seed) => window.Sunmere.notes.save([{ ...seed[1], label: 'New' }], ['n1']), SEED);
    assert.deepEqual(await page.evaluate(() => window.__heard), [
      { change: 'load', saved: [], deleted: [] },
      { change: 'save', saved: ['n1', 'n2'], deleted: [] },
      { change: 'save', saved: ['n2'], deleted: ['n1'] },
    ]);
    assert.deepEqual(await page.evaluate(() => window.Sunmere.notes.list().map((n) => [n.id, n.label])), [['n2', 'New']]);
    await assert.rejects(page.evaluate(() => window.Sunmere.notes.save([{ id: 'x', kind: 'note', refs: [], created: 1 }], [])), /not a note/);
  } finally { await context.close(); }
});
