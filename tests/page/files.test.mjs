// Attached files: each reader through the real chooser or a drop, failure texts and limits,
// chips, removal, the drop overlay and paste, and the files surviving a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';
import { makeFixtures, PAGE7, BIG_ROWS } from './fixtures/make.mjs';

let site, eng, browser, FIX;
before(async () => {
  FIX = await makeFixtures();
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const fix = n => path.join(FIX, n);
const state = page => page.evaluate(() => {
  const c = window.__page.state().current;
  return c && { id: c.id, title: c.title, docIds: c.docIds.slice(), docInfo: JSON.parse(JSON.stringify(c.docInfo || {})) };
});
// Texts of the open chat's files by name.
const texts = page => page.evaluate(() => {
  const c = window.__page.state().current, out = {};
  for (const id of c ? c.docIds : []) { const d = window.__files.docCache.get(id); if (d) out[d.name] = d.text; }
  return out;
});
const chips = page => page.evaluate(() => [...document.querySelectorAll('#files .file')].map(f => ({
  cls: f.className, name: f.querySelector('.fname').textContent,
  size: f.querySelector('.fsize')?.textContent, msg: f.querySelector('.fmsg')?.textContent, title: f.title,
})));
const settled = page => until(() => page.evaluate(() => ![...window.__files.pending.values()].some(p => p.state === 'busy')), { timeout: 30000, message: 'files read' });
async function choose(page, files) {
  await page.setInputFiles('#fileInput', files);
  await settled(page);
}
// A drop of files made in the page ({ name, text } or { name, size } of zero bytes).
async function drop(page, files) {
  await page.evaluate(files => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([f.size ? new Uint8Array(f.size) : f.text], f.name, { type: f.type || '' }));
    document.getElementById('input').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, files);
}

test('Office, RTF, HTML and text files read through the chooser, with their markers, into a new "Files:" chat', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    await choose(page, ['table.docx', 'stored.docx', 'deck.pptx', 'book.xlsx', 'notes.rtf', 'page.html', 'data.bin', 'crlf.txt'].map(fix));
    const c = await state(page);
    assert.equal(c.title, 'Files: table.docx');
    const t = await texts(page);
    assert.deepEqual(Object.keys(t), ['table.docx', 'stored.docx', 'deck.pptx', 'book.xlsx', 'notes.rtf', 'page.html', 'data.bin', 'crlf.txt']);

    assert.equal(t['table.docx'], 'Quarterly budget memo\nCafé costs\trose & fell\nnext line <ok>\nItem | Cost | Owner\nPaper | 12.50 | Ann\nClosing line');
    assert.equal(t['stored.docx'], t['table.docx'], 'stored entries read like deflated ones');
    assert.equal(t['deck.pptx'], '[Slide 1]\nOpening slide\nAgenda for today\n\n[Slide 2]\nMiddle slide\n\n[Slide 3]\nFinal slide\nThanks & questions\nNotes: Remember the harvest figures');

    const x = t['book.xlsx'];
    assert.ok(x.startsWith('[Sheet Summary]\nName | Amount\nAlpha | 42.5\nBeta & Co | inline\n\n[Sheet Data & Log]\nRow 1 | 3\nRow 2 | 6\n'), x.slice(0, 200));
    const data = x.split('[Sheet Data & Log]\n')[1].split('\n');
    assert.equal(data.length, 20001 + 1);
    assert.equal(data[20000], 'Row 20001 | 60003');
    assert.equal(data[20001], '(more rows not included)');
    assert.ok(BIG_ROWS > 20001);

    assert.match(t['notes.rtf'], /Meeting notes for the orchard council\.\s*\nSecond line of the minutes\./);
    assert.doesNotMatch(t['notes.rtf'], /[\\{}]|Times New Roman|Writer/);
    assert.match(t['page.html'], /Garden plan\s*Plant the beans in spring\./);
    assert.match(t['page.html'], /Water & weed weekly\./);
    assert.doesNotMatch(t['page.html'], /Head title/);
    assert.equal(t['data.bin'], 'Plain words in a file with an odd name.\n');
    assert.equal(t['crlf.txt'], 'first line\nsecond line\nthird line\n', 'CR line ends become line feeds, NUL goes');
    await page.waitForTimeout(300);
    assert.deepEqual(await page.evaluate(() => [typeof window.__ran, typeof window.__ranHead]), ['undefined', 'undefined'], 'the HTML file ran nothing');
    assert.notEqual(await page.title(), 'ran');

    const ch = await chips(page);
    assert.equal(ch.length, 8);
    assert.deepEqual(ch.map(f => f.name), Object.keys(t));
    assert.equal(ch[0].size, t['table.docx'].length + ' chars');
    assert.equal(ch[3].size, Math.round(x.length / 1000) + 'k chars');
    assert.equal(ch[0].title, `table.docx — ${t['table.docx'].length} chars. The AI reads the parts that match your question.`);
    assert.equal(await page.getAttribute('#files .fx', 'title'), 'Remove from this chat');
    assert.equal(await page.getAttribute('#files .fx', 'aria-label'), 'Remove');
    assert.equal(await page.locator('#convs .conv.active .has-files').count(), 1);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(await page.evaluate(() => [0, 999, 1000, 1499, 999499, 1000000, 2950000].map(window.__files.fmtChars)),
      ['0 chars', '999 chars', '1k chars', '1k chars', '999k chars', '1.0M chars', '3.0M chars']);
  } finally { await context.close(); }
});

test('failure texts on their own chips, which go after 9 s while the other files of the drop are attached', async () => {
  const { context, page } = await openPage(browser, eng.url, { clock: true });
  try {
    const sheetOnly = fs.readFileSync(fix('plain.xlsx'));
    const disk = n => ({ name: n, mimeType: '', buffer: fs.readFileSync(fix(n)) });
    await page.setInputFiles('#fileInput', [
      disk('old.doc'), disk('binary.dat'), disk('damaged.docx'), disk('method.docx'), disk('plain.xlsx'),
      { name: 'empty.docx', mimeType: '', buffer: sheetOnly },
      { name: 'empty.pptx', mimeType: '', buffer: sheetOnly },
      { name: 'photo.PNG', mimeType: 'image/png', buffer: Buffer.from('png') },
      { name: 'blank.txt', mimeType: 'text/plain', buffer: Buffer.from(' \n\t\n') },
    ]);
    await settled(page);
    const ch = await chips(page);
    assert.deepEqual(ch.map(f => [f.cls, f.name, f.msg]), [
      ['file err', 'old.doc', '— old Office format — save it as .docx, .xlsx or .pptx first'],
      ['file err', 'binary.dat', '— this file type has no readable text'],
      ['file err', 'damaged.docx', '— the file looks damaged'],
      ['file err', 'method.docx', '— unsupported compression'],
      ['file err', 'plain.xlsx', '— not an Excel file'],
      ['file err', 'empty.docx', '— not a Word document'],
      ['file err', 'empty.pptx', '— not a PowerPoint file'],
      ['file err', 'photo.PNG', '— this file type has no readable text'],
      ['file err', 'blank.txt', '— no text found'],
    ]);

    // Three dropped files, the second failing: first and third attached, the error chip for 9 s.
    await page.clock.pauseAt(Date.now() + 60000);
    await drop(page, [{ name: 'one.txt', text: 'first file' }, { name: 'two.exe', text: 'MZ' }, { name: 'three.md', text: '# third' }]);
    await settled(page);
    await page.clock.runFor(8000);
    let now = await chips(page);
    assert.deepEqual(now.filter(f => !f.cls.includes('err')).map(f => f.name), ['one.txt', 'three.md']);
    assert.ok(now.some(f => f.name === 'two.exe' && f.msg === '— this file type has no readable text'));
    await page.clock.runFor(1100);
    now = await chips(page);
    assert.deepEqual(now.map(f => f.name), ['one.txt', 'three.md']);
    assert.deepEqual(Object.keys(await texts(page)), ['one.txt', 'three.md']);
  } finally { await context.close(); }
});

test('limits: a 70 MB file fails at once; a text over 3,000,000 characters is cut with an alert', async () => {
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    await drop(page, [{ name: 'huge.pdf', size: 70 * 1000 * 1000 }]);
    await settled(page);
    assert.deepEqual((await chips(page)).map(f => f.msg), ['— too large (limit 60 MB)']);
    // At once: refused on its size, before any of it is read.
    assert.deepEqual(await page.evaluate(async () => {
      const f = new File([new Uint8Array(60000001)], 'big.txt');
      let reads = 0;
      f.text = f.arrayBuffer = f.stream = () => { reads++; return Promise.resolve(''); };
      const why = await window.__files.readFile(f).then(() => 'read', e => e.message);
      return [why, reads];
    }), ['too large (limit 60 MB)', 0]);
    assert.equal(await page.evaluate(() => window.__files.readFile(new File(['x'.repeat(10)], 'ok.txt')).then(String)), 'xxxxxxxxxx');

    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['abc\r\n'.repeat(800000)], 'long.log'));
      document.getElementById('main').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    await settled(page);
    await until(() => dialogs.length, { message: 'the long-file alert' });
    assert.deepEqual(dialogs, ['long.log is very long; only the first 3 million characters were added.']);
    const t = await texts(page);
    assert.equal(t['long.log'].length, 3000000);
    assert.equal((await chips(page)).find(f => f.name === 'long.log').size, '3.0M chars');
  } finally { await context.close(); }
});

test('the drop overlay follows a counter of file drags; paste adds files; the paperclip opens the chooser', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const shown = () => page.evaluate(() => document.getElementById('drop').classList.contains('show'));
    const drag = (type, id, files) => page.evaluate(([type, id, files]) => {
      const dt = new DataTransfer();
      if (files) dt.items.add(new File(['x'], 'x.txt')); else dt.setData('text/plain', 'words');
      document.getElementById(id).dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, [type, id, files]);
    await drag('dragenter', 'input', false);
    assert.equal(await shown(), false, 'a drag of text shows nothing');
    await drag('dragenter', 'main', true);
    await drag('dragenter', 'input', true);
    assert.equal(await shown(), true);
    await drag('dragleave', 'main', true);
    assert.equal(await shown(), true, 'still inside the column');
    await drag('dragleave', 'input', true);
    assert.equal(await shown(), false);
    await drag('dragenter', 'log', true);
    await drag('dragenter', 'input', true);
    await drop(page, [{ name: 'dropped.txt', text: 'dropped words' }]);
    assert.equal(await shown(), false, 'a drop resets the counter');
    await drag('dragenter', 'input', true);
    await drag('dragleave', 'input', true);
    assert.equal(await shown(), false);
    await settled(page);

    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['pasted words'], 'pasted.txt', { type: 'text/plain' }));
      document.getElementById('input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await settled(page);
    assert.deepEqual(await texts(page), { 'dropped.txt': 'dropped words', 'pasted.txt': 'pasted words' });
    assert.equal(await page.inputValue('#input'), '', 'the file was not pasted as text');

    const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#attachBtn')]);
    assert.equal(chooser.isMultiple(), true);
    await chooser.setFiles([fix('data.bin')]);
    await settled(page);
    assert.deepEqual((await chips(page)).map(f => f.name), ['dropped.txt', 'pasted.txt', 'data.bin']);
    assert.equal(await page.inputValue('#fileInput'), '', 'the chooser is cleared at once');
  } finally { await context.close(); }
});

test('files and their chat survive a reload; a removed file is gone from the database and from the next index', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await choose(page, [fix('crlf.txt'), fix('data.bin')]);
    const c = await state(page);
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual((await state(page)).docIds, c.docIds);
    assert.deepEqual((await chips(page)).map(f => f.name), ['crlf.txt', 'data.bin']);
    const before = await page.evaluate(() => window.__files.pickContext(window.__page.state().current, 'odd name', 10, '').used);
    assert.deepEqual(before, ['crlf.txt', 'data.bin']);

    await page.click('#files .file:first-child .fx');
    await until(async () => (await chips(page)).length === 1, { message: 'chip removed' });
    const inDb = id => page.evaluate(([store, id]) => new Promise(res => {
      const r = indexedDB.open(store + '.db');
      r.onsuccess = () => { const g = r.result.transaction('docs').objectStore('docs').get(id); g.onsuccess = () => { res(!!g.result); r.result.close(); }; };
    }), ['zaruzavuz.izera', id]);
    assert.equal(await inDb(c.docIds[0]), false);
    assert.equal(await inDb(c.docIds[1]), true);
    const after = await page.evaluate(() => window.__files.pickContext(window.__page.state().current, 'odd name', 10, '').used);
    assert.deepEqual(after, ['data.bin']);

    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    const s = await state(page);
    assert.deepEqual(s.docIds, [c.docIds[1]]);
    assert.deepEqual(Object.keys(s.docInfo), [c.docIds[1]]);
    assert.equal(s.title, 'Files: crlf.txt');

    // The first message renames a chat started by adding files.
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'What is in the odd file?');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => !window.__page.state().busy), { message: 'answer' });
    assert.equal((await state(page)).title, 'What is in the odd file?');
    assert.deepEqual(await page.locator('.msg.ai .used .pill').first().textContent(), 'data.bin');
  } finally { await context.close(); }
});

test('PDF: pages read through the carried PDF.js with markers; a question about page 7 names it; scans and a missing reader fail', async () => {
  const { context, page } = await openPage(browser, eng.url);
  const libs = [];
  page.on('request', r => { if (/\/lib\/pdf/.test(r.url())) libs.push(new URL(r.url()).pathname); });
  const bodies = [];
  page.on('request', r => { if (r.url().endsWith('/v1/chat/completions')) bodies.push(JSON.parse(r.postData())); });
  try {
    await choose(page, [fix('report.pdf'), fix('scan.pdf')]);
    const t = (await texts(page))['report.pdf'];
    assert.ok(t.startsWith('[Page 1]\nThe '), t.slice(0, 40));
    for (let p = 1; p <= 12; p++) assert.ok(t.includes('\n[Page ' + p + ']\n') || p === 1, 'marker of page ' + p);
    const p7 = t.split('[Page 7]\n')[1].split('[Page 8]')[0];
    assert.ok(p7.replace(/\n/g, ' ').includes(PAGE7), 'page 7 text');
    assert.doesNotMatch(t, /[ \t]\n|\n\n\n/);
    assert.deepEqual(libs.sort(), ['/lib/pdf.min.mjs', '/lib/pdf.worker.min.mjs']);
    assert.deepEqual((await chips(page)).map(f => f.msg).filter(Boolean), ['— no text found — it may be a scanned image']);

    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'What did the lighthouse keeper log above the quarry?');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => !window.__page.state().busy), { message: 'answer' });
    const sys = bodies.at(-1).messages.at(-1).content;
    assert.ok(sys.includes('Below are the parts of the files that best match the question.'));
    assert.ok(sys.includes('<<<FILE: report.pdf — p. 7>>>'));
    assert.match(await page.locator('.msg.ai .used .pill').first().textContent(), /^report\.pdf \(p\. 7/);
  } finally { await context.close(); }

  // The reader's files can't be fetched: the PDF fails with its own reason, other files go on.
  const second = await openPage(browser, eng.url);
  try {
    await second.page.route('**/lib/pdf.worker.min.mjs', r => r.fulfill({ status: 404, body: 'no' }));
    await choose(second.page, [fix('report.pdf'), fix('data.bin')]);
    assert.deepEqual((await chips(second.page)).map(f => [f.name, f.msg]), [['data.bin', undefined], ['report.pdf', '— could not load the PDF reader']]);
  } finally { await second.context.close(); }
});

test('while an answer streams, adding is refused with a message and removing does nothing', async () => {
  const slow = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '150' } });
  const { context, page, dialogs } = await openPage(browser, slow.url);
  try {
    await choose(page, [fix('data.bin')]);
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'Tell me about the file');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => window.__page.state().busy), { message: 'busy' });
    await drop(page, [{ name: 'late.txt', text: 'too late' }]);
    await page.click('#files .fx');
    assert.deepEqual(dialogs, ['Please wait for the current answer to finish.']);
    assert.deepEqual((await chips(page)).map(f => f.name), ['data.bin']);
    assert.equal((await state(page)).docIds.length, 1);
    await page.click('#send');
    await until(() => page.evaluate(() => !window.__page.state().busy), { message: 'stopped' });
  } finally { await context.close(); await slow.stop(); }
});
