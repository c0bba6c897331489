// Composer and streaming: prompt building within the budget, sending, the streamed-answer
// (server-sent events) parser, redraws while an answer grows. Uses core and storage.
const GROUND = "You can't create, attach or send files. When someone asks for a PDF, Word file or other document, write the full content here in the chat, then tell them to click Save as PDF (or Copy) under your answer."
  + ' When asked to gather, list or hand off the questions and answers from this chat, include every one of them in order, keep the user\'s questions word for word, and keep each answer\'s facts and numbers unless asked to shorten.'
  + ' Never leave fill-in placeholders such as [Recipient Name], [Your Name] or [Date]: leave that detail out, or ask for it first.'
  + " Don't add notes about where your information came from unless the user asks or you are quoting their files.";

function promptBudget() {
  const reserve = $('think').checked ? 3072 : 1536;
  return Math.max(2000, Math.floor((nCtx - reserve) * 3.2));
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

function buildMessages(chat, ai, note) {
  const budget = promptBudget();
  let sys = String(APP.system || '') + " Today's date is " + new Date().toDateString() + '.' + '\n\n' + GROUND + askingText(chat);
  const sources = [];
  const hist = chat.messages.filter(m => m !== ai && m.content);
  const asks = hist.filter(m => m.role === 'user');
  const last = asks[asks.length - 1];
  if (last) {
    // File passages come from pickContext once attached files are in (it may not exist yet).
    if ((chat.docIds || []).length && typeof pickContext === 'function') {
      const prev = asks[asks.length - 2];
      const pick = pickContext(chat, last.content + (prev ? ' ' + prev.content : ''), Math.floor(budget * 0.62), last.content);
      if (pick && pick.parts && pick.parts.length) {
        sources.push(...(pick.used || []));
        sys += filesPrompt(pick);
      }
    }
    const hooks = exts().filter(x => x && typeof x.context === 'function');
    const allowance = hooks.length ? Math.floor(budget * 0.25 / hooks.length) : 0;
    for (const x of hooks) {
      try {
        const r = x.context(last.content, allowance);
        if (r && typeof r.text === 'string' && r.text) {
          sys += '\n\n' + r.text;
          if (Array.isArray(r.used)) sources.push(...r.used.map(String));
        }
      } catch (e) { /* a broken hook adds nothing */ }
    }
  }
  if (note) sys += '\n\n' + String(note);
  let room = budget - sys.length;
  const kept = [];
  for (let i = hist.length - 1; i >= 0; i--) {
    let c = String(hist[i].content);
    if (c.length > room) {
      if (kept.length) break;
      c = c.slice(0, Math.max(500, room)) + "\n\n[message shortened to fit the AI's memory]";
    }
    kept.unshift({ role: hist[i].role, content: c });
    room -= c.length;
  }
  return { messages: [{ role: 'system', content: sys }, ...kept], sources };
}

function setBusy(b) {
  const s = $('send');
  document.body.classList.toggle('busy', !!b);
  s.textContent = b ? 'Stop' : 'Send';
  s.classList.toggle('stop', !!b);
}

function autosize() {
  const inp = $('input');
  inp.style.height = 'auto';
  inp.style.height = Math.min(200, inp.scrollHeight) + 'px';
}

const MEMORY_TEXT = "That was too much for the AI's memory. Start a new chat, remove a file, or ask a shorter question.";
const speaksOfMemory = msg => /context|too long|exceed/i.test(msg);

// An `error` payload inside the stream (the engine gave up part way, out of context
// with many phones at once, say): the failure that ends the answer, or null.
function streamError(j) {
  if (!j || typeof j !== 'object' || j.error == null) return null;
  const msg = String((typeof j.error === 'object' ? j.error.message : j.error) || '');
  return new Error(speaksOfMemory(msg) ? MEMORY_TEXT : (msg || 'The AI engine stopped with an error.'));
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
  const d = j && Array.isArray(j.choices) && j.choices[0] && j.choices[0].delta;
  if (!d) return 0;
  let n = 0;
  if (j.choices[0].finish_reason === 'length') ai.finish = 'length';
  if (d.content != null) { n++; if (d.content) ai.content += d.content; }
  if (d.reasoning_content != null) { n++; if (d.reasoning_content) ai.reasoning += d.reasoning_content; }
  return n;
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

function isNetworkError(e) {
  const msg = String((e && e.message) || '');
  if (/failed to fetch|networkerror|load failed/i.test(msg)) return true;
  return !!e && e.name === 'TypeError' && /network|fetch/i.test(msg);
}

// An extension's optional prepare(question) may return a promise (data it
// needs for this question's context); the prompt waits for it, or for Stop.
async function prepareExts(text, signal) {
  const waits = [];
  for (const x of exts()) {
    if (!x || typeof x.prepare !== 'function') continue;
    try {
      const p = x.prepare(text);
      if (p && typeof p.then === 'function') waits.push(p.catch(() => {}));
    } catch (e) { /* a broken hook adds nothing */ }
  }
  if (!waits.length) return;
  const stopped = new Promise((resolve) => signal.addEventListener('abort', resolve, { once: true }));
  await Promise.race([Promise.all(waits), stopped]);
}

// how (from versions.js): a retry in an existing thread instead of a new question:
// { chat, ai, think, note, prefill, end(outcome) }.
async function send(text, title, how) {
  if (controller) return;
  if (how) return stream(how.chat, how.ai, how);
  if (!current) {
    const now = Date.now();
    current = { id: newId(), title: String(title || text).slice(0, 60), messages: [], docIds: [], docInfo: {}, created: now, updated: now, ...chosenMode() };
    chats.unshift(current);
  } else if (/^Files: /.test(current.title || '') && !current.messages.length) {
    current.title = String(title || text).slice(0, 60);
  }
  const chat = current;
  const ai = { role: 'assistant', content: '', reasoning: '', sources: [], streaming: true };
  chat.messages.push({ role: 'user', content: text }, ai);
  saveChat(chat);
  return stream(chat, ai, {});
}

async function stream(chat, ai, how) {
  chats = [chat, ...chats.filter(c => c !== chat)];
  render();

  controller = new AbortController();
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
    await prepareExts(asks.length ? asks[asks.length - 1].content : '', controller.signal);
    const built = buildMessages(chat, ai, how.note);
    ai.sources = built.sources;
    // Continue: the answer so far goes last, and the engine goes on from its end.
    if (how.prefill != null) built.messages.push({ role: 'assistant', content: how.prefill });
    else if (think) ai.think = true;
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
        redrawKeepingPlace(ai);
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
        : (String((e && e.message) || '') || `Could not reach the local AI. Double-click the ${NAME} icon to start it.`);
      outcome.error = warn;
      ai.content += (ai.content ? '\n\n' : '') + '⚠️ ' + warn;
      if (net) checkStatus();
    }
  } finally {
    ai.content = ai.content.replace(/^\s+/, '');
    delete ai.streaming;
    controller = null;
    setBusy(false);
    if (how.end) how.end(outcome);
    // Drawn in the same turn the answer ends, not after the save: a write can take a while.
    render();
    announce(outcome.error || (outcome.stopped ? 'Answer stopped.' : 'Answer finished.'));
    // A chat deleted while its answer streamed must not come back.
    if (chats.includes(chat)) await saveChat(chat);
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
    chosen = true;
    openChat(null);
    inp.focus();
  });
}
