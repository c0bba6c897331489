// Read aloud in the reader: the chapter verse by verse through the page's Listen
// button (absent without a local voice), the verse being read marked and kept in view.
import { $, S } from './base.js';
import { plain } from './text.js';
import { body } from './shell.js';

function chapterListen(b, c, ch) {
  const box = $('bListen');
  if (!box || typeof S.listenButton !== 'function') return;
  const key = 'kjv:' + b + ':' + c;
  const mark = (v) => {
    for (const el of body.querySelectorAll('.bverse.reading')) el.classList.remove('reading');
    const el = v ? $('bv' + v) : null;
    if (!el) return;
    el.classList.add('reading');
    el.scrollIntoView({ block: 'nearest' });
  };
  box.appendChild(S.listenButton(() => ch.map(plain), key,
    { onPart: (i) => mark(i + 1), onEnd: () => mark(0) }, 'blisten-btn'));
}

// Leaving the chapter (or the reader) ends its reading.
function stopChapterListen() {
  if (typeof S.speaking === 'function' && String(S.speaking() || '').startsWith('kjv:')) S.stopSpeaking();
}

export { chapterListen, stopChapterListen };
