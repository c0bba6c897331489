// Versions of questions and answers, and the actions on them: Edit and Copy on a
// question; Regenerate, Continue and the version arrows on an answer.
//
// A chat's `messages` is always the thread as shown, so an older page (or an
// older backup reader) sees an ordinary chat. A message that has other versions
// carries them in `versions` (in order, without the shown one), each with `after`,
// the thread that followed it; `shown` is the shown one's place among all of them.
import { esc } from './html.js';
import { $, controller, current, render, setLabel } from './core.js';
import { saveChat } from './chats.js';
import { send } from './compose.js';
import { buttonCopy, copyText } from './markdown.js';

let editing = null;               // { msg, text, focus } while a question is edited in place
const failNote = new WeakMap();   // message → what went wrong with its last retry (never saved)

const versionsOf = m => (m && Array.isArray(m.versions) ? m.versions : []);
function shownAt(m) {
  const n = versionsOf(m).length;
  return Number.isInteger(m.shown) && m.shown >= 0 && m.shown <= n ? m.shown : n;
}

// Every version of slot i in order; the shown one takes the thread after it along.
function slotVersions(chat, i) {
  const m = chat.messages[i];
  const cur = Object.assign({}, m, { after: chat.messages.slice(i + 1) });
  delete cur.versions;
  delete cur.shown;
  const all = versionsOf(m).slice();
  all.splice(shownAt(m), 0, cur);
  return all;
}

// Shows version k of the list at slot i: its own thread replaces what follows.
function showVersion(chat, i, all, k) {
  const pick = all[k];
  const rest = all.filter((_, j) => j !== k);
  const after = Array.isArray(pick.after) ? pick.after : [];
  delete pick.after;
  if (rest.length) { pick.versions = rest; pick.shown = k; } else { delete pick.versions; delete pick.shown; }
  chat.messages.splice(i, chat.messages.length - i, pick, ...after);
  return pick;
}

// fresh becomes the last version of slot i and is shown (the same object, so it can stream).
function addVersion(chat, i, fresh) {
  const all = slotVersions(chat, i);
  all.push(fresh);
  return showVersion(chat, i, all, all.length - 1);
}

// A retry that failed: its version goes and version prev is shown again.
function dropNewest(chat, i, prev) {
  const all = slotVersions(chat, i);
  all.pop();
  return showVersion(chat, i, all, prev);
}

function stepVersion(chat, i, by) {
  if (controller) return;
  const all = slotVersions(chat, i);
  const k = shownAt(chat.messages[i]) + by;
  if (k < 0 || k >= all.length) return;
  editing = null;
  showVersion(chat, i, all, k);
  saveChat(chat);
  render();
  focusAct(chat.messages[i], by < 0 ? 'prev' : 'next');
}

const newAnswer = () => ({ role: 'assistant', content: '', reasoning: '', sources: [], streaming: true });

// A retry ended: with an error, or stopped before any text came, the earlier
// version is shown again and nothing of the retry is kept.
function retryEnd(chat, i, prev, ai, after) {
  return o => {
    if (!o.error && !(o.stopped && !ai.content)) return;
    const back = dropNewest(chat, i, prev);
    if (o.error) failNote.set(back, o.error);
    if (after) after(back);
  };
}

function regenerate(chat, i, note) {
  const old = chat.messages[i];
  if (controller || !old || old.role !== 'assistant' || !chat.messages[i - 1] || chat.messages[i - 1].role !== 'user') return false;
  const prev = shownAt(old);
  // The same thinking setting as the answer it replaces (older answers: thinking shows in reasoning).
  const think = old.think != null ? !!old.think : !!old.reasoning;
  const ai = newAnswer();
  editing = null;
  addVersion(chat, i, ai);
  send('', '', { chat, ai, think, note, end: retryEnd(chat, i, prev, ai), done: () => focusAnswer(chat, i) });
  return true;
}

function continueAnswer(chat, i) {
  const ai = chat.messages[i];
  if (controller || !ai || ai.role !== 'assistant' || i !== chat.messages.length - 1 || !ai.content) return;
  const before = { content: ai.content, reasoning: ai.reasoning, stats: ai.stats, finish: ai.finish };
  editing = null;
  failNote.delete(ai);
  ai.streaming = true;
  // The reasoning is done: the engine only goes on with the text.
  send('', '', {
    chat, ai, think: false, prefill: before.content,
    end: o => {
      if (!o.error && !(o.stopped && ai.content === before.content)) return;
      Object.assign(ai, before);
      for (const k of Object.keys(before)) if (before[k] === undefined) delete ai[k];
      if (o.error) failNote.set(ai, o.error);
    },
    done: () => focusAnswer(chat, i),
  });
}

function submitEdit(chat, i, text) {
  const old = chat.messages[i];
  if (controller || !old || old.role !== 'user') return;
  const t = String(text).trim();
  if (!t) return;
  const prev = shownAt(old);
  editing = null;
  // An edited helper question is still that helper's (no reference material).
  addVersion(chat, i, old.helper ? { role: 'user', content: t, helper: old.helper } : { role: 'user', content: t });
  const ai = newAnswer();
  chat.messages.push(ai);
  // A failed edit shows the question as it was, with the edited text still in its editor.
  send(t, '', {
    chat, ai,
    end: retryEnd(chat, i, prev, ai, back => { editing = { msg: back, text: t, focus: true }; }),
    // A failed edit has its editor focused instead.
    done: () => { if (!editing) focusAnswer(chat, i + 1); },
  });
}

const VICONS = {
  edit: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 20h9"/><path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z"/></svg>',
  copy: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15V5a2 2 0 0 1 2-2h10"/></svg>',
  regen: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/></svg>',
  cont: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M5 12h14"/><path d="M13 6l6 6-6 6"/></svg>',
};

// A button named for screen readers and the pointer alike.
function namedButton(cls, kind, name) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.dataset.act = kind;
  b.setAttribute('aria-label', name);
  b.title = name;
  return b;
}

function actButton(kind, name, onClick) {
  const b = buttonCopy('vact\n' + kind + '\n' + name, () => {
    const c = namedButton('tool vact', kind, name);
    c.innerHTML = (VICONS[kind] || '') + '<span>' + esc(name) + '</span>';
    return c;
  });
  b.addEventListener('click', () => { if (!controller) onClick(b); });
  return b;
}

// "‹ 2 / 3 ›" for a message with versions, or nothing.
function versionNav(m) {
  const n = versionsOf(m).length + 1;
  if (n < 2) return null;
  const k = shownAt(m);
  const nav = document.createElement('span');
  nav.className = 'vnav';
  const arrow = (kind, name, text, by, off) => {
    const b = namedButton('varrow', kind, name);
    b.textContent = text;
    b.disabled = off;
    b.addEventListener('click', () => { if (current) stepVersion(current, current.messages.indexOf(m), by); });
    return b;
  };
  const count = document.createElement('span');
  count.className = 'vcount';
  count.textContent = (k + 1) + ' / ' + n;
  nav.append(arrow('prev', 'Previous version', '\u2039', -1, k === 0), count, arrow('next', 'Next version', '\u203a', 1, k === n - 1));
  return nav;
}

// After a redraw, keyboard focus stays on the arrow (or the other one when this end is reached).
function focusAct(m, act) {
  const row = [...$('msgs').children].find(r => r.msg === m);
  if (!row) return;
  const b = row.querySelector(`[data-act="${act}"]:not(:disabled)`) || row.querySelector('.vnav button:not(:disabled)');
  if (b) b.focus();
}

// A retry replaced the answer's row, and focus with it: it goes to the tools of the answer
// now shown, unless the user has moved on to something outside the chat.
function focusAnswer(chat, i) {
  if (current !== chat) return;
  const a = document.activeElement;
  if (a && a !== document.body && !$('msgs').contains(a)) return;
  const row = [...$('msgs').children].find(r => r.msg === chat.messages[i]);
  const b = row && row.querySelector('.tools button');
  if (b) b.focus();
}

function failLine(m) {
  const t = failNote.get(m);
  if (!t) return null;
  const p = document.createElement('p');
  p.className = 'vfail';
  p.setAttribute('role', 'alert');
  p.textContent = '\u26a0\ufe0f ' + t;
  return p;
}

// The name screen readers say changes with the text.
function copied(btn) {
  const name = t => { setLabel(btn, t); btn.setAttribute('aria-label', t); btn.title = t; };
  name('Copied');
  setTimeout(() => name('Copy'), 1200);
}

// A question's row: its bubble (or the editor) and its actions.
function userRow(row, m) {
  if (editing && editing.msg === m) { row.appendChild(editor(m)); return; }
  const b = document.createElement('div');
  b.className = 'bubble user';
  b.textContent = m.content;
  const acts = document.createElement('div');
  acts.className = 'uacts';
  const nav = versionNav(m);
  if (nav) acts.appendChild(nav);
  acts.appendChild(actButton('edit', 'Edit', () => {
    editing = { msg: m, text: m.content, focus: true };
    render();
  }));
  acts.appendChild(actButton('copy', 'Copy', btn => { copyText(m.content); copied(btn); }));
  const col = document.createElement('div');
  col.className = 'ucol';
  col.append(b, acts);
  const fail = failLine(m);
  if (fail) col.appendChild(fail);
  row.appendChild(col);
}

function editor(m) {
  const box = document.createElement('div');
  box.className = 'editq';
  const ta = document.createElement('textarea');
  ta.value = editing.text;
  ta.rows = Math.min(8, Math.max(2, ta.value.split('\n').length));
  ta.setAttribute('aria-label', 'Edit your question');
  const cancel = () => { editing = null; render(); focusAct(m, 'edit'); };
  const go = () => { if (current) submitEdit(current, current.messages.indexOf(m), ta.value); };
  ta.addEventListener('input', () => { if (editing) editing.text = ta.value; });
  ta.addEventListener('keydown', e => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); cancel(); return; }
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing) return;
    if (window.matchMedia && matchMedia('(pointer: coarse)').matches) return;
    e.preventDefault();
    go();
  });
  const row = document.createElement('div');
  row.className = 'editq-row';
  const send = document.createElement('button');
  send.type = 'button';
  send.className = 'ok';
  send.textContent = 'Send';
  send.addEventListener('click', go);
  const no = document.createElement('button');
  no.type = 'button';
  no.className = 'ghost';
  no.textContent = 'Cancel';
  no.addEventListener('click', cancel);
  row.append(no, send);
  box.append(ta, row);
  const fail = failLine(m);
  if (fail) box.appendChild(fail);
  if (editing.focus) {
    editing.focus = false;
    setTimeout(() => { if (document.contains(ta)) { ta.focus(); ta.setSelectionRange(ta.value.length, ta.value.length); } }, 0);
  }
  return box;
}

// An answer's part of the tool row: versions first, Regenerate and Continue after Copy.
function answerTools(row, m) {
  const chat = current;
  const i = chat ? chat.messages.indexOf(m) : -1;
  if (i < 0) return;
  const nav = versionNav(m);
  if (nav) row.prepend(nav);
  const stats = row.querySelector('.stats');
  const add = b => row.insertBefore(b, stats);
  if (chat.messages[i - 1] && chat.messages[i - 1].role === 'user') add(actButton('regen', 'Regenerate', () => regenerate(chat, i)));
  if ((m.finish === 'length' || m.finish === 'stopped') && i === chat.messages.length - 1) add(actButton('cont', 'Continue', () => continueAnswer(chat, i)));
}

// Under an answer: why it ended early, and what went wrong with its last retry.
function answerNotes(bubble, m) {
  if (m.finish === 'length') {
    const last = !!current && current.messages[current.messages.length - 1] === m;
    const p = document.createElement('p');
    p.className = 'vnote';
    p.textContent = 'This answer reached the length limit and was cut off.' + (last ? ' Click Continue to get the rest.' : '');
    bubble.appendChild(p);
  }
  const fail = failLine(m);
  if (fail) bubble.appendChild(fail);
}

export { answerNotes, answerTools, editing, failNote, regenerate, slotVersions, userRow };
