// Verse of the day: a card on the empty chat's start screen, after the shortcuts. The
// verses, each with its words, are carried in daily-text.js (made by tools/kjv/daily.mjs
// from its list and kjv.json.gz), so the card is whole when first drawn: waiting for the
// text, which loads when the page is first idle, would move everything under the card
// once it came. A date picks a verse by its local calendar day, stepping through the
// list by a stride that shares no factor with its length: the same verse all day,
// another the next day, and none again until the whole list has been shown.
import { $, esc } from './base.js';
import { DAILY } from './daily-text.js';
import { plain, refLabel, show } from './text.js';
import { emptyView, msgsBox } from './shell.js';
import { ask, openBible } from './reader.js';
import { dayNumber, dayStamp, todayStamp } from './plandays.js';
import { redrawPlans } from './plans.js';
import { addShortcuts } from './events.js';

const DAILY_STEP = 197;
let dailyList = null;
let dailyDay = '';

function dailyVerses() {
  if (!dailyList) dailyList = DAILY.map(([b, c, v, text]) => ({ b, c, v, text }));
  return dailyList;
}

function dailyVerse(date) {
  const list = dailyVerses();
  const day = dayNumber(dayStamp(date || new Date()));
  const d = list[((day * DAILY_STEP) % list.length + list.length) % list.length];
  return { b: d.b, c: d.c, v: d.v, text: d.text, label: refLabel({ b: d.b, c: d.c, v1: d.v, v2: d.v }) };
}

function dailyCard() {
  const d = dailyVerse();
  dailyDay = todayStamp();
  const card = document.createElement('section');
  card.className = 'vday';
  card.setAttribute('aria-labelledby', 'vdayH');
  card.innerHTML = '<h2 class="vday-h" id="vdayH">Verse of the day</h2><p class="vday-t" id="vdayT">' + show(d.text) + '</p>' +
    '<p class="vday-ref">' + esc(d.label) + '</p><div class="vday-tools">' +
    '<button type="button" data-vday="read">Read in context</button>' +
    '<button type="button" data-vday="ask">Ask about this verse</button></div>';
  card.addEventListener('click', (e) => {
    const btn = e.target.closest('[data-vday]');
    if (!btn) return;
    if (btn.dataset.vday === 'read') openBible({ kind: 'chapter', b: d.b, c: d.c, v1: d.v, v2: d.v });
    else askDaily(d);
  });
  return card;
}

function askDaily(d) {
  ask('Explain ' + d.label + ' (KJV) in plain English: what it means, its context in the chapter, and how readers today can apply it.\n\n"' +
    plain(d.text) + '"', d.label);
}

function addDaily() {
  const box = $('msgs');
  const empty = box && emptyView(box);
  if (!empty) return;
  const had = empty.querySelector('.vday');
  if (had && dailyDay === todayStamp()) return;
  const card = dailyCard();
  if (had) { had.replaceWith(card); return; }
  // Right under the shortcuts, whichever of the two watchers of the view runs first.
  addShortcuts();
  const row = empty.querySelector('.bible-cta');
  if (row) row.after(card); else empty.appendChild(card);
}

// A page left open overnight shows the new day's verse and reading when it is looked at again.
document.addEventListener('visibilitychange', () => {
  if (document.hidden || dailyDay === todayStamp()) return;
  addDaily();
  redrawPlans();
});
if (msgsBox) new MutationObserver(addDaily).observe(msgsBox, { childList: true });
addDaily();

export { dailyVerse, dailyVerses };
