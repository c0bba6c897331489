// Bible reader and scripture grounding. Runs after the chat application as the
// edition's own script, and unchanged as the "bible" add-on (then the wrapper
// hands us ADDON and the data lives under ADDON.base).
(function () {
  'use strict';
  const S = window.Sunmere;
  if (!S) return;
  const APP = window.APP || {};
  const BASE = (typeof ADDON !== 'undefined' && ADDON && ADDON.base) ? ADDON.base : 'lib/';
  const esc = S.esc || ((s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;'));
  const $ = (id) => document.getElementById(id);
  const PREF = (APP.store || 'sunmere') + '.bible';
