// Markdown and the message view: md/inline, answer bubbles, render, copy, save as text or PDF.
// Uses core and storage; compose calls render and redrawAnswer from here.
// Most lines carry no inline markup: they skip the four passes.
import {
  $, APP, NAME, current, download, esc, fileSafe, setCurrent, setLabel, tagMail,
} from './core.js';
import { ensureDocs } from './storage.js';
import { autosize, showMemory } from './compose.js';
import { showMode } from './asking.js';
import { addListen, speaking } from './listen.js';
import { answerNotes, answerTools, editing, failNote, userRow } from './versions.js';
import { renderList } from './list.js';
import { renderFiles } from './files.js';
import { exts } from './extensions.js';

const INLINE_MARK = /[`*[]/;
function inline(s) {
  if (!INLINE_MARK.test(s)) return s;
  return s
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>')
    .replace(/(?<!\*)\*([^*\n]+)\*/g, '<i>$1</i>')
    .replace(/\[([^\]]+)\]\((https?:[^\s)]+)\)/g, '<a href="$2" target="_blank" rel="noopener">$1</a>');
}

const TABLE_SEP = /^\|?\s*:?-/;
function tableHTML(rows) {
  const keep = rows.filter(r => !TABLE_SEP.test(r));
  if (!keep.length) return '';
  const cells = r => {
    let s = r;
    if (s.startsWith('|')) s = s.slice(1);
    if (s.endsWith('|')) s = s.slice(0, -1);
    return s.split('|').map(c => inline(c.trim()));
  };
  const head = '<tr>' + cells(keep[0]).map(c => '<th>' + c + '</th>').join('') + '</tr>';
  const body = keep.slice(1).map(r => '<tr>' + cells(r).map(c => '<td>' + c + '</td>').join('') + '</tr>').join('');
  return '<div class="tbl"><table><thead>' + head + '</thead>' + (body ? '<tbody>' + body + '</tbody>' : '') + '</table></div>';
}

function mdText(seg) {
  let out = '';
  let para = [], list = null, items = [], table = [];
  const closePara = () => { if (para.length) out += '<p>' + para.map(inline).join('<br>') + '</p>'; para = []; };
  const closeList = () => {
    if (list) out += '<' + list + '>' + items.map(x => '<li>' + inline(x) + '</li>').join('') + '</' + list + '>';
    list = null; items = [];
  };
  const closeTable = () => { if (table.length) out += tableHTML(table); table = []; };
  const openList = kind => { if (list !== kind) { closeList(); list = kind; } };
  for (const line of esc(seg).split('\n')) {
    const t = line.trim();
    if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
      closePara(); closeList(); table.push(t); continue;
    }
    closeTable();
    // The first character tells which of the line patterns can match at all.
    const c = t[0];
    let m;
    if (line[0] === '#' && (m = /^#{1,4}\s+(.*)$/.exec(line))) {
      closePara(); closeList(); out += '<h3>' + inline(m[1].trim()) + '</h3>';
    } else if ((c === '-' || c === '*' || c === '•') && (m = /^\s*[-*•]\s+(.*)$/.exec(line))) {
      closePara(); openList('ul'); items.push(m[1]);
    } else if (c >= '0' && c <= '9' && (m = /^\s*\d+[.)]\s+(.*)$/.exec(line))) {
      closePara(); openList('ol'); items.push(m[1]);
    } else if (!t) {
      closePara(); closeList();
    } else {
      closeList(); para.push(line);
    }
  }
  closePara(); closeList(); closeTable();
  return out;
}

function md(src) {
  const segs = String(src == null ? '' : src).split('```');
  let out = '';
  segs.forEach((s, i) => {
    if (i % 2 === 0) { out += mdText(s); return; }
    let code = s;
    const nl = code.indexOf('\n');
    if (nl >= 0) code = code.slice(nl + 1);
    code = code.replace(/\n$/, '');
    out += '<pre><code>' + esc(code) + '</code></pre>';
  });
  return out;
}

const ICONS = {
  copy: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15V5a2 2 0 0 1 2-2h10"/></svg>',
  pdf: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M7 14h10v7H7z"/></svg>',
  txt: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M4 21h16"/></svg>',
  clip: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9"/></svg>',
};

// Open "Thinking…" sections stay open across the streaming redraws.
const openThoughts = new WeakSet();

// Buttons are cloned from one parsed copy each: parsing their icons again for every
// answer was a large part of drawing a long chat.
const buttonCopies = new Map();
function buttonCopy(key, make) {
  let b = buttonCopies.get(key);
  if (!b) { b = make(); buttonCopies.set(key, b); }
  return b.cloneNode(true);
}

function toolButton(icon, text, title, onClick) {
  const b = buttonCopy('tool\n' + icon + '\n' + text, () => {
    const c = document.createElement('button');
    c.type = 'button';
    c.className = 'tool';
    c.innerHTML = ICONS[icon] + '<span>' + esc(text) + '</span>';
    return c;
  });
  if (title) b.title = title;
  b.addEventListener('click', () => onClick(b));
  return b;
}

// The extensions' decorate hooks, each on its own: a broken one leaves the bubble as it is.
function decorateBubble(b, m) {
  for (const x of exts()) {
    if (!x || typeof x.decorate !== 'function') continue;
    try { x.decorate(b, m); } catch (e) { /* see above */ }
  }
}

function aiBubble(m) {
  const b = document.createElement('div');
  b.className = 'bubble ai' + (m.streaming ? ' streaming' : '');
  let h = '';
  if (m.reasoning) {
    h += '<details class="think"' + (openThoughts.has(m) ? ' open' : '') + '><summary>Thinking…</summary><div class="think-body">' + esc(m.reasoning) + '</div></details>';
  }
  if (m.content) h += '<div class="md">' + md(m.content) + '</div>';
  else if (!m.reasoning) h += '<span class="muted wait">…</span>';
  b.innerHTML = h;
  // Code and tables may scroll sideways: the keyboard must be able to reach them.
  for (const el of b.querySelectorAll('.md pre, .md .tbl')) el.tabIndex = 0;
  const d = b.querySelector('details.think');
  if (d) d.addEventListener('toggle', () => { if (d.open) openThoughts.add(m); else openThoughts.delete(m); });
  if (m.content) decorateBubble(b, m);
  if (!m.streaming && Array.isArray(m.sources) && m.sources.length) {
    const u = document.createElement('div');
    u.className = 'used';
    u.innerHTML = 'Used: ' + m.sources.map(s => '<span class="pill">' + esc(s) + '</span>').join(' ');
    b.appendChild(u);
  }
  if (m.content && !m.streaming) {
    const row = document.createElement('div');
    row.className = 'tools';
    row.appendChild(toolButton('copy', 'Copy', '', btn => {
      copyText(m.content);
      setLabel(btn, 'Copied');
      setTimeout(() => setLabel(btn, 'Copy'), 1200);
    }));
    row.appendChild(toolButton('pdf', 'Save as PDF', 'Opens a print window: choose Save as PDF', () => savePDF(m.content)));
    row.appendChild(toolButton('txt', 'Save as text', 'Downloads a .txt file that opens in Notepad', () => saveText(m.content)));
    addListen(row, m);
    if (m.stats) {
      const s = document.createElement('span');
      s.className = 'stats';
      s.textContent = m.stats;
      row.appendChild(s);
    }
    answerTools(row, m);
    b.appendChild(row);
  } else if (!m.streaming) {
    // Stopped before any text, or left by a reload mid-answer: it can still be asked again.
    const row = document.createElement('div');
    row.className = 'tools';
    answerTools(row, m);
    if (row.firstChild) b.appendChild(row);
  }
  if (!m.streaming) answerNotes(b, m);
  return b;
}

// While an answer streams, everything before its last blank line outside a code fence is
// final: nothing after such a line changes how the text before it is drawn, so
// md(a) + md(b) equals md(a + b) when a ends there. That part is parsed, drawn and
// decorated once; each redraw rebuilds only the open block after it.
function stableEnd(src, from) {
  let end = from, i = from, odd = false, fence = src.indexOf('```', from);
  for (;;) {
    const blank = src.indexOf('\n\n', i);
    if (blank < 0) return end;
    if (fence >= 0 && fence < blank) {
      odd = !odd;
      i = fence + 3;
      fence = src.indexOf('```', i);
      continue;
    }
    if (!odd) end = blank + 2;
    i = blank + 1;
  }
}

// The streamed answer's drawn state: the bubble, the content already drawn for good and
// the nodes of the open block.
const streamed = new WeakMap();

function decoratedNodes(html, m) {
  const b = document.createElement('div');
  b.className = 'bubble ai streaming';
  const box = document.createElement('div');
  box.className = 'md';
  box.innerHTML = html;
  b.appendChild(box);
  for (const el of box.querySelectorAll('pre, .tbl')) el.tabIndex = 0;
  decorateBubble(b, m);
  return Array.from(box.childNodes);
}

// Redraws a streaming answer in its row, rebuilding only what changed since the last time.
function drawStreaming(row, m) {
  const content = String(m.content || ''), reasoning = String(m.reasoning || '');
  let st = streamed.get(m);
  if (!st || st.bubble.parentNode !== row || !content.startsWith(st.src)) {
    const b = document.createElement('div');
    b.className = 'bubble ai streaming';
    row.replaceChildren(b);
    st = { bubble: b, src: '', think: null, box: null, wait: null, tail: [] };
    streamed.set(m, st);
  }
  const b = st.bubble;
  if (reasoning && !st.think) {
    const d = document.createElement('details');
    d.className = 'think';
    d.open = openThoughts.has(m);
    d.innerHTML = '<summary>Thinking…</summary><div class="think-body"></div>';
    d.addEventListener('toggle', () => { if (d.open) openThoughts.add(m); else openThoughts.delete(m); });
    b.prepend(d);
    st.think = d;
  }
  if (st.think) {
    const body = st.think.lastElementChild;
    if (body.textContent !== reasoning) body.textContent = reasoning;
  }
  if (!content) {
    if (!reasoning && !st.wait) {
      st.wait = document.createElement('span');
      st.wait.className = 'muted wait';
      st.wait.textContent = '…';
      b.appendChild(st.wait);
    } else if (reasoning && st.wait) { st.wait.remove(); st.wait = null; }
    return;
  }
  if (st.wait) { st.wait.remove(); st.wait = null; }
  if (!st.box) {
    st.box = document.createElement('div');
    st.box.className = 'md';
    b.appendChild(st.box);
  }
  for (const n of st.tail) n.remove();
  const end = stableEnd(content, st.src.length);
  if (end > st.src.length) {
    st.box.append(...decoratedNodes(md(content.slice(st.src.length, end)), m));
    st.src = content.slice(0, end);
  }
  st.tail = end < content.length ? decoratedNodes(md(content.slice(end)), m) : [];
  st.box.append(...st.tail);
}

function emptyView(box) {
  const hasFiles = !!(current && (current.docIds || []).length);
  let h = '<div class="empty">';
  if (APP.icon) h += '<img class="logo" src="' + esc(APP.icon) + '" alt="">';
  h += '<h1>How can I help?</h1>';
  if (APP.tagline) h += '<p class="tagline">' + esc(APP.tagline) + '</p>';
  const chips = Array.isArray(APP.chips) ? APP.chips : [];
  if (chips.length) h += '<div class="chips">' + chips.map((c, i) => '<button type="button" class="chip" data-i="' + i + '">' + esc(c) + '</button>').join('') + '</div>';
  if (!hasFiles) h += '<p class="tip">Tip: click the paperclip or drop a PDF, Word, Excel or text file here to ask questions about it.</p>';
  h += (APP.emptyExtra ? String(APP.emptyExtra) : '') + '</div>';
  box.innerHTML = h;
  tagMail(box);
  for (const b of box.querySelectorAll('.chip')) {
    b.addEventListener('click', () => {
      const t = String(chips[Number(b.dataset.i)]);
      const inp = $('input');
      inp.value = t + (t.endsWith(':') ? ' ' : '');
      inp.focus();
      autosize();
    });
  }
}

// Drawn rows by message: a row is drawn again only when something it shows has changed
// (see rowKey); anything else render() can't see bumps drawEpoch.
const drawnRows = new WeakMap();
let drawEpoch = 0;
function redrawAll() { drawEpoch++; }

function rowKey(chat, i) {
  const m = chat.messages[i];
  const prev = chat.messages[i - 1];
  return JSON.stringify([drawEpoch, chat.id, i, i === chat.messages.length - 1, prev ? prev.role : '',
    editing && editing.msg === m ? editing.text : null, failNote.get(m) || '',
    !!speaking && speaking.key === m, exts().length, m]);
}

// Said once, above the first answer whose request left out the chat's oldest turns.
const FORGETS = 'The AI no longer sees the start of this chat. Start a new chat to ask about something else.';
const forgetRows = new WeakMap();
function forgetRow(m) {
  let row = forgetRows.get(m);
  if (!row) {
    row = document.createElement('p');
    row.className = 'forgets';
    row.setAttribute('role', 'note');
    row.textContent = FORGETS;
    forgetRows.set(m, row);
  }
  return row;
}

// A message's row, the one drawn before when nothing it shows has changed.
function messageRow(m, i) {
  // A streaming answer is drawn by drawStreaming; it is never kept here.
  const key = m.streaming ? null : rowKey(current, i);
  const had = drawnRows.get(m);
  if (key && had && had.key === key && had.chat === current) return had.row;
  const row = document.createElement('div');
  row.msg = m;
  if (m.role === 'user') {
    row.className = 'msg user';
    userRow(row, m);
  } else {
    row.className = 'msg ai';
    row.appendChild(aiBubble(m));
  }
  if (key) drawnRows.set(m, { key, chat: current, row }); else drawnRows.delete(m);
  return row;
}

function render() {
  renderList();
  renderFiles();
  showMode();
  showMemory();
  const box = $('msgs');
  if (!current || !current.messages.length) {
    box.innerHTML = '';
    emptyView(box);
    return;
  }
  const rows = current.messages.map((m, i) => {
    const row = messageRow(m, i);
    return m.forgets ? [forgetRow(m), row] : row;
  }).flat();
  // Rows already in place stay put (and keep focus); the rest move in or go.
  let at = box.firstChild;
  for (const row of rows) {
    if (row === at) { at = at.nextSibling; continue; }
    box.insertBefore(row, at);
  }
  while (at) { const next = at.nextSibling; at.remove(); at = next; }
  const log = $('log');
  log.scrollTop = log.scrollHeight;
}

async function copyText(s) {
  if (navigator.clipboard && window.isSecureContext) {
    try { await navigator.clipboard.writeText(s); return; } catch (e) { /* fall back below */ }
  }
  const ta = document.createElement('textarea');
  ta.value = s;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.top = '-1000px';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  ta.select();
  try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
  ta.remove();
}

function plainText(content) {
  return String(content == null ? '' : content).split('\n')
    .filter(l => !/^\s*```/.test(l))
    .map(l => {
      l = l.replace(/^#{1,6}\s+/, '')
        .replace(/^\s*[-*]\s+/, '- ')
        .replace(/\*\*|__/g, '')
        .replace(/(?<!\*)\*([^*\n]+)\*/g, '$1')
        .replace(/`([^`]*)`/g, '$1')
        .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '$1 ($2)');
      if (/^\|?\s*:?-{3,}/.test(l)) return '';
      const t = l.trim();
      if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
        return t.slice(1, -1).split('|').map(c => c.trim()).join('   ');
      }
      return l;
    }).join('\n');
}

function titleFor(content, title) {
  const h = /^#{1,4}\s+(.+)$/m.exec(String(content || ''));
  const t = title || (h && h[1].trim()) || (current && current.title) || NAME;
  return fileSafe(String(t).replace(/[*`]/g, ''));
}

function saveText(content, title) {
  const body = plainText(content).replace(/\n{3,}/g, '\n\n').trim()
    + '\n\n' + NAME + ' - ' + new Date().toLocaleDateString() + '\n';
  download(titleFor(content, title) + '.txt', '\ufeff' + body.replace(/\r?\n/g, '\r\n'), 'text/plain');
}

const PRINT_CSS = 'body{font:12pt/1.5 "Segoe UI",Arial,sans-serif;color:#111;margin:0}'
  + 'h3{font-size:14pt;margin:1.2em 0 .4em}p,ul,ol{margin:.5em 0}'
  + 'pre{white-space:pre-wrap;background:#f4f4f4;padding:8px;border-radius:4px}'
  + 'table{border-collapse:collapse;margin:.6em 0}th,td{border:1px solid #bbb;padding:4px 8px;text-align:left}'
  + 'a{color:#111}@page{margin:18mm}.foot{margin-top:2em;font-size:9pt;color:#666}';

function savePDF(content, title) {
  const f = document.createElement('iframe');
  f.setAttribute('aria-hidden', 'true');
  f.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;';
  document.body.appendChild(f);
  const doc = f.contentWindow.document;
  doc.open();
  doc.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + esc(titleFor(content, title)) + '</title><style>' + PRINT_CSS + '</style></head><body>'
    + md(content) + '<div class="foot">' + esc(NAME + ' · ' + new Date().toLocaleDateString()) + '</div></body></html>');
  doc.close();
  setTimeout(() => {
    try { f.contentWindow.focus(); f.contentWindow.print(); } catch (e) { /* printing refused */ }
  }, 250);
  setTimeout(() => f.remove(), 60000);
}

// The chat shown: its files' text read first, then drawn.
async function openChat(chat) {
  setCurrent(chat || null);
  await ensureDocs(current);
  render();
}

export {
  ICONS, aiBubble, buttonCopy, copyText, drawStreaming, inline, md, openChat, plainText,
  redrawAll, render, savePDF, saveText, titleFor,
};
