// Bible reader and scripture grounding: what every file of it shares. Loaded after the
// chat application, as the edition's own modules, and unchanged as the "bible" add-on
// (then main.js is handed ADDON and the data lives under ADDON.base).
const S = window.Sunmere || {};
const APP = window.APP || {};
let BASE = 'lib/';
const setBase = (b) => { BASE = b; };
const esc = S.esc || ((s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'));
const $ = (id) => document.getElementById(id);
const PREF = (APP.store || 'sunmere') + '.bible';

export { $, APP, BASE, PREF, S, esc, setBase };
