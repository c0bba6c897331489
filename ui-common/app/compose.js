// Composer and streaming: prompt building within the budget, sending, the streamed-answer
// (server-sent events) parser, the memory meter.
import { REF_CLOSE, REF_OPEN, layoutTurns, turnsOf, withContext } from './prompt.js';
import {
  $, APP, LOCAL, NAME, api, autosize, chats, closeSide, controller, current, newId, render,
  setChats, setChosen, setController, setCurrent, up,
} from './core.js';
import { exts } from './exts.js';
import { announce } from './access.js';
import { ensureDocs, openChat, saveChat, untilRead } from './chats.js';
import { away } from './live.js';
import { answerTemperature, askingText, chosenMode } from './asking.js';
import { checkStatus, nCtx } from './status.js';
import { askForCode } from './phone.js';
import { partsAt, pickContext } from './passages.js';

const GROUND = "You can't create, attach or send files. When someone asks for a PDF, Word file or other document, write the full content here in the chat, then tell them to click Save as PDF (or Copy) under your answer."
  + ' When asked to gather, list or hand off the questions and answers from this chat, include every one of them in order, keep the user\'s questions word for word, and keep each answer\'s facts and numbers unless asked to shorten.'
  + ' Never leave fill-in placeholders such as [Recipient Name], [Your Name] or [Date]: leave that detail out, or ask for it first.'
  + " Don't add notes about where your information came from unless the user asks or you are quoting their files.";

// think: whether the answer is asked to think first (it needs more room); the toggle's
// state when not given.
function promptBudget(think) {
  const reserve = (think != null ? think : $('think').checked) ? 3072 : 1536;
  return Math.max(2000, Math.floor((nCtx - reserve) * 3.2));
}

// Whether each question was asked with thinking on: its answer says so (`think`, or
// older answers by their reasoning). A question without an answer yet, or the one
// whose answer is being filled, is asked with `now`.
function askedThinking(chat, ai, now) {
  const out = new Map();
  let q = null;
  for (const m of chat.messages) {
    if (m.role === 'user') { q = m; continue; }
    if (!q || m.role !== 'assistant' || out.has(q)) continue;
    out.set(q, m === ai ? now : m.think != null ? !!m.think : !!m.reasoning);
  }
  return q => (out.has(q) ? out.get(q) : now);
}

// The file block of the system prompt, from a pickContext result.
function filesPrompt(pick) {
  let s = '\n\nThe user added files to this chat. '
    + (pick.full ? 'Their full text is below.'
      : pick.broad ? 'Below are excerpts spread across the files (they are too long to include completely).'
        : 'Below are the parts of the files that best match the question.')
    + " When your answer uses them, name the file (and page, slide or sheet when shown) once. If a question is about the files but they don't contain the answer, say so briefly. If a question isn't about the files, just answer it and don't mention the files. Never comment on whether the files are real, fictional or test documents."
    + (pick.full ? '' : " If the user needs something these excerpts don't cover, suggest a more specific question.")
    + '\n';
  for (const p of pick.parts) {
    s += '\n<<<FILE: ' + p.name + (p.where ? ' — ' + p.where : '') + '>>>\n' + p.text + '\n<<<END FILE>>>\n';
  }
  return s;
}

// The fixed opening of every request of a chat. It must stay byte for byte the same
// from turn to turn: the engine keeps the last prompt and reads afresh only what
// follows the part that is unchanged. So the date is the one this chat's first
// request of the page carried, not read again at every turn; the chat's mode and
// the user's own instructions (askingText) change only when the user changes them.
const chatDays = new Map();
function systemText(chat) {
  const key = chat && chat.id != null ? chat.id : '';
  if (!chatDays.has(key)) chatDays.set(key, new Date().toDateString());
  return String(APP.system || '') + " Today's date is " + chatDays.get(key) + '.' + '\n\n' + GROUND + askingText(chat);
}

// A question's reference material: file passages and extension texts, picked for
// the newest question (and the one before it). { text, sources, sent }: sent is what
// the question keeps (below). A helper's question (`helper` on the message, helpers.js)
// works on the user's own text: it goes alone, or with the file passages only when it
// asks about the files.
function turnContext(chat, asks, budget) {
  const sources = [];
  const sent = {};
  const last = asks[asks.length - 1];
  if (!last || last.helper === 'text') return { text: '', sources, sent };
  // File passages come from pickContext once attached files are in (it may not exist yet).
  if ((chat.docIds || []).length && typeof pickContext === 'function') {
    const prev = asks[asks.length - 2];
    const pick = pickContext(chat, last.content + (prev ? ' ' + prev.content : ''), Math.floor(budget * 0.62), last.content);
    if (pick && pick.parts && pick.parts.length) {
      sources.push(...(pick.used || []));
      sent.files = pick.full ? 'full' : pick.broad ? 'broad' : 'best';
      sent.at = pick.parts.map(p => [p.id, p.i]);
    }
  }
  const hooks = last.helper ? [] : exts().filter(x => x && typeof x.context === 'function');
  const allowance = hooks.length ? Math.floor(budget * 0.25 / hooks.length) : 0;
  for (const x of hooks) {
    try {
      const r = x.context(last.content, allowance);
      if (r && typeof r.text === 'string' && r.text) {
        (sent.ext = sent.ext || []).push(extEntry(x, r));
        if (Array.isArray(r.used)) sources.push(...r.used.map(String));
      }
    } catch (e) { /* a broken hook adds nothing */ }
  }
  return { text: sentText(chat, sent), sources, sent };
}

// The extension named so that can make its text again (remake), or null.
function remaker(name) {
  return exts().find(x => x && x.name === name && typeof x.remake === 'function') || null;
}

// How a question keeps an extension's text: what the extension gives to make it again
// ({ x: its name, keep }), when that makes these very bytes now (from the copy that
// will be stored) and is the smaller; else the text itself.
function extEntry(x, r) {
  if (r.keep === undefined || typeof x.name !== 'string' || !x.name || remaker(x.name) !== x) return r.text;
  try {
    const json = JSON.stringify(r.keep);
    if (json.length >= r.text.length) return r.text;
    const keep = JSON.parse(json);
    if (x.remake(JSON.parse(json)) === r.text) return { x: x.name, keep };   // remake gets a copy of its own
  } catch (e) { /* kept as text */ }
  return r.text;
}

// An extension's text again, or '' when that extension is gone or can't make it.
function extText(e) {
  if (typeof e === 'string') return e;
  try {
    const x = e && remaker(e.x);
    const t = x && x.remake(e.keep);
    return typeof t === 'string' ? t : '';
  } catch (err) { return ''; }
}

// What a question was sent with is kept on it as `sent`: { files: how they were picked,
// at: the passages' places ([file id, chunk number]), ext: each extension's text, or what
// it makes the text from (extEntry) }, not as the text (a chat record would hold every
// passage and verse of every question, in every save, backup and version). sentText makes
// the same bytes again at every request, so the engine still finds the start of the prompt
// it keeps; a file removed since, or an extension gone or unable, adds nothing. Chats saved
// before keep their text in `context`.
function sentText(chat, sent) {
  let text = '';
  if (sent.files && Array.isArray(sent.at) && typeof partsAt === 'function') {
    const parts = partsAt(chat, sent.at);
    if (parts.length) text += filesPrompt({ full: sent.files === 'full', broad: sent.files === 'broad', parts });
  }
  for (const e of Array.isArray(sent.ext) ? sent.ext : []) {
    const t = extText(e);
    if (t) text += '\n\n' + t;
  }
  return text.trim();
}

// The request's messages: the fixed opening, then the chat in whole turns, each
// question with the reference material it was first sent with (kept on the message
// as `context`), so every request begins with the one before it while the chat
// fits. note (asking again) goes with the newest question only and is never kept.
// dropped: the request leaves out the chat's oldest turns. think: whether this request
// (the newest question) thinks; the toggle's state when not given.
function buildMessages(chat, ai, note, think) {
  const thinks = askedThinking(chat, ai, think != null ? !!think : $('think').checked);
  const sys = systemText(chat);
  const hist = chat.messages.filter(m => m !== ai && m.content);
  const asks = hist.filter(m => m.role === 'user');
  const newest = asks[asks.length - 1];
  const budget = promptBudget(newest ? thinks(newest) : null);
  const fresh = turnContext(chat, asks, budget);
  if (newest) {
    delete newest.context;
    if (fresh.text) newest.sent = fresh.sent; else delete newest.sent;
  }
  const extra = note ? '\n\n' + String(note) : '';
  const made = new Map();
  const ctxOf = m => {
    if (m.role !== 'user') return '';
    if (m === newest) return fresh.text;
    if (m.sent && typeof m.sent === 'object') {
      if (!made.has(m)) made.set(m, sentText(chat, m.sent));
      return made.get(m);
    }
    return typeof m.context === 'string' ? m.context : '';
  };
  const turns = turnsOf(hist);
  const bare = turns.map(t => t.reduce((n, m) => n + String(m.content).length, 0));
  const more = turns.map((t, i) => {
    const c = ctxOf(t[0]) + (i === turns.length - 1 ? extra : '');
    return c ? REF_OPEN.length + c.length + REF_CLOSE.length : 0;
  });
  const full = bare.map((n, i) => n + more[i]);
  const asked = turns.map((t, i) => (t[0].role === 'user' ? String(t[0].content).length + more[i] : full[i]));
  const budgets = turns.map(t => (t[0].role === 'user' ? promptBudget(thinks(t[0])) : budget));
  const room = budget - sys.length;
  const { from, plain } = layoutTurns(full, bare, asked, budgets.map(b => b - sys.length), budgets.map(b => Math.floor(b / 4)));
  const kept = [];
  turns.forEach((t, i) => {
    if (i < from) return;
    for (const m of t) {
      let c = String(m.content);
      if (m.role === 'user') c = withContext(i < plain ? '' : ctxOf(m) + (i === turns.length - 1 ? extra : ''), c);
      kept.push({ role: m.role, content: c });
    }
  });
  // The newest question alone is over the budget: it goes cut, its material first.
  const lastTurn = turns.length - 1;
  if (lastTurn >= 0 && from === lastTurn && asked[lastTurn] > room && turns[lastTurn][0].role === 'user') {
    const q = kept[kept.length - turns[lastTurn].length];
    const text = String(turns[lastTurn][0].content);
    const head = q.content.slice(0, q.content.length - text.length);
    const keep = Math.max(500, room - head.length);
    if (text.length > keep) q.content = head + text.slice(0, keep) + "\n\n[message shortened to fit the AI's memory]";
  }
  return { messages: [{ role: 'system', content: sys }, ...kept], sources: fresh.sources, dropped: from > 0 };
}

function setBusy(b) {
  const s = $('send');
  document.body.classList.toggle('busy', !!b);
  s.textContent = b ? 'Stop' : 'Send';
  s.classList.toggle('stop', !!b);
}

const MEMORY_TEXT = "That was too much for the AI's memory. Start a new chat, remove a file, or ask a shorter question.";
// Said instead in a chat without files: there is none to remove.
const MEMORY_TEXT_NO_FILES = "That was too much for the AI's memory. Start a new chat or ask a shorter question.";
const speaksOfMemory = msg => /context|too long|exceed/i.test(msg);

// An `error` payload inside the stream (the engine gave up part way, out of context
// with many phones at once, say): the failure that ends the answer, or null.
function streamError(j) {
  if (!j || typeof j !== 'object' || j.error == null) return null;
  const msg = String((typeof j.error === 'object' ? j.error.message : j.error) || '');
  return new Error(speaksOfMemory(msg) ? MEMORY_TEXT : (msg || 'The AI engine stopped with an error.'));
}

// How many tokens the engine holds for this chat after an answer, from its own
// count (`timings` on the last event): the prompt it read, the part it reused, the answer.
function memoryTokens(t) {
  if (!t || typeof t !== 'object') return null;
  const n = ['prompt_n', 'cache_n', 'predicted_n'].map(k => Number(t[k]));
  if (!n.every(x => Number.isFinite(x) && x >= 0)) return null;
  return n[0] + n[1] + n[2];
}

// The share of the AI's memory the open chat's last answer left in use, in whole
// percent, or null when no answer carries the engine's count.
function memoryUse(chat) {
  const msgs = chat && Array.isArray(chat.messages) ? chat.messages : [];
  for (let i = msgs.length - 1; i >= 0; i--) {
    const m = msgs[i];
    if (m.role === 'assistant' && !m.streaming && Number.isFinite(m.tokens) && nCtx > 0) {
      return Math.min(100, Math.round(m.tokens / nCtx * 100));
    }
  }
  return null;
}

// The meter under the question box.
function showMemory() {
  const box = $('memory');
  if (!box) return;
  const pct = memoryUse(current);
  box.hidden = pct == null;
  if (pct == null) return;
  $('memoryText').textContent = `Memory: ${pct}% used`;
  $('memoryBar').style.width = pct + '%';
  box.classList.toggle('high', pct > 80);
}

// One server-sent-events line into the answer; gives the number of fragments it carried.
// Throws the failure an `error` payload carries.
function takeLine(line, ai) {
  if (!line.startsWith('data:')) return 0;
  const payload = line.slice(5).trim();
  if (payload === '[DONE]') return 0;
  let j;
  try { j = JSON.parse(payload); } catch (e) { return 0; }
  const err = streamError(j);
  if (err) throw err;
  const used = memoryTokens(j && j.timings);
  if (used != null) ai.tokens = used;
  const d = j && Array.isArray(j.choices) && j.choices[0] && j.choices[0].delta;
  if (!d) return 0;
  let n = 0;
  if (j.choices[0].finish_reason === 'length') ai.finish = 'length';
  if (d.content != null) { n++; if (d.content) ai.content += d.content; }
  if (d.reasoning_content != null) { n++; if (d.reasoning_content) ai.reasoning += d.reasoning_content; }
  return n;
}

function isNetworkError(e) {
  const msg = String((e && e.message) || '');
  if (/failed to fetch|networkerror|load failed/i.test(msg)) return true;
  return !!e && e.name === 'TypeError' && /network|fetch/i.test(msg);
}

// An extension's optional prepare(question, kept) may return a promise (data it needs
// for this question's context, and for making again what the chat's earlier questions
// keep of it: kept, their `keep`s); the prompt waits for it, or for Stop. question is
// null for a helper's question, which gets no extension text: prepare is then called
// only for what earlier questions keep.
async function prepareExts(text, signal, chat) {
  const waits = [];
  const kept = name => {
    const out = [];
    for (const m of (chat && chat.messages) || []) {
      for (const e of (m.role === 'user' && m.sent && Array.isArray(m.sent.ext) && m.sent.ext) || []) {
        if (e && typeof e === 'object' && e.x === name) out.push(e.keep);
      }
    }
    return out;
  };
  for (const x of exts()) {
    if (!x || typeof x.prepare !== 'function') continue;
    const k = typeof x.name === 'string' && x.name ? kept(x.name) : [];
    if (text == null && !k.length) continue;
    try {
      const p = x.prepare(text, k);
      if (p && typeof p.then === 'function') waits.push(p.catch(() => {}));
    } catch (e) { /* a broken hook adds nothing */ }
  }
  if (!waits.length) return;
  const stopped = new Promise((resolve) => signal.addEventListener('abort', resolve, { once: true }));
  await Promise.race([Promise.all(waits), stopped]);
}

// how (from versions.js): a retry in an existing thread instead of a new question:
// { chat, ai, think, note, prefill, end(outcome), done(outcome) }; done runs once the end is drawn.
// For a new question how may be { helper }: a one-click helper's kind (turnContext).
async function send(text, title, how) {
  if (controller || away) return;
  if (how && how.ai) return stream(how.chat, how.ai, how);
  if (!current) {
    const now = Date.now();
    setCurrent({ id: newId(), title: String(title || text).slice(0, 60), messages: [], docIds: [], docInfo: {}, created: now, updated: now, ...chosenMode() });
    chats.unshift(current);
  } else if (/^Files: /.test(current.title || '') && !current.messages.length) {
    current.title = String(title || text).slice(0, 60);
  }
  const chat = current;
  const ai = { role: 'assistant', content: '', reasoning: '', sources: [], streaming: true };
  const q = { role: 'user', content: text };
  if (how && how.helper) q.helper = how.helper;
  chat.messages.push(q, ai);
  saveChat(chat);
  return stream(chat, ai, {});
}

// Resolves once the answer under way (if any) has ended and been saved.
let answering = null;
const answerEnded = () => answering || Promise.resolve();

async function stream(chat, ai, how) {
  setChats([chat, ...chats.filter(c => c !== chat)]);
  render();
  let ended;
  answering = new Promise(r => { ended = r; });

  setController(new AbortController());
  setBusy(true);
  const t0 = performance.now();
  let frags = 0;
  const outcome = { error: null, stopped: false };
  const think = how.think != null ? !!how.think : $('think').checked;
  try {
    // Asked before the stored chats are read: shown at once, sent once they are (Stop still works).
    await untilRead(controller.signal);
    if ((chat.docIds || []).length) await ensureDocs(chat);
    const asks = chat.messages.filter(m => m !== ai && m.role === 'user' && m.content);
    const last = asks[asks.length - 1];
    // A helper's question asks the extensions for nothing: only what the chat's earlier blocks are made from is fetched for it.
    await prepareExts(!last ? '' : last.helper ? null : last.content, controller.signal, chat);
    // Continuing keeps the layout the answer was first asked with.
    if (how.prefill == null && think) ai.think = true;
    const built = buildMessages(chat, ai, how.note, how.prefill != null ? (ai.think != null ? !!ai.think : !!ai.reasoning) : think);
    ai.sources = built.sources;
    // Said once in a chat, where the oldest turns first went out of the AI's sight.
    if (built.dropped && !chat.messages.some(m => m.forgets)) {
      ai.forgets = true;
      if (current === chat) render();
    }
    // Continue: the answer so far goes last, and the engine goes on from its end.
    if (how.prefill != null) built.messages.push({ role: 'assistant', content: how.prefill });
    delete ai.finish;
    const r = await api('/v1/chat/completions', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ stream: true, messages: built.messages, temperature: answerTemperature(how), chat_template_kwargs: { enable_thinking: think } }),
      signal: controller.signal,
    });
    if (r.status === 401) {
      askForCode();
      throw new Error('Enter the access code to connect.');
    }
    if (!r.ok) {
      let msg = '';
      try { const j = await r.json(); msg = String((j && j.error && j.error.message) || ''); } catch (e) { msg = ''; }
      if (speaksOfMemory(msg)) throw new Error(MEMORY_TEXT);
      throw new Error(`The AI engine answered with an error (${r.status}).` + (msg ? ' ' + msg : ''));
    }
    const reader = r.body.getReader();
    const dec = new TextDecoder();
    let buf = '';
    let drawn = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      buf += dec.decode(value, { stream: true });
      let from = 0, nl;
      while ((nl = buf.indexOf('\n', from)) >= 0) {
        frags += takeLine(buf.slice(from, nl).trim(), ai);
        from = nl + 1;
      }
      buf = buf.slice(from);
      if (current === chat && performance.now() - drawn > 60) {
        drawn = performance.now();
        up.redrawKeepingPlace(ai);
      }
    }
    const secs = Math.max(0.001, (performance.now() - t0) / 1000);
    ai.stats = `${(frags / secs).toFixed(1)} tokens/sec · ${secs.toFixed(1)}s`;
  } catch (e) {
    if (e && e.name === 'AbortError') {
      outcome.stopped = true;
      if (ai.content) ai.finish = 'stopped';
    } else {
      const net = isNetworkError(e);
      const warn = net
        ? (LOCAL ? `${NAME} isn't running, so this message wasn't sent. Double-click the ${NAME} icon on your desktop to start it, then try again.`
          : `Can't reach ${NAME}. Make sure it's running on your computer and you're on the same Wi-Fi.`)
        : (String((e && e.message) || '') || `Could not reach the local AI. Double-click the ${NAME} icon to start it.`)
          .replace(MEMORY_TEXT, (chat.docIds || []).length ? MEMORY_TEXT : MEMORY_TEXT_NO_FILES);
      outcome.error = warn;
      ai.content += (ai.content ? '\n\n' : '') + '⚠️ ' + warn;
      if (net) checkStatus();
    }
  } finally {
    ai.content = ai.content.replace(/^\s+/, '');
    delete ai.streaming;
    setController(null);
    setBusy(false);
    if (how.end) how.end(outcome);
    // Drawn in the same turn the answer ends, not after the save: a write can take a while.
    render();
    if (how.done) how.done(outcome);
    announce(outcome.error || (outcome.stopped ? 'Answer stopped.' : 'Answer finished.'));
    // A chat deleted while its answer streamed must not come back.
    try { if (chats.includes(chat)) await saveChat(chat); } finally { answering = null; ended(); }
  }
}

function initComposer() {
  const form = $('form'), inp = $('input');
  // Thinking starts off on every load. Browsers put form controls back on history
  // navigation after the scripts ran, so it is reset when the page shows.
  addEventListener('pageshow', () => { $('think').checked = false; });
  form.addEventListener('submit', e => {
    e.preventDefault();
    if (controller) { controller.abort(); return; }
    const text = inp.value.trim();
    if (!text) return;
    inp.value = '';
    autosize();
    send(text);
  });
  inp.addEventListener('input', autosize);
  inp.addEventListener('keydown', e => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    if (window.matchMedia && matchMedia('(pointer: coarse)').matches) return;
    e.preventDefault();
    form.requestSubmit();
  });
  $('newBtn').addEventListener('click', () => {
    if (controller) return;
    closeSide();
    setChosen(true);
    openChat(null);
    inp.focus();
  });
}

up.answerEnded = answerEnded;

export { buildMessages, initComposer, send, showMemory };
