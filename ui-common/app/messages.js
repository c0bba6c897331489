// The message view: the open chat's rows, each drawn again only when what it shows has
// changed, the empty chat's view, and the note above the first turn the AI no longer sees.
import { esc } from './html.js';
import { md } from './md.js';
import { $, APP, autosize, current, render, setLabel, tagMail, up } from './core.js';
import { exts } from './exts.js';
import { addListen, speaking } from './listen.js';
import { answerNotes, answerTools, editing, failNote, userRow } from './versions.js';
import {
  copyText, decorateBubble, openThoughts, savePDF, saveText, toolButton,
} from './markdown.js';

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
// "Saved to notes" under answers follows the notes.
addEventListener('sunmere:notes', redrawAll);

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

// The open chat's messages; the page's whole redraw (render, in core.js) draws these last.
function drawMessages() {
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

// Only the growing answer changes while it streams: when it is the last row
// drawn, its bubble alone is rebuilt (a long chat's full redraw costs far more
// than the 60 ms between redraws); otherwise the whole page is redrawn.
function redrawAnswer(ai) {
  const rows = $('msgs').children;
  const last = rows[rows.length - 1];
  if (!last || last.msg !== ai) render();
  else if (ai.streaming) drawStreaming(last, ai);
  else last.replaceChildren(aiBubble(ai));
}

// A reader who scrolled up to read stays put while the answer grows.
function redrawKeepingPlace(ai) {
  const log = $('log');
  const near = log.scrollHeight - log.scrollTop - log.clientHeight <= 120;
  const top = log.scrollTop;
  redrawAnswer(ai);
  log.scrollTop = near ? log.scrollHeight : top;
}

up.redrawKeepingPlace = redrawKeepingPlace;

export { aiBubble, drawMessages, drawStreaming, redrawAll, redrawAnswer };
