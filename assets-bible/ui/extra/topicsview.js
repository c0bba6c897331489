// The reader's topics: "Topics" for the selected verses, the topics a verse is listed
// under and one topic's lines, from the topical index (naves.js).
// The position of a verse in flat (which is in Bible order), or -1.
import { $, esc } from './base.js';
import { NAMES, flat } from './text.js';
import { body, selectionButton } from './shell.js';
import { NV, loadNaves, topicName, topicsOf } from './naves.js';
import { drawBooks, go, sel, selCtx, showFailure, view } from './reader.js';

function verseAt(b, c, v) {
  let lo = 0, hi = flat ? flat.length - 1 : -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1, e = flat[mid];
    const d = e.b - b || e.c - c || e.v - v;
    if (!d) return mid;
    if (d < 0) lo = mid + 1; else hi = mid - 1;
  }
  return -1;
}

// "John 3:16-18" for a range of positions (to the chapter's end when it runs on).
function rangeLabel(a, z) {
  const s = flat[a], e = flat[z];
  if (s.b === e.b && s.c === e.c) return NAMES[s.b] + ' ' + s.c + ':' + s.v + (z > a ? '-' + e.v : '');
  return NAMES[s.b] + ' ' + s.c + ':' + s.v + '-' + (s.b === e.b ? '' : NAMES[e.b] + ' ') + e.c + ':' + e.v;
}

const topicsBtn = selectionButton('bTopics', 'Topics',
  'Topics of the Bible that list the selected verse');

topicsBtn.addEventListener('click', async () => {
  if (!sel.size || !selCtx) return;
  const v = Math.min(...sel);
  const at = { kind: 'topics', b: selCtx.b, c: selCtx.c, v };
  try { await loadNaves(); } catch (err) { showFailure(err); return; }
  go(at);
});

body.addEventListener('click', (e) => {
  const a = e.target.closest('a[data-topic]');
  if (!a) return;
  e.preventDefault();
  go({ kind: 'topic', t: +a.dataset.topic });
});

// A line's words without its references: the book's numbering ("13. Samson") and a
// "see" that led to the references left out here would read as broken text.
const gist = (text) => text.replace(/^\d+\.\s+/, '').replace(/[,;:]?\s+see$/i, '');

function drawTopics() {
  const { b, c, v } = view;
  const label = NAMES[b] + ' ' + c + ':' + v;
  $('bTitle').textContent = 'Topics for ' + label;
  const list = NV ? topicsOf(verseAt(b, c, v)) : [];
  let html = '<p class="bcount"><b>' + list.length.toLocaleString() + '</b> ' + (list.length === 1 ? 'topic lists ' : 'topics list ') + esc(label) + '</p>';
  if (list.length) {
    html += '<div class="btopics">' + list.map((t) =>
      '<a href="#" class="btopic" data-topic="' + t.topic + '"><b>' + esc(t.name) + '</b> ' +
      t.lines.map((id) => esc(gist(NV.lines[id].text))).filter(Boolean).join('; ') + '</a>').join('') + '</div>';
  } else {
    html += '<p class="bnote">No topic lists this verse.</p>';
  }
  body.innerHTML = html;
  body.scrollTop = 0;
}

function drawTopic() {
  const id = view.t;
  if (!NV || !NV.names[id]) { drawBooks(); return; }
  $('bTitle').textContent = topicName(NV.names[id]);
  let html = '<div class="btopic-lines">';
  for (const line of NV.lines) {
    if (line.topic !== id) continue;
    const refs = [];
    for (let i = 0; i + 1 < line.ranges.length; i += 2) {
      const e = flat[line.ranges[i]], z = flat[line.ranges[i + 1]];
      if (!e || !z) continue;
      // a range within one chapter is marked whole; a longer one opens at its start
      const v2 = z.b === e.b && z.c === e.c ? z.v : e.v;
      refs.push('<a href="#" class="bres-ref" data-go="chapter" data-b="' + e.b + '" data-c="' + e.c + '" data-v="' + e.v + '" data-v2="' + v2 + '">' +
        esc(rangeLabel(line.ranges[i], line.ranges[i + 1])) + '</a>');
    }
    // a line that only points elsewhere ("See CARE") opens that topic
    const see = /^See ([A-Z][A-Z ,'-]*)$/.exec(line.text);
    const to = see ? NV.names.indexOf(see[1].replace(/,.*$/, '').trim()) : -1;
    const text = to >= 0 ? 'See <a href="#" data-topic="' + to + '">' + esc(topicName(NV.names[to])) + '</a>' : esc(line.text);
    html += '<p class="btopic-line">' + text + (refs.length ? ' ' + refs.join(', ') : '') + '</p>';
  }
  body.innerHTML = html + '</div>';
  body.scrollTop = 0;
}

export { drawTopic, drawTopics, rangeLabel, verseAt };
