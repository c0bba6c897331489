// Extension interface: registered extensions and window.Sunmere, the only door for
// edition scripts and add-ons. Uses every file above.
const EXTS = [];
let started = null;
function exts() {
  const list = EXTS.slice();
  const slot = window.SunmereExt;
  if (slot && !list.includes(slot)) list.push(slot);
  return list;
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
  };
  // Inspection handle for the page's own tests and benchmarks; nothing on the page uses it.
  Object.defineProperty(window, '__page', {
    value: Object.freeze({
      buildMessages, md, inline, plainText, speakText, titleFor, fileSafe, fmtBytes, esc, newId, randomKey, phoneURL,
      render, redrawAnswer, aiBubble, drawStreaming, openChat, send, dbPut, slotVersions, snippet, checkStatus, setOffline,
      whenStarted: () => started,
      state: () => ({ chats, current, busy: !!controller, modelName, nCtx, lan, db: !!db, persisted, live, away }),
    }),
  });
}
