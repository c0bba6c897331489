// Attached files: reading PDF, Office, HTML, RTF and text in the page, the file chips, and
// the ways to add files (paperclip, drop, paste).
import { esc } from './html.js';
import { $, api, chats, controller, current, newId, render } from './core.js';
import { zipEntries } from './zip.js';
import { dbDel, dbPut, showStorage } from './db.js';
import { chatsRead, docCache, docName, idxCache, openChat, saveChat, setInfo } from './chats.js';
import { chosenMode } from './asking.js';
import { bm25, chunkDoc, getIndex, pickContext, toks } from './passages.js';
import { renderList } from './list.js';

const MAX_FILE = 60000000;
const MAX_CHARS = 3000000;
const MAX_ROWS = 20001;
const TEXT_EXT = new Set(('txt md markdown csv tsv json xml log yaml yml ini cfg conf js mjs ts tsx jsx py java c cc cpp h hpp'
  + ' cs go rs php rb sql sh ps1 bat css scss tex srt vtt').split(' '));
const NO_TEXT_EXT = new Set('png jpg jpeg gif webp heic bmp mp3 mp4 wav mov zip exe'.split(' '));
const pending = new Map();

const fail = msg => { throw new Error(msg); };

async function readFile(file) {
  const name = String(file.name || '').toLowerCase();
  const dot = name.lastIndexOf('.');
  const ext = dot >= 0 ? name.slice(dot + 1) : '';
  if (file.size > MAX_FILE) fail('too large (limit 60 MB)');
  if (ext === 'pdf') return readPdf(file);
  if (ext === 'docx') return readDocx(new Uint8Array(await file.arrayBuffer()));
  if (ext === 'pptx') return readPptx(new Uint8Array(await file.arrayBuffer()));
  if (ext === 'xlsx') return readXlsx(new Uint8Array(await file.arrayBuffer()));
  if (ext === 'html' || ext === 'htm' || ext === 'xhtml') {
    // A parsed document that is never shown runs no script and loads nothing.
    const doc = new DOMParser().parseFromString(await file.text(), 'text/html');
    return (doc.body && doc.body.textContent) || '';
  }
  if (ext === 'rtf') return rtfText(await file.text());
  if (ext === 'doc' || ext === 'xls' || ext === 'ppt') fail('old Office format — save it as .docx, .xlsx or .pptx first');
  if (TEXT_EXT.has(ext) || /^text\//.test(file.type || '')) return file.text();
  if (NO_TEXT_EXT.has(ext)) fail('this file type has no readable text');
  const text = await file.text();
  if (/[\u0000-\u0008\u000e-\u001f]/.test(text.slice(0, 4000))) fail('this file type has no readable text');
  return text;
}

function rtfText(s) {
  return s.replace(/\\pard?(?![a-zA-Z]) ?/g, '\n')
    .replace(/\{\\[^{}]*\}/g, '')
    .replace(/\\[a-zA-Z]+-?\d* ?/g, '')
    .replace(/[{}]/g, '');
}

// PDF.js comes from the page folder through api (the access code goes with it),
// and runs from blob addresses; loaded once, on the first PDF.
let pdfjs = null;
function loadPdfjs() {
  if (!pdfjs) {
    pdfjs = (async () => {
      const blobOf = async path => {
        const r = await api(path);
        if (!r.ok) throw new Error('HTTP ' + r.status);
        return URL.createObjectURL(new Blob([await r.arrayBuffer()], { type: 'text/javascript' }));
      };
      try {
        const mod = await blobOf('lib/pdf.min.mjs');
        const worker = await blobOf('lib/pdf.worker.min.mjs');
        const lib = await import(mod);
        lib.GlobalWorkerOptions.workerSrc = worker;
        return lib;
      } catch (e) {
        fail('could not load the PDF reader');
      }
    })();
    // A failed load may work on the next PDF (the engine was restarting, say).
    pdfjs.catch(() => { pdfjs = null; });
  }
  return pdfjs;
}

async function readPdf(file) {
  const lib = await loadPdfjs();
  const data = new Uint8Array(await file.arrayBuffer());
  const task = lib.getDocument({ data, isEvalSupported: false });
  let out = '';
  try {
    // Inside the try: a PDF that fails to open still releases its task (and worker).
    const doc = await task.promise;
    for (let n = 1; n <= doc.numPages; n++) {
      const page = await doc.getPage(n);
      try {
        const tc = await page.getTextContent();
        let t = '';
        for (const it of tc.items) {
          if (typeof it.str !== 'string') continue;
          t += it.str;
          if (it.hasEOL) t += '\n';
        }
        out += ('\n[Page ' + n + ']\n' + t).replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n');
      } finally {
        page.cleanup();
      }
    }
  } finally {
    await task.destroy();
  }
  if (out.replace(/\[Page \d+\]/g, '').replace(/\s+/g, '').length < 20) fail('no text found — it may be a scanned image');
  return out.trim();
}

const XML_ENT = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' ' };
// One pass over the references, so "&amp;lt;" stays "&lt;".
function unxml(s) {
  return String(s).replace(/<[^>]*>/g, '').replace(/&(?:#(x[0-9a-fA-F]+|[0-9]+)|(amp|lt|gt|quot|apos|nbsp));/g, (m, num, name) => {
    if (name) return XML_ENT[name];
    const cp = num[0] === 'x' ? parseInt(num.slice(1), 16) : parseInt(num, 10);
    return cp <= 0x10ffff ? String.fromCodePoint(cp) : m;
  });
}

// Office entries numbered in their names (slide10 after slide2).
function numbered(z, re) {
  return z.names.map(n => re.exec(n)).filter(Boolean).sort((a, b) => Number(a[1]) - Number(b[1]));
}

async function readDocx(bytes) {
  const z = zipEntries(bytes);
  const x = await z.read('word/document.xml');
  if (x == null) fail('not a Word document');
  const s = x
    .replace(/<w:tabs>[\s\S]*?<\/w:tabs>/g, '') // tab stops, not tabs
    .replace(/<w:tab\b[^>]*\/>/g, '\t')
    .replace(/<w:(?:br|cr)\b[^>]*\/>/g, '\n')
    .replace(/<\/w:p>(\s*<\/w:tc>)/g, '$1') // a cell's last paragraph ends with the cell
    .replace(/<\/w:tc>(\s*<\/w:tr>)/g, '$1') // cells are separated, not ended, by " | "
    .replace(/<\/w:p>|<w:p\/>/g, '\n')
    .replace(/<\/w:tc>/g, ' | ')
    .replace(/<\/w:tr>/g, '\n');
  return unxml(s).replace(/\n{3,}/g, '\n\n').trim();
}

// A line break is written <a:br/> or, as PowerPoint does, <a:br><a:rPr …/></a:br>.
function drawingText(x) {
  return unxml(x.replace(/<\/a:p>|<a:br\b[^>]*?(?:\/>|>[\s\S]*?<\/a:br>)/g, '\n')).replace(/\n+/g, '\n');
}

async function readPptx(bytes) {
  const z = zipEntries(bytes);
  const slides = numbered(z, /^ppt\/slides\/slide(\d+)\.xml$/);
  if (!slides.length) fail('not a PowerPoint file');
  let out = '';
  for (let i = 0; i < slides.length; i++) {
    let part = '\n[Slide ' + (i + 1) + ']\n' + drawingText(await z.read(slides[i][0]));
    const notes = await z.read('ppt/notesSlides/notesSlide' + slides[i][1] + '.xml');
    if (notes != null) {
      const t = drawingText(notes).trim();
      // Notes holding only the slide number say nothing.
      if (!/^[\d\s]*$/.test(t)) part += (part.endsWith('\n') ? '' : '\n') + 'Notes: ' + t + '\n';
    }
    out += part;
  }
  return out.trim();
}

const ROW_RE = /<row\b[^>]*?(?:\/>|>([\s\S]*?)<\/row>)/g;

// A sheet row's cell texts, without the empty cells at its end.
function rowCells(inner, shared) {
  const cells = [];
  for (const c of (inner || '').matchAll(/<c\b([^>]*?)(?:\/>|>([\s\S]*?)<\/c>)/g)) {
    const type = (/\bt="([^"]*)"/.exec(c[1]) || [])[1];
    const cell = c[2] || '';
    const v = /<v\b[^>]*>([\s\S]*?)<\/v>/.exec(cell);
    let val = '';
    if (type === 's') val = v ? (shared[Number(v[1])] || '') : '';
    else if (type === 'inlineStr') val = unxml((/<is\b[^>]*>([\s\S]*?)<\/is>/.exec(cell) || [])[1] || '');
    else if (v) val = unxml(v[1]);
    cells.push(val.trim());
  }
  while (cells.length && !cells[cells.length - 1]) cells.pop();
  return cells;
}

// Ends a sheet's read once it holds one row more than is kept (the note needs it).
function rowsEnough(shared) {
  let at = 0, rows = 0;
  return text => {
    const re = new RegExp(ROW_RE.source, 'g');
    re.lastIndex = at;
    for (let m; (m = re.exec(text));) {
      at = re.lastIndex;
      if (rowCells(m[1], shared).length && ++rows > MAX_ROWS) return true;
    }
    return false;
  };
}

async function readXlsx(bytes) {
  const z = zipEntries(bytes);
  const ss = await z.read('xl/sharedStrings.xml');
  const shared = ss == null ? [] : [...ss.replace(/<rPh\b[\s\S]*?<\/rPh>/g, '').matchAll(/<si\b[^>]*?(?:\/>|>([\s\S]*?)<\/si>)/g)]
    .map(m => unxml([...(m[1] || '').matchAll(/<t\b[^>]*>([\s\S]*?)<\/t>/g)].map(t => t[1]).join('')));
  const wb = await z.read('xl/workbook.xml');
  const names = wb == null ? [] : [...wb.matchAll(/<sheet\b[^>]*?\bname="([^"]*)"/g)].map(m => unxml(m[1]));
  const sheets = numbered(z, /^xl\/worksheets\/sheet(\d+)\.xml$/);
  if (!sheets.length) fail('not an Excel file');
  let out = '';
  for (let i = 0; i < sheets.length; i++) {
    out += '\n[Sheet ' + (i < names.length ? names[i] : String(i + 1)) + ']\n';
    const x = await z.read(sheets[i][0], rowsEnough(shared));
    let rows = 0;
    for (const r of x.matchAll(ROW_RE)) {
      const cells = rowCells(r[1], shared);
      if (!cells.length) continue;
      // The note only when a row is really left out.
      if (rows === MAX_ROWS) { out += '(more rows not included)\n'; break; }
      out += cells.join(' | ') + '\n';
      rows++;
    }
  }
  return out.trim();
}

function fmtChars(n) {
  if (n < 1000) return n + ' chars';
  if (n < 1000000) return Math.round(n / 1000) + 'k chars';
  return (n / 1000000).toFixed(1) + 'M chars';
}

const DOC_ICON = '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/><path d="M14 3v6h6"/></svg>';

function renderFiles() {
  const box = $('files');
  if (!box) return;
  let h = '';
  const chat = current;
  if (chat) {
    for (const id of chat.docIds || []) {
      const info = chat.docInfo && chat.docInfo[id];
      if (!info) continue;
      const size = fmtChars(Number(info.chars) || 0);
      h += '<span class="file" title="' + esc(`${info.name} — ${size}. The AI reads the parts that match your question.`) + '">'
        + DOC_ICON + '<span class="fname">' + esc(info.name) + '</span><span class="fsize">' + esc(size) + '</span>'
        + '<button type="button" class="fx" data-id="' + esc(id) + '" title="Remove from this chat" aria-label="Remove">×</button></span>';
    }
    for (const p of pending.values()) {
      if (p.chat !== chat.id) continue;
      h += '<span class="file ' + esc(p.state) + '">' + DOC_ICON + '<span class="fname">' + esc(p.name) + '</span><span class="fmsg">' + esc(p.msg) + '</span></span>';
    }
  }
  box.innerHTML = h;
}

// Drops and pastes wait for the files before them: files are read strictly one at a time.
let fileQueue = Promise.resolve();
function addFiles(list) {
  const files = Array.from(list || []);
  if (!files.length) return fileQueue;
  if (controller) { alert('Please wait for the current answer to finish.'); return fileQueue; }
  fileQueue = fileQueue.then(() => attachFiles(files), () => attachFiles(files));
  return fileQueue;
}

async function attachFiles(files) {
  let chat = current;
  if (!chat) {
    const now = Date.now();
    chat = { id: newId(), title: 'Files: ' + files[0].name, messages: [], docIds: [], docInfo: {}, created: now, updated: now, ...chosenMode() };
    chats.unshift(chat);
    await openChat(chat);
  }
  for (const file of files) {
    // A chat deleted meanwhile gets no more files, and is never saved back.
    if (!chats.includes(chat)) break;
    const tmp = newId();
    pending.set(tmp, { chat: chat.id, name: file.name, state: 'busy', msg: 'Reading…' });
    renderFiles();
    try {
      let text = String((await readFile(file)) || '').replace(/\r\n?/g, '\n').replace(/\u0000/g, '');
      if (!text.trim()) fail('no text found');
      const cut = text.length > MAX_CHARS;
      if (cut) text = text.slice(0, MAX_CHARS);
      // Files dropped before the stored chats are read are written once they are.
      await chatsRead();
      if (!chats.includes(chat)) { pending.delete(tmp); break; }
      const rec = { id: newId(), chatId: chat.id, name: file.name, size: file.size, chars: text.length, added: Date.now(), text };
      if (current === chat) docCache.set(rec.id, rec);
      await dbPut('docs', rec);
      if (!chats.includes(chat)) { docCache.delete(rec.id); dbDel('docs', rec.id).catch(() => {}); pending.delete(tmp); break; }
      setInfo(chat, rec);
      chat.docIds.push(rec.id);
      idxCache.delete(chat.id);
      await saveChat(chat);
      pending.delete(tmp);
      if (cut) alert(`${file.name} is very long; only the first 3 million characters were added.`);
    } catch (e) {
      const p = pending.get(tmp);
      p.state = 'err';
      p.msg = '— ' + ((e && e.message) || 'could not read');
      setTimeout(() => { pending.delete(tmp); renderFiles(); }, 9000);
    }
    renderFiles();
    renderList();
  }
  renderFiles();
  if (current === chat) render();
  showStorage();
}

// A removed file's passages leave what the chat keeps of them: their places, and in chats
// saved before places were kept, their text. No later request sends them (the engine then
// reads the prompt afresh once).
function forgetFile(chat, id, name) {
  const visit = list => {
    for (const m of Array.isArray(list) ? list : []) {
      if (!m || typeof m !== 'object') continue;
      if (m.sent && Array.isArray(m.sent.at)) {
        m.sent.at = m.sent.at.filter(p => !Array.isArray(p) || p[0] !== id);
        if (!m.sent.at.length) { delete m.sent.at; delete m.sent.files; }
      }
      if (typeof m.context === 'string' && name) {
        m.context = dropFileText(m.context, name);
        if (!m.context) delete m.context;
      }
      for (const v of Array.isArray(m.versions) ? m.versions : []) { visit([v]); visit(v && v.after); }
    }
  };
  visit(chat.messages);
}

// The reference text without the passages of the file called name (filesPrompt's blocks).
function dropFileText(text, name) {
  const head = '\n<<<FILE: ' + name, end = '\n<<<END FILE>>>';
  let out = text, from = 0;
  for (;;) {
    const at = out.indexOf(head, from);
    if (at < 0) break;
    const rest = at + head.length;
    // "<<<FILE: a>>>" or "<<<FILE: a — p. 2>>>", not "<<<FILE: a b>>>"
    if (!out.startsWith('>>>\n', rest) && !out.startsWith(' \u2014 ', rest)) { from = rest; continue; }
    const stop = out.indexOf(end, rest);
    if (stop < 0) break;
    let cut = stop + end.length;
    if (out.charAt(cut) === '\n') cut++;
    out = out.slice(0, at) + out.slice(cut);
    from = at;
  }
  // No file left: the paragraph that introduced them goes too.
  if (!out.includes('\n<<<FILE: ') && out.startsWith('The user added files to this chat. ')) {
    const nl = out.indexOf('\n');
    out = nl < 0 ? '' : out.slice(nl + 1);
  }
  return out.trim();
}

async function removeFile(id) {
  const chat = current;
  if (controller || !chat) return;
  forgetFile(chat, id, docName(chat, id));
  chat.docIds = (chat.docIds || []).filter(x => x !== id);
  if (chat.docInfo) delete chat.docInfo[id];
  docCache.delete(id);
  idxCache.delete(chat.id);
  try { await dbDel('docs', id); } catch (e) { /* the chat no longer points at it */ }
  if (chats.includes(chat)) await saveChat(chat);
  render();
  showStorage();
}

const carriesFiles = e => !!(e.dataTransfer && Array.from(e.dataTransfer.types || []).includes('Files'));

function initFiles() {
  // Inspection handle for the page's own tests and benchmarks; nothing on the page uses it.
  Object.defineProperty(window, '__files', {
    value: Object.freeze({
      toks, chunkDoc, getIndex, bm25, pickContext, readFile, addFiles, zipEntries, unxml, fmtChars,
      docCache, idxCache, pending,
    }),
  });
  const input = $('fileInput');
  $('attachBtn').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    const list = Array.from(input.files || []);
    input.value = '';
    addFiles(list);
  });
  $('files').addEventListener('click', e => {
    const b = e.target.closest('.fx');
    if (b) removeFile(b.dataset.id);
  });
  const main = $('main'), drop = $('drop');
  let depth = 0;
  const hide = () => { depth = 0; drop.classList.remove('show'); };
  main.addEventListener('dragenter', e => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth++;
    drop.classList.add('show');
  });
  main.addEventListener('dragover', e => { if (carriesFiles(e)) e.preventDefault(); });
  main.addEventListener('dragleave', e => {
    if (!carriesFiles(e)) return;
    if (--depth <= 0) hide();
  });
  main.addEventListener('drop', e => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    hide();
    addFiles(e.dataTransfer.files);
  });
  document.addEventListener('paste', e => {
    const cd = e.clipboardData;
    const list = cd && cd.files;
    if (!list || !list.length) return;
    // Office puts a picture of copied cells or text beside the text itself: the text wins.
    if (Array.from(cd.types || []).includes('text/plain') && cd.getData('text/plain')) return;
    e.preventDefault();
    addFiles(list);
  });
}

export { initFiles, renderFiles };
