// Attached files at their edges: reads in turn, a chat deleted while a file reads,
// pasted text beside a picture, what a zip may unpack to, line breaks and entities
// in Office text, the exact limits and markup in names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import zlib from 'node:zlib';
import { zipSync, strToU8 } from 'fflate';
import { writePage, startEngine, launchBrowser, openPage, until, status } from './lib/harness.mjs';

let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const chips = page => page.evaluate(() => [...document.querySelectorAll('#files .file')].map(f => ({
  cls: f.className, name: f.querySelector('.fname').textContent, msg: f.querySelector('.fmsg')?.textContent,
})));
const settled = page => until(() => page.evaluate(() => ![...window.__files.pending.values()].some(p => p.state === 'busy')), { timeout: 60000, message: 'files read' });
const texts = page => page.evaluate(() => {
  const c = window.__page.state().current, out = {};
  for (const id of c ? c.docIds : []) { const d = window.__files.docCache.get(id); if (d) out[d.name] = d.text; }
  return out;
});
const stored = (page, store) => page.evaluate(s => new Promise(res => {
  const r = indexedDB.open('zaruzavuz.izera.db');
  r.onsuccess = () => { const g = r.result.transaction(s).objectStore(s).getAllKeys(); g.onsuccess = () => { r.result.close(); res(g.result); }; };
}), store);
const file = (name, bytes) => ({ name, mimeType: '', buffer: Buffer.from(bytes) });
const zip = entries => zipSync(Object.fromEntries(Object.entries(entries).map(([k, v]) => [k, [typeof v === 'string' ? strToU8(v) : v, { level: 6 }]])));

// Files whose text() the page waits on until the test lets each go, counting reads at once.
const SLOW_FILES = () => {
  window.__reads = { now: 0, most: 0, order: [], waiting: [] };
  window.__slow = name => ({
    name, size: 10, type: 'text/plain',
    text: () => new Promise(done => {
      const r = window.__reads;
      r.most = Math.max(r.most, ++r.now);
      r.order.push(name);
      r.waiting.push(() => { r.now--; done('text of ' + name); });
    }),
  });
};
const letGo = page => page.evaluate(() => { const w = window.__reads.waiting.splice(0); for (const f of w) f(); return w.length; });

test('files are read one at a time, also across two quick drops', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await page.evaluate(SLOW_FILES);
    await page.evaluate(() => {
      window.__files.addFiles([window.__slow('a.txt'), window.__slow('b.txt')]);
      window.__files.addFiles([window.__slow('c.txt')]);
    });
    for (let n = 0; n < 3; n++) {
      await until(() => page.evaluate(() => window.__reads.waiting.length === 1), { message: 'a read waiting' });
      await letGo(page);
    }
    await settled(page);
    assert.deepEqual(await page.evaluate(() => [window.__reads.most, window.__reads.order]), [1, ['a.txt', 'b.txt', 'c.txt']]);
    assert.deepEqual(Object.keys(await texts(page)), ['a.txt', 'b.txt', 'c.txt']);
  } finally { await context.close(); }
});

test('a chat deleted while its file is read stays gone after a reload', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await page.evaluate(SLOW_FILES);
    await page.evaluate(() => { window.__files.addFiles([window.__slow('late.txt'), window.__slow('later.txt')]); });
    await until(() => page.evaluate(() => window.__reads.waiting.length === 1), { message: 'the read' });
    await page.locator('#convs .conv.active .act[data-act="delete"]').click();
    await until(() => page.evaluate(() => !window.__page.state().chats.length), { message: 'deleted' });
    await letGo(page);
    await settled(page);
    assert.deepEqual(await page.evaluate(() => window.__reads.order), ['late.txt'], 'the rest of the drop is not read');
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.deepEqual(await stored(page, 'chats'), []);
    assert.deepEqual(await stored(page, 'docs'), []);
  } finally { await context.close(); }
});

test('a paste that carries text beside a picture pastes the text; a picture alone is attached', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    const paste = withText => page.evaluate(withText => {
      const dt = new DataTransfer();
      if (withText) dt.setData('text/plain', 'Name\tAmount\nAlpha\t42');
      dt.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'image.png', { type: 'image/png' }));
      const ev = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      document.getElementById('input').dispatchEvent(ev);
      return ev.defaultPrevented;
    }, withText);
    assert.equal(await paste(true), false, 'the browser pastes the text');
    await settled(page);
    assert.deepEqual(await chips(page), []);
    assert.equal(await page.evaluate(() => window.__page.state().chats.length), 0);
    assert.equal(await paste(false), true);
    await settled(page);
    assert.deepEqual((await chips(page)).map(f => [f.name, f.msg]), [['image.png', '— this file type has no readable text']]);
  } finally { await context.close(); }
});

const S = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"';
const rowsXml = (n, from = 1) => Array.from({ length: n }, (_, k) => `<row r="${from + k}"><c t="inlineStr"><is><t>Row ${from + k}</t></is></c></row>`).join('');
const PAD = 201 * 1000 * 1000; // past what one file may unpack to

// Raw deflate ending on a full flush (byte-aligned, not final), so pieces join into one stream.
const piece = b => ({ size: b.length, data: zlib.deflateRawSync(b, { level: 1, finishFlush: zlib.constants.Z_FULL_FLUSH }) });
let padPiece;
// A zip of deflated entries, each given as its parts: texts, or pieces deflated once
// and shared (the page checks no CRC). Deflating hundreds of megabytes takes seconds.
function bigZip(entries) {
  const locals = [], dir = [];
  let at = 0;
  for (const [name, parts] of Object.entries(entries)) {
    const ps = parts.map(p => typeof p === 'string' ? piece(Buffer.from(p)) : p);
    const size = ps.reduce((n, p) => n + p.size, 0);
    const data = Buffer.concat([...ps.map(p => p.data), zlib.deflateRawSync(Buffer.alloc(0))]);
    const n = Buffer.from(name);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0); local.writeUInt16LE(8, 8); local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(size, 22); local.writeUInt16LE(n.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0); central.writeUInt16LE(8, 10); central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(size, 24); central.writeUInt16LE(n.length, 28); central.writeUInt32LE(at, 42);
    locals.push(local, n, data);
    dir.push(central, n);
    at += 30 + n.length + data.length;
  }
  const cd = Buffer.concat(dir), end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0); end.writeUInt16LE(dir.length / 2, 8); end.writeUInt16LE(dir.length / 2, 10);
  end.writeUInt32LE(cd.length, 12); end.writeUInt32LE(at, 16);
  return Buffer.concat([...locals, cd, end]);
}

test('a file that unpacks past the cap is too large to read, a long sheet stops at its row limit first; a sheet of exactly 20,001 rows is whole', async () => {
  const pad = padPiece ||= piece(Buffer.alloc(PAD, 0x20));
  const bomb = bigZip({ 'word/document.xml': ['<w:document><w:body><w:p><w:r><w:t>Hi</w:t></w:r></w:p>', pad, '</w:body></w:document>'] });
  const xlsx = bigZip({
    'xl/workbook.xml': [`<workbook ${S}><sheets><sheet name="Exact" sheetId="1"/><sheet name="Long" sheetId="2"/></sheets></workbook>`],
    'xl/worksheets/sheet1.xml': [`<worksheet ${S}><sheetData>${rowsXml(20001)}</sheetData></worksheet>`],
    'xl/worksheets/sheet2.xml': [`<worksheet ${S}><sheetData>${rowsXml(20002)}`, pad, '</sheetData></worksheet>'],
  });
  // Paused, so the error chip stays however long the reading takes.
  const { context, page } = await openPage(browser, eng.url, { clock: true });
  try {
    await page.clock.pauseAt(Date.now() + 60000);
    await page.setInputFiles('#fileInput', [file('bomb.docx', bomb), file('rows.xlsx', xlsx)]);
    await settled(page);
    assert.deepEqual((await chips(page)).filter(f => f.msg).map(f => [f.name, f.msg]), [['bomb.docx', '— the file is too large to read']]);
    const [exact, long] = (await texts(page))['rows.xlsx'].split('\n\n');
    const e = exact.split('\n'), l = long.split('\n');
    assert.deepEqual([e.length, e[1], e.at(-1)], [20002, 'Row 1', 'Row 20001'], 'no note: no row was left out');
    assert.deepEqual([l.length, l[0], l.at(-2), l.at(-1)], [20003, '[Sheet Long]', 'Row 20001', '(more rows not included)']);
  } finally { await context.close(); }
});

test('a browser without the decompressor, or out of memory, is not told the file looks damaged', async () => {
  const docx = zip({ 'word/document.xml': '<w:document><w:body><w:p><w:r><w:t>Hello there</w:t></w:r></w:p></w:body></w:document>' });
  const { context, page } = await openPage(browser, eng.url);
  try {
    const read = (bytes, breakIt) => page.evaluate(async ([bytes, breakIt]) => {
      const saved = [window.DecompressionStream, TextDecoder.prototype.decode];
      if (breakIt === 'no stream') delete window.DecompressionStream;
      // the entry's text, not the directory's names, runs out of memory
      if (breakIt === 'no memory') TextDecoder.prototype.decode = function (b, o) { if (o && o.stream) throw new RangeError('Invalid string length'); return saved[1].call(this, b, o); };
      try {
        return await window.__files.readFile(new File([new Uint8Array(bytes)], 'x.docx')).then(t => 'read: ' + t, e => e.message);
      } finally { [window.DecompressionStream, TextDecoder.prototype.decode] = saved; }
    }, [[...bytes], breakIt]);
    assert.equal(await read(docx, ''), 'read: Hello there');
    assert.equal(await read(docx, 'no stream'), "this browser can't unpack Office files");
    assert.equal(await read(docx, 'no memory'), 'the file is too large to read');
  } finally { await context.close(); }
});

test('slide line breaks in both forms, one pass over entities, and the exact 3,000,000-character limit', async () => {
  const A = 'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"';
  const pptx = zip({
    'ppt/slides/slide1.xml': `<p:sld ${A}><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>Line one</a:t></a:r>`
      + '<a:br><a:rPr lang="en-US" dirty="0"/></a:br><a:r><a:t>Line two</a:t></a:r><a:br/>'
      + '<a:r><a:t>Tags &amp;lt;b&amp;gt; &amp;amp; &#38;#65;</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>',
  });
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    await page.setInputFiles('#fileInput', [file('deck.pptx', pptx)]);
    await settled(page);
    assert.equal((await texts(page))['deck.pptx'], '[Slide 1]\nLine one\nLine two\nTags &lt;b&gt; &amp; &#65;');

    await page.setInputFiles('#fileInput', [file('edge.txt', 'x'.repeat(3000000)), file('over.txt', 'y'.repeat(3000001))]);
    await settled(page);
    await until(() => dialogs.length, { message: 'the alert' });
    assert.deepEqual(dialogs, ['over.txt is very long; only the first 3 million characters were added.']);
    const t = await texts(page);
    assert.deepEqual([t['edge.txt'].length, t['over.txt'].length], [3000000, 3000000]);
  } finally { await context.close(); }
});

test('markup in a file name and a sheet name is shown as text, in the chip and in the sources under an answer', async () => {
  const evil = '<img src=x onerror="window.__ran=1">';
  const sheetName = evil.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  // Over the passage budget, so the answer's sources name the sheet.
  const xlsx = zip({
    'xl/workbook.xml': `<workbook ${S}><sheets><sheet name="${sheetName}" sheetId="1"/></sheets></workbook>`,
    'xl/worksheets/sheet1.xml': `<worksheet ${S}><sheetData>${rowsXml(2000)}</sheetData></worksheet>`,
  });
  const { context, page, dialogs } = await openPage(browser, eng.url);
  try {
    await page.setInputFiles('#fileInput', [file(evil + '.xlsx', xlsx)]);
    await settled(page);
    assert.deepEqual((await chips(page)).map(f => f.name), [evil + '.xlsx']);
    await until(async () => (await status(page)).dot === 'dot ok', { message: 'ready status' });
    await page.fill('#input', 'What is in Row 1234?');
    await page.press('#input', 'Enter');
    await until(() => page.evaluate(() => !window.__page.state().busy), { message: 'answer' });
    assert.equal(await page.locator('.msg.ai .used .pill').first().textContent(), `${evil}.xlsx (sheet ${evil})`);
    assert.equal(await page.locator('#main img, #files img, #convs img').count(), 0);
    assert.equal(await page.evaluate(() => window.__ran), undefined);
    assert.deepEqual(dialogs, []);
  } finally { await context.close(); }
});

test('a PDF that fails to open releases its loading task and worker', async () => {
  const { context, page } = await openPage(browser, eng.url);
  try {
    await page.evaluate(() => {
      const W = window.Worker;
      window.__workers = { made: 0, ended: 0 };
      window.Worker = class extends W {
        constructor(...a) { super(...a); window.__workers.made++; }
        terminate() { window.__workers.ended++; return super.terminate(); }
      };
    });
    await page.setInputFiles('#fileInput', [file('broken.pdf', '%PDF-1.7\nnot really a document at all\n%%EOF\n')]);
    await settled(page);
    assert.equal((await chips(page)).filter(f => f.msg).length, 1);
    assert.deepEqual(await page.evaluate(() => window.__workers), { made: 1, ended: 1 });
  } finally { await context.close(); }
});
