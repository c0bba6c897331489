// One-click helpers: a row of buttons and a language list above the input box. Each wraps a
// fixed instruction around the typed text, the chat's files or the last answer, and sends
// it.
import { esc } from './html.js';
import { $, autosize, controller, current } from './core.js';
import { send } from './compose.js';

const HELPERS = [
  { label: 'Summarize', ask: 'Summarize this in a few short bullet points:',
    filesAsk: 'Summarize the attached files in a few short bullet points.' },
  { label: 'Rewrite as email', ask: 'Rewrite this as a clear, friendly, professional email. Include a subject line:' },
  { label: 'Fix grammar', ask: 'Fix the spelling, grammar and punctuation. Keep my wording and meaning. Reply with only the corrected text:' },
  { label: 'Make shorter', ask: 'Make this shorter and clearer, keeping the key points:' },
  { label: 'Explain simply', ask: 'Explain this in simple, plain language:' },
  { label: 'Bullet points', ask: 'Turn this into a clean bulleted list:' },
];
const LANGS = ['Spanish', 'English', 'French', 'German', 'Portuguese', 'Italian', 'Chinese', 'Japanese',
  'Korean', 'Vietnamese', 'Hindi', 'Arabic', 'Russian', 'Tagalog'];

let tipTimer = null;
function helperTip(text) {
  const tip = $('helperTip');
  clearTimeout(tipTimer);
  tip.textContent = text;
  tip.hidden = false;
  tipTimer = setTimeout(() => { tip.hidden = true; tipTimer = null; }, 6000);
}

// The newest answer that isn't a failure warning.
function lastAnswer(chat) {
  const ms = chat ? chat.messages : [];
  for (let i = ms.length - 1; i >= 0; i--) {
    const m = ms[i];
    if (m.role === 'assistant' && m.content && !m.content.startsWith('⚠️')) return m;
  }
  return null;
}

// A helper works on text the user already has: it goes without the reference material
// an ordinary question gets (verses ahead of "their going home" would only slow the
// answer and invite scripture into it); the files' summary gets their passages alone.
const OWN_TEXT = { helper: 'text' };
const FILES_ONLY = { helper: 'files' };

function runHelper(ask, filesAsk, label) {
  if (controller) return;
  const inp = $('input');
  const typed = inp.value.trim();
  if (typed) {
    inp.value = '';
    autosize();
    send(ask + '\n\n' + typed, label + ': ' + typed.replace(/\s+/g, ' '), OWN_TEXT);
    return;
  }
  if (filesAsk && current && (current.docIds || []).length) {
    send(filesAsk, undefined, FILES_ONLY);
    return;
  }
  const last = lastAnswer(current);
  if (last) {
    send(ask.replace(/:$/, '') + ' (the text is your last answer, below):\n\n' + last.content, undefined, OWN_TEXT);
    return;
  }
  helperTip(`Type or paste some text in the box first, then click ${label}.` + (filesAsk ? ' Or add a file with the paperclip.' : ''));
  inp.focus();
}

function initHelpers() {
  const row = $('helpers');
  $('helperTip').setAttribute('aria-live', 'polite');
  for (const h of HELPERS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'helper';
    b.textContent = h.label;
    b.title = h.filesAsk ? 'Uses the text in the box, the attached files, or the last answer'
      : 'Uses the text in the box, or the last answer';
    b.addEventListener('click', () => runHelper(h.ask, h.filesAsk, h.label));
    row.appendChild(b);
  }
  const sel = document.createElement('select');
  sel.className = 'helper lang';
  sel.setAttribute('aria-label', 'Translate');
  sel.title = 'Translate the text in the box, or the last answer';
  sel.innerHTML = '<option value="">Translate to…</option>' + LANGS.map(l => '<option>' + esc(l) + '</option>').join('');
  sel.addEventListener('change', () => {
    const lang = sel.value;
    sel.value = '';
    if (lang) runHelper(`Translate this into ${lang}. Reply with only the translation:`, null, `Translate to ${lang}`);
  });
  row.appendChild(sel);
}

export { initHelpers };
