// Bible reader and scripture grounding: what every file of it shares. Loaded after the
// chat application, as the edition's own modules, and unchanged as the "bible" add-on
// (then main.js is handed ADDON and the data lives under ADDON.base).
// Read without a page too (the Node tests import the files that need no browser).
const W = typeof window === 'undefined' ? {} : window;
const S = W.Sunmere || {};
const APP = W.APP || {};
let BASE = 'lib/';
const setBase = (b) => { BASE = b; };
const esc = S.esc || ((s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'));
const $ = (id) => document.getElementById(id);
// "Use the Bible" (shell.js makes the switch): on where there is no page.
const groundOn = () => { const el = typeof document === 'undefined' ? null : $('useKjv'); return !el || el.checked; };
const PREF = (APP.store || 'sunmere') + '.bible';

export { $, APP, BASE, PREF, S, esc, groundOn, setBase };
