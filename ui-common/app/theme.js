// Comfort settings: the theme (System, Light, Dark) and the text size, kept in local
// storage. The root element carries the result (`data-theme`, `data-text-size`); the
// style sheets and add-ons follow those attributes and the CSS variables they switch.
import { $, STORE, lsGet, lsSet } from './core.js';

const THEMEK = STORE + '.theme';
const SIZEK = STORE + '.textSize';
const THEMES = ['system', 'light', 'dark'];
const TEXT_SIZES = ['small', 'normal', 'large', 'largest'];
const darkQuery = window.matchMedia ? matchMedia('(prefers-color-scheme: dark)') : null;

function themeChoice() {
  const t = lsGet(THEMEK);
  return THEMES.includes(t) ? t : 'system';
}

function applyTheme() {
  const t = themeChoice();
  const dark = t === 'dark' || (t === 'system' && !!darkQuery && darkQuery.matches);
  document.documentElement.dataset.theme = dark ? 'dark' : 'light';
}

function textSize() {
  const s = lsGet(SIZEK);
  return TEXT_SIZES.includes(s) ? s : 'normal';
}

function applyTextSize() {
  document.documentElement.dataset.textSize = textSize();
}

function initComfort() {
  const th = $('themeSel'), ts = $('sizeSel');
  th.value = themeChoice();
  ts.value = textSize();
  th.addEventListener('change', () => { lsSet(THEMEK, th.value); applyTheme(); });
  ts.addEventListener('change', () => { lsSet(SIZEK, ts.value); applyTextSize(); });
  // "System" follows a change of the system setting while the page is open.
  if (darkQuery && darkQuery.addEventListener) darkQuery.addEventListener('change', applyTheme);
}

// Before anything is drawn, so a dark system never sees a light flash.
applyTheme();
applyTextSize();

export { initComfort };
