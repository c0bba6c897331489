// Extension interface: registered extensions and window.Sunmere, the only door for edition
// scripts and add-ons.
import { esc } from './html.js';
import { inline, md } from './md.js';
import { linkModules } from './link.js';
import {
  APP, api, autosize, chats, closeSide, controller, current, engine, fileSafe, lan, newId, render,
  setOffline,
} from './core.js';
import { EXTS } from './exts.js';
import { listenButton, speakText, speaking, stopSpeaking } from './listen.js';
import { db, dbPut, fmtBytes, live, persisted } from './db.js';
import { openChat, started } from './chats.js';
import { away } from './live.js';
import { notesAPI } from './notes.js';
import { checkStatus, modelName, nCtx } from './status.js';
import { phoneURL, randomKey } from './phone.js';
import { buildMessages, send } from './compose.js';
import { regenerate, slotVersions } from './versions.js';
import { plainText, savePDF, saveText, titleFor } from './markdown.js';
import { snippet } from './list.js';
import { aiBubble, drawStreaming, redrawAll, redrawAnswer } from './messages.js';

let extended = null;

// The edition's own modules (APP.extension: its entry, linked by editionModules, and its
// start()), then the add-ons' scripts, which the page queues on window.__addons: each runs
// once the door below is open.
// The edition's modules ride at the end of the page, out of the chat's way at the start:
// linked here, they give the URL of their entry ("bible/main.js").
function editionModules(entry) {
  const folder = entry.slice(0, entry.lastIndexOf('/') + 1);
  const texts = {};
  for (const el of document.querySelectorAll('script[type="text/plain"][data-module]')) {
    const name = el.getAttribute('data-module');
    if (name.startsWith(folder)) texts[name.slice(folder.length)] = el.textContent;
  }
  return linkModules(texts)[entry.slice(folder.length)];
}

function loadExtensions() {
  const runAddons = () => {
    const queued = Array.isArray(window.__addons) ? window.__addons : [];
    window.__addons = { push: (run) => run() };
    for (const run of queued) run();  // each add-on catches its own failure
  };
  const entry = typeof APP.extension === 'string' ? APP.extension : '';
  extended = !entry ? Promise.resolve(runAddons())
    : Promise.resolve().then(() => import(editionModules(entry)))
      .then(m => m.start(), e => console.error("The edition's script failed:", e))
      .then(runAddons);
  return extended;
}

function publish() {
  window.Sunmere = {
    api,
    esc,
    md,
    // An edition or add-on calls this when what it adds to messages has changed.
    render() { redrawAll(); render(); },
    autosize,
    savePDF,
    saveText,
    extend(ext) { if (ext && !EXTS.includes(ext)) { EXTS.push(ext); redrawAll(); } },
    addon(id) { return (Array.isArray(APP.addons) ? APP.addons : []).find(a => a && a.id === id) || null; },
    send(text, title) {
      if (controller || away) return false;
      send(text, title);
      return true;
    },
    busy: () => !!controller,
    // Asks again for the answer message (one of the open chat's shown messages), with
    // note sent with the question (not kept); the new answer becomes its next version.
    regenerate(message, options) {
      const i = current ? current.messages.indexOf(message) : -1;
      if (i < 0 || controller || away) return false;
      const note = options && typeof options.note === 'string' ? options.note : '';
      return regenerate(current, i, note);
    },
    closeSide,
    // read aloud for editions and add-ons: listenButton(getParts, key, { onPart(i), onEnd() }, className)
    listenButton,
    stopSpeaking,
    speaking: () => (speaking ? speaking.key : null),
    snippet,
    notes: notesAPI,
    linkModules,
  };
  // Inspection handle for the page's own tests and benchmarks; nothing on the page uses it.
  Object.defineProperty(window, '__page', {
    value: Object.freeze({
      buildMessages, md, inline, plainText, speakText, titleFor, fileSafe, fmtBytes, esc, newId, randomKey, phoneURL,
      render, redrawAnswer, aiBubble, drawStreaming, openChat, send, dbPut, slotVersions, snippet, checkStatus, setOffline,
      whenStarted: () => Promise.all([started, extended]).then(() => undefined),
      state: () => ({ chats, current, busy: !!controller, modelName, nCtx, lan, db: !!db, persisted, live, away,
        shutDown: engine.shutDown, restarting: engine.restarting }),
    }),
  });
}

export { loadExtensions, publish };
