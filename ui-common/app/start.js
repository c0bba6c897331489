// Start: wires the page and runs the start sequence. Runs last.
// The kept chat list first: it is what a returning user looks for.
initList();
initLive();
versionBadge();
initComfort();
initAsking();
initPrint();
initAccess();
initListen();
takeFragmentKey();
initTerms();
$('menuBtn').addEventListener('click', () => ($('side').classList.contains('open') ? closeSide() : openSide()));
$('scrim').addEventListener('click', closeSide);
initComposer();
initHelpers();
initPhone();
initAddons();
$('powerBtn').addEventListener('click', shutDown);
initFiles();
if (!LOCAL) {
  $('powerBtn').hidden = true;
  $('phoneBtn').hidden = true;
}
publish();

// The engine's status is asked at once: it needs nothing from the stored chats.
checkStatus();
started = (async () => {
  await loadAll();
  // A chat the user opened (or began) while the chats were read stays open.
  await openChat(current || (chosen ? null : chats[0] || null));
  // Without a database loadAll put its note in the status line; the status comes back after it.
  if (!db) checkStatus();
  showStorage();
  warmSearch();
})();
