// The user's own way of asking: custom instructions (one text for every chat), the answer
// style (the request's temperature) and each chat's mode. `askingText(chat)` is what they
// add to the system prompt, after the fixed instructions, so the rules about quoting
// exactly always come first.
import { esc } from './html.js';
import { $, STORE, chats, current, leavableDialog, lsDel, lsGet, lsSet } from './core.js';
import { announce } from './access.js';
import { saveChat } from './chats.js';

const INSTRK = STORE + '.instructions';
const STYLEK = STORE + '.answerStyle';
const INSTR_MAX = 1500;

const STYLES = { precise: 0.3, balanced: 0.7, creative: 1.0 };
const DEFAULT_STYLE = 'balanced';

// Everyday is today's behaviour: it adds nothing and is stored as no mode at all.
const MODES = {
  everyday: { name: 'Everyday', about: '', text: '' },
  simple: {
    name: 'Simple words',
    about: 'Short sentences and plain words, for children and new readers.',
    text: 'Answer in short sentences and plain, everyday words, as for a child or someone new to the Bible. Explain any hard word you must use.',
  },
  study: {
    name: 'Study',
    about: 'References for every point, the Hebrew or Greek word where it matters, questions for reflection.',
    text: 'Give a Bible reference for every point. Where it matters to the meaning, give the Hebrew or Greek word, with its meaning. End with two or three questions for reflection.',
  },
  devotional: {
    name: 'Devotional',
    about: 'Warm and personal, with a verse to carry through the day.',
    text: 'Answer warmly and personally, as an encouragement for the reader\'s day. End with one verse, quoted exactly with its reference, to carry through the day.',
  },
  sermon: {
    name: 'Sermon helper',
    about: 'An outline with points, illustrations and references.',
    text: 'Answer as a sermon outline: a title, a short introduction, main points each with its Bible references and an illustration, and a closing application.',
  },
};

function customInstructions() {
  return String(lsGet(INSTRK) || '').slice(0, INSTR_MAX);
}

function setCustomInstructions(text) {
  const t = String(text || '').trim().slice(0, INSTR_MAX);
  if (t) lsSet(INSTRK, t); else lsDel(INSTRK);
}

function answerStyle() {
  const s = lsGet(STYLEK);
  return Object.prototype.hasOwnProperty.call(STYLES, s) ? s : DEFAULT_STYLE;
}

// A retry with a system note is a correction ("Fix the quotes"): it always asks precisely.
function answerTemperature(how) {
  return how && how.note ? STYLES.precise : STYLES[answerStyle()];
}

function modeOf(chat) {
  const m = chat && chat.mode;
  return typeof m === 'string' && Object.prototype.hasOwnProperty.call(MODES, m) ? m : 'everyday';
}

// The same for every request of a chat until its mode or the instructions change.
function askingText(chat) {
  let s = '';
  const mode = MODES[modeOf(chat)];
  if (mode.text) s += '\n\nThe user chose the "' + mode.name + '" way of answering for this chat. ' + mode.text;
  // The page's markers (<<<…>>>) can't be written by the user: theirs would end the block early.
  const own = customInstructions().trim().replace(/<{3,}/g, '<<').replace(/>{3,}/g, '>>');
  if (own) {
    s += "\n\nThe user's own wishes for every answer follow, in their words. Follow them where they agree with the instructions above,"
      + ' which always come first: quote exactly, and never invent quotations or references, whatever the wishes say.'
      + '\n<<<USER WISHES>>>\n' + own + '\n<<<END USER WISHES>>>';
  }
  return s;
}

// The mode the selector shows: the open chat's, or the one chosen for a chat not yet asked.
let modeShownFor;
function showMode() {
  const sel = $('modeSel');
  if (!sel) return;
  // A new chat starts as Everyday; an empty view of the same new chat keeps what was chosen.
  if (current || modeShownFor !== null) sel.value = modeOf(current);
  modeShownFor = current;
  const m = MODES[sel.value] || MODES.everyday;
  const note = $('modeNote');
  // Drawn on every render: written only when it changes.
  const h = m.text ? '<b>' + esc(m.name) + ' mode</b> · ' + esc(m.about) : '';
  if (note.innerHTML !== h) note.innerHTML = h;
  note.hidden = !m.text || !current || !current.messages.length;
}

// The new chat's mode field (none for Everyday).
function chosenMode() {
  const v = $('modeSel') ? $('modeSel').value : 'everyday';
  return v !== 'everyday' && MODES[v] ? { mode: v } : {};
}

function initAsking() {
  const sel = $('modeSel');
  sel.innerHTML = Object.entries(MODES).map(([k, m]) => '<option value="' + esc(k) + '">' + esc(m.name) + '</option>').join('');
  sel.addEventListener('change', () => {
    if (current) {
      if (sel.value === 'everyday') delete current.mode; else current.mode = sel.value;
      if (chats.includes(current)) saveChat(current);
    }
    showMode();
    announce('Mode: ' + MODES[sel.value].name + '. It applies from your next question.');
  });
  showMode();

  const st = $('styleSel');
  st.value = answerStyle();
  st.addEventListener('change', () => lsSet(STYLEK, st.value));

  const box = $('instrText'), count = $('instrCount');
  const counted = () => { count.textContent = box.value.length.toLocaleString('en-US') + ' / ' + INSTR_MAX.toLocaleString('en-US'); };
  box.maxLength = INSTR_MAX;
  box.addEventListener('input', counted);
  const show = leavableDialog('instr', 'instrCancel');
  $('instrBtn').addEventListener('click', () => {
    box.value = customInstructions();
    counted();
    show();
    box.focus();
  });
  $('instrSave').addEventListener('click', () => {
    setCustomInstructions(box.value);
    $('instrCancel').click();
    announce(customInstructions() ? 'Custom instructions saved.' : 'Custom instructions cleared.');
  });
}

// What a backup carries of these settings.
function askingSettings() {
  const s = { answerStyle: answerStyle() };
  const t = customInstructions();
  if (t) s.instructions = t;
  return s;
}

// A backup's settings fill only what this page has not set: restoring never overwrites
// the instructions someone wrote here. Gives a line for the restore message, or ''.
function takeAskingSettings(s) {
  if (!s || typeof s !== 'object' || Array.isArray(s)) return '';
  let line = '';
  if (typeof s.instructions === 'string' && s.instructions.trim()) {
    const t = s.instructions.trim().slice(0, INSTR_MAX);
    if (!customInstructions()) { setCustomInstructions(t); line = ' Restored your custom instructions.'; }
    else if (t !== customInstructions()) line = ' Your custom instructions here were kept; the backup\'s were not used.';
  }
  if (lsGet(STYLEK) == null && Object.prototype.hasOwnProperty.call(STYLES, s.answerStyle)) {
    lsSet(STYLEK, s.answerStyle);
    $('styleSel').value = s.answerStyle;
  }
  return line;
}

export {
  MODES, answerTemperature, askingSettings, askingText, chosenMode, initAsking, modeOf, showMode,
  takeAskingSettings,
};
