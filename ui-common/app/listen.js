// Read aloud: answers (and, through Sunmere, the reader's chapters) spoken by the
// browser's speech synthesis. Only voices marked `localService` are used: any other
// voice may send the text to a server. Without one, no Listen button shows at all.
import { $, STORE, lsGet, lsSet, setLabel } from './core.js';
import { announce } from './access.js';

const RATEK = STORE + '.rate';
const RATES = ['0.75', '1', '1.25', '1.5'];
const synth = window.speechSynthesis || null;
const ICON_LISTEN = '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M11 5L6 9H3v6h3l5 4z"/><path d="M15.5 8.5a5 5 0 0 1 0 7"/><path d="M18.5 5.5a9 9 0 0 1 0 13"/></svg>';
const ICON_PAUSE = '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true"><path d="M9 6v12"/><path d="M15 6v12"/></svg>';
const ICON_RESUME = '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round" aria-hidden="true"><path d="M8 5l11 7-11 7z"/></svg>';
let speaking = null;   // { key, btn, pause, paused, parts, i, hooks } of the one reading in progress

function localVoice() {
  if (!synth || typeof synth.getVoices !== 'function') return null;
  let all = [];
  try { all = synth.getVoices() || []; } catch (e) { return null; }
  const local = [...all].filter(v => v && v.localService === true);
  if (!local.length) return null;
  const lang = (document.documentElement.lang || 'en').toLowerCase();
  const same = local.filter(v => String(v.lang || '').toLowerCase().startsWith(lang));
  const pool = same.length ? same : local;
  return pool.find(v => v.default) || pool[0];
}

function readingRate() {
  const r = lsGet(RATEK);
  return RATES.includes(r) ? Number(r) : 1;
}

// What is said of an answer: its lines without Markdown symbols, fences, table
// rules or link targets (the thinking part is not in `content` at all).
function speakText(content) {
  return String(content == null ? '' : content).split('\n')
    .filter(l => !/^\s*(```|~~~)/.test(l) && !/^\s*\|?\s*:?-{3,}/.test(l) && !/^\s*([-*_]\s*){3,}$/.test(l))
    .map(l => l
      .replace(/!?\[([^\]]*)\]\([^)]*\)/g, '$1')
      .replace(/<?\bhttps?:\/\/[^\s)>]+>?/g, '')
      .replace(/^\s{0,3}#{1,6}\s+/, '')
      .replace(/^\s*>\s?/, '')
      .replace(/^\s*[-*+]\s+/, '')
      .replace(/\*\*|__|~~|`/g, '')
      .replace(/(^|[^\w*])[*_]([^*_\n]+)[*_](?![\w*])/g, '$1$2')
      .replace(/\s*\|\s*/g, ', ').replace(/^, |, $/g, '')
      .replace(/\s+/g, ' ').trim())
    .filter(l => /[\p{L}\p{N}]/u.test(l));
}

function setListening(btn, on) {
  if (!btn) return;
  btn.classList.toggle('on', on);
  btn.setAttribute('aria-pressed', on ? 'true' : 'false');
  setLabel(btn, on ? 'Stop' : 'Listen');
}

// While reading, a Pause button sits right after the reading's Stop, in its style.
function placePause(run) {
  if (speaking !== run || !run.btn.parentNode) return;
  if (!run.pause) {
    const p = document.createElement('button');
    p.type = 'button';
    p.className = [...run.btn.classList].filter(c => c !== 'listen' && c !== 'on').concat('listen-pause').join(' ');
    p.addEventListener('click', togglePause);
    run.pause = p;
  }
  run.pause.innerHTML = (run.paused ? ICON_RESUME : ICON_PAUSE) + '<span>' + (run.paused ? 'Resume' : 'Pause') + '</span>';
  if (run.btn.nextSibling !== run.pause) run.btn.after(run.pause);
}

function dropPause(run) {
  const p = run.pause;
  run.pause = null;
  if (!p) return;
  // The keyboard stays with the reading's own button rather than falling to the page.
  if (p === document.activeElement && run.btn.isConnected) run.btn.focus();
  p.remove();
}

function togglePause() {
  const run = speaking;
  if (!run) return;
  run.paused = !run.paused;
  try { if (run.paused) synth.pause(); else synth.resume(); } catch (e) { /* the button follows the click either way */ }
  placePause(run);
  announce(run.paused ? 'Reading paused.' : 'Reading resumed.');
}

function endReading(run, said) {
  if (speaking === run) speaking = null;
  setListening(run.btn, false);
  dropPause(run);
  if (said) announce(said);
  if (run.hooks.onEnd) try { run.hooks.onEnd(); } catch (e) { /* the reading is over either way */ }
}

// `quiet` when another reading takes over at once: nothing to announce then.
function stopSpeaking(quiet) {
  const run = speaking;
  if (!run) return;
  speaking = null;
  try { synth.cancel(); } catch (e) { /* nothing is being said */ }
  // The synthesis can stay paused through cancel() (Chromium): the next reading would be silent.
  if (run.paused) try { synth.resume(); } catch (e) { /* nothing to resume */ }
  endReading(run, quiet === true ? '' : 'Reading stopped.');
}

// Parts are said one by one, so the reader can mark the verse being read.
function speakParts(parts, key, btn, hooks) {
  stopSpeaking(true);
  const voice = localVoice();
  const list = (parts || []).map(p => String(p)).filter(p => p.trim());
  if (!voice || !list.length) return;
  const run = { key, btn, pause: null, paused: false, parts: list, i: -1, hooks: hooks || {} };
  speaking = run;
  setListening(btn, true);
  placePause(run);
  const next = () => {
    if (speaking !== run) return;
    run.i++;
    if (run.i >= list.length) { endReading(run, 'Reading finished.'); return; }
    if (run.hooks.onPart) try { run.hooks.onPart(run.i); } catch (e) { /* marking is a nicety */ }
    const u = new SpeechSynthesisUtterance(list[run.i]);
    u.voice = voice;
    u.lang = voice.lang;
    u.rate = readingRate();
    u.onend = next;
    u.onerror = () => { if (speaking === run) endReading(run, 'Reading stopped.'); };
    synth.speak(u);
  };
  next();
}

// A Listen button; `key` tells a redrawn button that it is the one already reading.
function listenButton(getParts, key, hooks, className) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = (className || 'tool') + ' listen';
  b.innerHTML = ICON_LISTEN + '<span>Listen</span>';
  b.title = 'Read aloud with a voice on this device';
  b.hidden = !localVoice();
  if (speaking && speaking.key === key) {
    const run = speaking;
    run.btn = b;
    setListening(b, true);
    // A redrawn answer puts this button in its row only after it is returned.
    queueMicrotask(() => { if (run.btn === b) placePause(run); });
  } else setListening(b, false);
  b.addEventListener('click', () => {
    if (speaking && speaking.key === key) { stopSpeaking(); return; }
    speakParts(getParts(), key, b, hooks);
  });
  return b;
}

// An answer's Listen is left out, not hidden, while no local voice exists.
function addListen(row, m) {
  if (!localVoice() || row.querySelector('.listen')) return;
  row.insertBefore(listenButton(() => speakText(m.content), m), row.querySelector('.stats'));
}

// Voices arrive late in some browsers and can go away: buttons and the speed follow.
function refreshVoices() {
  const ok = !!localVoice();
  for (const row of document.querySelectorAll('#msgs .tools')) {
    const m = row.closest('.msg') && row.closest('.msg').msg;
    if (ok && m) addListen(row, m);
    if (!ok) for (const b of row.querySelectorAll('.listen')) b.remove();
  }
  for (const b of document.querySelectorAll('.listen')) b.hidden = !ok;
  $('rateSel').hidden = !ok;
  $('rateSel').previousElementSibling.hidden = !ok;
  if (!ok) stopSpeaking();
}

function initListen() {
  const sel = $('rateSel');
  sel.value = String(readingRate());
  sel.addEventListener('change', () => lsSet(RATEK, sel.value));
  if (synth && typeof synth.addEventListener === 'function') synth.addEventListener('voiceschanged', refreshVoices);
  refreshVoices();
}

export { addListen, initListen, listenButton, speakText, speaking, stopSpeaking };
