// Comfort and access on the real page: theme and system following, text size and
// layout at the largest step on a phone, read aloud with a stubbed voice list, and a
// keyboard-only walk through the chat, the reader, its search and the dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writePage, startEngine, launchBrowser, openPage, until } from './lib/harness.mjs';
import { seedChat } from './lib/seed.mjs';

const STORE = 'zaruzavuz.izera';
let site, eng, browser;
before(async () => {
  site = await writePage();
  eng = await startEngine({ ui: site.ui, env: { DEV_ENGINE_STREAM_MS: '5' } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await eng?.stop(); });

const theme = page => page.evaluate(() => document.documentElement.dataset.theme);
const bg = page => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const bibleReady = page => until(() => page.evaluate(() => !!window.__bible), { message: 'Bible script' })
  .then(() => page.evaluate(() => window.__bible.loadBible()));

test('theme: follows the system until chosen, the choice is kept, System follows a change at once', async () => {
  const { context, page } = await openPage(browser, eng.url, { context: { colorScheme: 'dark' } });
  try {
    assert.equal(await theme(page), 'dark');
    assert.equal(await page.inputValue('#themeSel'), 'system');
    assert.equal(await bg(page), 'rgb(15, 22, 35)');
    await page.emulateMedia({ colorScheme: 'light' });
    await until(async () => await theme(page) === 'light', { message: 'light after the system changed' });
    assert.equal(await bg(page), 'rgb(246, 248, 251)');

    await page.selectOption('#themeSel', 'dark');
    assert.equal(await theme(page), 'dark', 'a choice wins over the system');
    await page.reload();
    assert.equal(await theme(page), 'dark');
    assert.equal(await page.inputValue('#themeSel'), 'dark');
    assert.equal(await page.evaluate(k => localStorage.getItem(k), STORE + '.theme'), 'dark');

    await page.emulateMedia({ colorScheme: 'dark' });
    await page.selectOption('#themeSel', 'light');
    assert.equal(await theme(page), 'light');

    // a stored value of no meaning counts as System
    await page.evaluate(k => localStorage.setItem(k, 'purple'), STORE + '.theme');
    await page.reload();
    assert.equal(await theme(page), 'dark');
    assert.equal(await page.inputValue('#themeSel'), 'system');
  } finally { await context.close(); }
});

// Every visible element inside the viewport, no scroll container scrolling sideways
// (but code, tables and the helper row, which are meant to), and the given rows'
// items not overlapping each other.
const layoutFaults = (page, rows) => page.evaluate((rows) => {
  const W = document.documentElement.clientWidth;
  const bad = [];
  const name = el => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : '');
  const SIDEWAYS = 'pre, .tbl, .helpers';
  if (document.documentElement.scrollWidth > W) bad.push('page scrolls sideways');
  for (const el of document.querySelectorAll('body *')) {
    if (!el.checkVisibility({ visibilityProperty: true })) continue;
    const r = el.getBoundingClientRect();
    if (!r.width || !r.height || el.closest(SIDEWAYS)) continue;
    const cs = getComputedStyle(el);
    if ((cs.overflowX === 'auto' || cs.overflowX === 'scroll') && el.scrollWidth > el.clientWidth + 1) bad.push(name(el) + ' scrolls sideways');
    // text cut with an ellipsis is drawn inside its box; its box is what counts
    if (el.parentElement && getComputedStyle(el.parentElement).overflowX === 'hidden' && el.parentElement !== document.body) continue;
    if (r.right > W + 1 || r.left < -1) bad.push(name(el) + ' reaches ' + Math.round(r.left) + '..' + Math.round(r.right));
  }
  for (const sel of rows) {
    for (const row of document.querySelectorAll(sel)) {
      const items = [...row.children].filter(e => e.checkVisibility({ visibilityProperty: true }) && e.getBoundingClientRect().width);
      for (let i = 0; i < items.length; i++) {
        for (let j = i + 1; j < items.length; j++) {
          const a = items[i].getBoundingClientRect(), b = items[j].getBoundingClientRect();
          if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1) bad.push(name(items[i]) + ' overlaps ' + name(items[j]));
        }
      }
    }
  }
  return bad.slice(0, 10);
}, rows);

test('text size: four steps kept across reloads, the reader at 17 px in the middle; the largest fits a 360 px phone', async () => {
  const { context, page } = await openPage(browser, eng.url, { context: { viewport: { width: 360, height: 740 } } });
  try {
    await seedChat(page);
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
    const sizes = () => page.evaluate(() => ({
      verse: getComputedStyle(document.querySelector('.bverses')).fontSize,
      answer: getComputedStyle(document.querySelector('.msg.ai .bubble')).fontSize,
      input: getComputedStyle(document.getElementById('input')).fontSize,
    }));
    for (const [step, verse, answer] of [['small', '14.96px', '13.2px'], ['normal', '17px', '15px'], ['large', '20.4px', '18px'], ['largest', '23.8px', '21px']]) {
      await page.evaluate(s => { const el = document.getElementById('sizeSel'); el.value = s; el.dispatchEvent(new Event('change')); }, step);
      assert.deepEqual(await sizes(), { verse, answer, input: answer }, step);
    }
    await page.reload();
    await page.evaluate(() => window.__page.whenStarted());
    assert.equal(await page.inputValue('#sizeSel'), 'largest');
    assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.msg.ai .bubble')).fontSize), '21px');

    const rows = ['.status', '.box', '.tools', '.bhead', '.bform', '.bnav', '.brow', '.bbar'];
    assert.deepEqual(await layoutFaults(page, rows), [], 'chat with an answer');
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
    await page.click('#bv16 .vn');
    assert.deepEqual(await layoutFaults(page, rows), [], 'reader chapter with a selection');
    await page.evaluate(() => window.__bible.openBible({ kind: 'search', q: 'everlasting life', scope: 'all' }));
    assert.deepEqual(await layoutFaults(page, rows), [], 'reader search');
    await page.evaluate(() => window.__bible.closeBible());
    await page.click('#menuBtn');
    await page.waitForSelector('#side.open');
    // measured once the drawer has finished sliding in
    await page.waitForFunction(() => getComputedStyle(document.getElementById('side')).transform === 'none');
    assert.deepEqual(await layoutFaults(page, ['.side-tools', '.prefs', '.conv-top']), [], 'chat drawer');
  } finally { await context.close(); }
});

// A stand-in for the browser's speech synthesis: the voice list is the test's; each
// utterance stays "speaking" until the test ends it with __speech.end(). Pause and
// resume are recorded among what was said.
function speechStub(voices) {
  const said = [];
  const on = {};
  let current = null;
  window.SpeechSynthesisUtterance = class { constructor(t) { this.text = t; this.voice = null; this.rate = 1; this.lang = ''; } };
  Object.defineProperty(window, 'speechSynthesis', { configurable: true, value: {
    getVoices: () => voices,
    speak(u) { current = u; said.push({ text: u.text, voice: u.voice && u.voice.name, rate: u.rate }); },
    cancel() { const u = current; current = null; said.push('cancel'); if (u && u.onerror) u.onerror({ error: 'interrupted' }); },
    pause() { said.push('pause'); },
    resume() { said.push('resume'); },
    addEventListener(t, f) { (on[t] ||= []).push(f); },
    removeEventListener() {},
  } });
  window.__speech = {
    said,
    end() { const u = current; current = null; if (u && u.onend) u.onend({}); },
    setVoices(v) { voices = v; for (const f of on.voiceschanged || []) f(); },
  };
}
const VOICES = [
  { name: 'Cloud Voice', lang: 'en-US', localService: false, default: true },
  { name: 'Local French', lang: 'fr-FR', localService: true, default: true },
  { name: 'Local Voice', lang: 'en-US', localService: true, default: false },
];
const withVoices = voices => `(${speechStub})(${JSON.stringify(voices)})`;
const said = page => page.evaluate(() => window.__speech.said.slice());
const texts = page => page.evaluate(() => window.__speech.said.map(s => s.text || s));
const announced = (page, text) => until(() => page.evaluate(t => document.getElementById('announce').textContent === t, text), { message: 'announced: ' + text });

test('read aloud an answer: the local voice, the text without Markdown, thinking or link targets, part by part; Pause, Resume and Stop', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: withVoices(VOICES) });
  try {
    await seedChat(page);
    const btn = page.locator('#msgs .msg.ai .tool.listen');
    assert.equal(await btn.isVisible(), true);
    assert.equal(await page.isVisible('#rateSel'), true);
    await btn.click();
    assert.equal(await btn.textContent(), 'Stop');
    assert.equal(await btn.getAttribute('aria-pressed'), 'true');
    for (let i = 0; i < 10; i++) await page.evaluate(() => window.__speech.end());
    assert.equal(await btn.textContent(), 'Listen', 'back to Listen after the last part');
    const all = await said(page);
    assert.deepEqual(all.map(s => s.text), [
      'Hope in hard times',
      'Read the psalm and "For God so loved the world" (John 3:16), also "Jesus wept sore" (John 11:35).',
      'Rest in prayer',
      'const verse = "' + 'x'.repeat(120) + '";',
      'Book, Chapter',
      'Psalms, 23',
    ]);
    assert.ok(all.every(s => s.voice === 'Local Voice' && s.rate === 1));

    // Stop in the middle: the synthesis is cancelled and nothing more is said.
    await page.selectOption('#rateSel', '1.5');
    await btn.click();
    await page.evaluate(() => window.__speech.end());
    await btn.click();
    assert.equal(await btn.textContent(), 'Listen');
    await page.evaluate(() => window.__speech.end());
    assert.deepEqual((await said(page)).slice(6), [
      { text: 'Hope in hard times', voice: 'Local Voice', rate: 1.5 },
      { text: 'Read the psalm and "For God so loved the world" (John 3:16), also "Jesus wept sore" (John 11:35).', voice: 'Local Voice', rate: 1.5 },
      'cancel',
    ]);

    // Pause sits beside Stop only while reading, by keyboard too, and survives the answer
    // being drawn again; Stop while paused lets the synthesis go, or the next reading is silent.
    const pause = page.locator('#msgs .msg.ai .tools .listen-pause');
    assert.equal(await pause.count(), 0, 'no Pause before reading');
    await btn.click();
    await page.keyboard.press('Tab');
    assert.equal(await focused(page), 'tool listen-pause', 'Pause follows Stop');
    assert.equal(await pause.textContent(), 'Pause');
    await page.keyboard.press('Enter');
    assert.equal(await pause.textContent(), 'Resume');
    await announced(page, 'Reading paused.');
    await page.evaluate(() => window.__page.redrawAnswer(document.querySelector('#msgs .msg.ai').msg));
    const row = await page.locator('#msgs .msg.ai .tools button').allTextContents();
    assert.deepEqual(row.slice(row.indexOf('Stop'), row.indexOf('Stop') + 2), ['Stop', 'Resume'], 'redrawn: ' + row);
    await pause.click();
    assert.equal(await pause.textContent(), 'Pause');
    await announced(page, 'Reading resumed.');
    await pause.click();
    await btn.click();
    assert.equal(await btn.textContent(), 'Listen');
    assert.equal(await pause.count(), 0, 'Pause goes with Stop');
    await announced(page, 'Reading stopped.');
    assert.deepEqual((await texts(page)).slice(9), ['Hope in hard times', 'pause', 'resume', 'pause', 'cancel', 'resume']);

    // The end of the reading gives the keyboard back to Listen, not to the page.
    await btn.click();
    await pause.focus();
    for (let i = 0; i < 6; i++) await page.evaluate(() => window.__speech.end());
    assert.equal(await pause.count(), 0);
    assert.equal(await focused(page), 'tool listen');
    await announced(page, 'Reading finished.');
    await page.reload();
    assert.equal(await page.inputValue('#rateSel'), '1.5');
  } finally { await context.close(); }
});

test('read aloud: without a local voice there is no Listen and no speed; a local voice arriving later brings them', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: withVoices([VOICES[0]]) });
  try {
    await seedChat(page);
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 18, c: 23 }));
    assert.equal(await page.locator('#msgs .listen').count(), 0, 'no Listen in the answer at all');
    assert.equal(await page.isVisible('#bListen .listen'), false);
    assert.equal(await page.isVisible('#rateSel'), false);
    assert.equal(await page.isVisible('label[for="rateSel"]'), false);
    await page.evaluate(v => window.__speech.setVoices(v), VOICES);
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.listen')].map(b => b.checkVisibility())), [true, true]);
    assert.equal(await page.isVisible('#rateSel'), true);
  } finally { await context.close(); }
});

test('read aloud a chapter: verse by verse, the verse being read marked and kept marked while paused; Stop and leaving the chapter end it', async () => {
  const { context, page } = await openPage(browser, eng.url, { init: withVoices(VOICES) });
  try {
    await bibleReady(page);
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 42, c: 3 }));
    const reading = () => page.evaluate(() => [...document.querySelectorAll('#bBody .bverse.reading')].map(p => p.id));
    await page.click('#bListen .listen');
    assert.deepEqual(await reading(), ['bv1']);
    await page.evaluate(() => window.__speech.end());
    assert.deepEqual(await reading(), ['bv2']);
    assert.deepEqual(await texts(page), [
      'There was a man of the Pharisees, named Nicodemus, a ruler of the Jews:',
      'The same came to Jesus by night, and said unto him, Rabbi, we know that thou art a teacher come from God: for no man can do these miracles that thou doest, except God be with him.',
    ]);
    // paused, the verse stays marked; Stop takes both buttons back to Listen
    await page.click('#bListen .listen-pause');
    assert.deepEqual(await page.locator('#bListen button').allTextContents(), ['Stop', 'Resume']);
    assert.deepEqual(await reading(), ['bv2']);
    await page.click('#bListen .listen');
    assert.deepEqual(await reading(), []);
    assert.deepEqual(await page.locator('#bListen button').allTextContents(), ['Listen']);

    // verse text without the marks of added words (Psalm 23:1 has "[is]")
    await page.evaluate(() => window.__bible.openBible({ kind: 'chapter', b: 18, c: 23 }));
    await page.click('#bListen .listen');
    assert.equal((await texts(page)).at(-1), 'A Psalm of David. The LORD is my shepherd; I shall not want.');
    await page.click('#bBody .bnext');
    assert.equal((await texts(page)).at(-1), 'cancel', 'the next chapter ends the reading');
    assert.equal(await page.textContent('#bListen .listen'), 'Listen');
  } finally { await context.close(); }
});

const focused = page => page.evaluate(() => {
  const a = document.activeElement;
  return a ? (a.id || a.className || a.tagName) : '';
});
// Tab (or Shift+Tab) until the predicate holds for the focused element; at most `max` presses.
async function tabTo(page, pred, { back = false, max = 60 } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    if (await page.evaluate(pred)) return i + 1;
  }
  throw new Error('not reached by ' + (back ? 'Shift+Tab' : 'Tab') + ': ' + pred);
}
// A focus indicator: an outline, or a ring drawn by a box around the control.
const focusShows = page => page.evaluate(() => {
  const a = document.activeElement;
  const cs = getComputedStyle(a);
  if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) return true;
  if (cs.boxShadow !== 'none') return true;
  const box = a.closest('.box');
  return !!box && getComputedStyle(box).boxShadow.includes('0px 0px 0px 3px');
});

test('keyboard only: terms, send, the chat list, the reader with search and verses, and the dialogs trap and return focus', async () => {
  const { context, page } = await openPage(browser, eng.url, { terms: false });
  try {
    // The terms take the focus and keep it until agreed.
    assert.equal(await focused(page), 'agree');
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.getElementById('terms').contains(document.activeElement)), true);
    await page.focus('#agree');
    await page.keyboard.press('Enter');
    assert.equal(await focused(page), 'input');

    // Send with Enter; the finished answer is announced.
    await page.keyboard.type('Hello there');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.getElementById('announce').textContent === 'Answer finished.'), { message: 'announcement' });
    assert.equal(await page.getAttribute('#statusText', 'role'), 'status');

    // Every stop on the way back to the chat list shows where the focus is.
    let n = 0;
    for (; n < 60; n++) {
      await page.keyboard.press('Shift+Tab');
      assert.ok(await focusShows(page), 'focus indicator on ' + await focused(page));
      if (await page.evaluate(() => document.activeElement.classList.contains('conv-open'))) break;
    }
    assert.ok(n < 60, 'the chat title is reachable');
    await page.click('#newBtn');
    await page.focus('#search');
    await tabTo(page, () => document.activeElement.classList.contains('conv-open'));
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.querySelectorAll('#msgs .msg').length === 2), { message: 'the chat opened' });

    // The reader: opened from its button, a reference typed, verses by arrow keys, Escape back.
    await page.focus('#input');
    await tabTo(page, () => document.activeElement.id === 'bibleBtn', { back: true });
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.getElementById('bible').contains(document.activeElement)), { message: 'focus in the reader' });
    await bibleReady(page);
    await page.focus('#bq');
    await page.keyboard.type('John 3');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.getElementById('bTitle').textContent === 'John 3'), { message: 'John 3' });
    await tabTo(page, () => document.activeElement.classList.contains('vn'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await page.evaluate(() => window.__bible.state().sel), [3]);
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.closest('.bverse').id), 'bv2');

    // Search, then a result opened with Enter.
    await page.focus('#bq');
    await page.fill('#bq', 'everlasting life');
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => document.querySelector('#bBody .bres')), { message: 'results' });
    await tabTo(page, () => document.activeElement.classList.contains('bres'));
    await page.keyboard.press('Enter');
    await until(() => page.evaluate(() => window.__bible.state().view.kind === 'chapter'), { message: 'a result opened' });
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'bibleBtn', 'focus back on the Bible button');

    // The phone dialog keeps Tab inside and gives the focus back on Escape.
    await tabTo(page, () => document.activeElement.id === 'phoneBtn');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#phone.show');
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
      assert.equal(await page.evaluate(() => document.getElementById('phone').contains(document.activeElement)), true, 'Tab stays in the dialog');
    }
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), 'phoneBtn');
  } finally { await context.close(); }
});
