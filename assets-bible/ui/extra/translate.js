// Chapter translation a few verses at a time with its cache, and saving a chapter as PDF or
// text.
import { $, APP, PREF, S, esc } from './base.js';
import { NAMES, plain } from './text.js';
import { pref, setPref } from './shell.js';
import { LANGS, view } from './reader.js';
import { parallelMd } from './parallel.js';

const SIZE = 6;
let trRun = null;  // {ctrl, b, c, lang, result}
let shown = null;  // {b, c, lang, verses}

const trKey = (b, c, lang) => PREF + '.tr.' + lang + '.' + b + '.' + c;
function trLoad(b, c, lang) {
  try {
    const v = JSON.parse(localStorage.getItem(trKey(b, c, lang)));
    return Array.isArray(v) ? v : null;
  } catch (e) { return null; }
}
function trSave(b, c, lang, verses) {
  try { localStorage.setItem(trKey(b, c, lang), JSON.stringify(verses)); } catch (e) { /* full storage: shown, not kept */ }
}
const storedLang = () => { const l = pref('trlang'); return LANGS.includes(l) ? l : 'Spanish'; };
const showsChapter = (b, c) => view.kind === 'chapter' && view.b === b && view.c === c && !!$('bTrOut');

function trDraw(b, c, lang, verses, note) {
  const out = $('bTrOut');
  if (!out) return;
  shown = { b, c, lang, verses };
  let html = '';
  if (verses && verses.some((t) => t)) {
    html = '<h4 class="btr-h">' + esc(NAMES[b] + ' ' + c + ' in ' + lang) + '</h4>' +
      verses.map((t, i) => (t ? '<p class="btr-v"><sup>' + (i + 1) + '</sup> ' + esc(t) + '</p>' : '')).join('') +
      '<p class="btr-note">' + (note ? esc(note) + ' ' : '') +
      'AI translation of the King James text, made on this computer. It can contain mistakes and isn\'t an official Bible translation.</p>';
  } else if (note) {
    html = '<p class="btr-note">' + esc(note) + '</p>';
  }
  out.innerHTML = html;
  out.hidden = !html;
}

function wireChapterTools(b, c, ch) {
  if (trRun && (trRun.b !== b || trRun.c !== c)) { trRun.ctrl.abort(); trRun = null; }
  const langSel = $('bLang');
  const btn = $('bTr');
  langSel.value = storedLang();
  const showCached = () => {
    const cached = trLoad(b, c, langSel.value);
    trDraw(b, c, langSel.value, cached, '');
    btn.textContent = cached ? 'Translate again' : 'Translate';
  };
  langSel.addEventListener('change', () => {
    setPref('trlang', langSel.value);
    if (!trRun) showCached();
  });
  btn.addEventListener('click', () => {
    if (trRun) { trRun.ctrl.abort(); return; }
    translate(b, c, ch, langSel.value);
  });
  if (trRun && trRun.b === b && trRun.c === c) {
    btn.textContent = 'Stop';
    trDraw(b, c, trRun.lang, trRun.result, 'Translating\u2026');
  } else {
    showCached();
  }
  const title = NAMES[b] + ' ' + c;
  $('bPdf').addEventListener('click', () => S.savePDF && S.savePDF(chapterMd(b, c, ch), title));
  $('bTxt').addEventListener('click', () => S.saveText && S.saveText(chapterMd(b, c, ch), title));
}

const LINE_RE = /^[\s*]*(\d{1,3})(?!\d)[\s*]*[.:)-]?[\s*]*(.*)$/;

async function translate(b, c, ch, lang) {
  const ctrl = new AbortController();
  const run = { ctrl, b, c, lang, result: ch.map(() => '') };
  trRun = run;
  const btn = () => (showsChapter(b, c) ? $('bTr') : null);
  if (btn()) btn().textContent = 'Stop';
  const system = (lang === 'Modern English (plain)'
    ? 'Rewrite Bible verses from the King James Version in clear, plain modern English. Keep the meaning exactly; don\'t add commentary.'
    : 'Translate Bible verses from the King James Version into ' + lang + '. Translate faithfully and completely in natural ' + lang +
      '; don\'t add commentary or explanations.') +
    ' Reply with one line per verse in the form: number. text. Output nothing else.';
  let failure = '';
  const count = ch.length;
  for (let start = 0; start < count; start += SIZE) {
    const end = Math.min(count, start + SIZE);
    const user = ch.slice(start, end).map((t, i) => (start + i + 1) + '. ' + plain(t)).join('\n');
    if (showsChapter(b, c)) trDraw(b, c, lang, run.result, 'Translating verses ' + (start + 1) + '\u2013' + end + ' of ' + count + '\u2026');
    try {
      const res = await S.api('/v1/chat/completions', {
        method: 'POST',
        signal: ctrl.signal,
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({
          stream: false, temperature: 0.2, max_tokens: 2000,
          chat_template_kwargs: { enable_thinking: false },
          messages: [{ role: 'system', content: system }, { role: 'user', content: user }],
        }),
      });
      if (!res.ok) throw new Error('The AI didn\'t answer (' + res.status + ').');
      const data = await res.json();
      const content = String((data && data.choices && data.choices[0] && data.choices[0].message && data.choices[0].message.content) || '')
        .replace(/<think>[\s\S]*?<\/think>/g, '');
      for (const line of content.split('\n')) {
        if (!line.trim()) continue;
        const m = LINE_RE.exec(line);
        if (!m) continue;
        const n = +m[1];
        if (n < start + 1 || n > end || run.result[n - 1]) continue;
        const t = m[2].replace(/\*\*/g, '').trim();
        if (t) run.result[n - 1] = t;
      }
    } catch (e) {
      if (ctrl.signal.aborted || (e && e.name === 'AbortError')) failure = 'Stopped.';
      else if (e instanceof TypeError || /failed to fetch|networkerror|load failed/i.test((e && e.message) || '')) {
        failure = (APP.name || 'The app') + ' isn\'t running, so it can\'t translate. Double-click the desktop icon to start it.';
      } else failure = (e && e.message) || String(e);
      break;
    }
    if (trRun !== run) break;
    if (showsChapter(b, c)) trDraw(b, c, lang, run.result, 'Translating\u2026');
  }
  if (trRun === run) trRun = null;
  const got = run.result.filter((t) => t).length;
  const verses = got ? run.result.map((t) => t || null) : null;
  if (!failure && got) trSave(b, c, lang, verses);
  if (showsChapter(b, c)) {
    const missing = count - got;
    let note = failure;
    if (!note && missing > 0) note = missing + (missing === 1 ? ' verse didn\'t' : ' verses didn\'t') + ' come back; click Translate again to retry.';
    trDraw(b, c, lang, verses, note);
    $('bTr').textContent = 'Translate again';
  }
}

function chapterMd(b, c, ch) {
  const name = NAMES[b] + ' ' + c;
  let md = '## ' + name + ' (King James Version)\n\n' + ch.map((t, i) => '**' + (i + 1) + '** ' + plain(t)).join('\n\n');
  if (shown && shown.b === b && shown.c === c && shown.verses && shown.verses.some((t) => t)) {
    md += '\n\n## ' + name + ' in ' + shown.lang + '\n\n' +
      shown.verses.map((t, i) => (t ? '**' + (i + 1) + '** ' + t : null)).filter((x) => x).join('\n\n') +
      '\n\nAI translation of the King James text. It can contain mistakes and isn\'t an official Bible translation.';
  }
  return md + parallelMd(b, c);
}

export { chapterMd, wireChapterTools };
