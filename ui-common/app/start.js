// Start: the page's entry module. Wires the page and runs the start sequence.
// The kept chat list first: it is what a returning user looks for.
import {
  $, LOCAL, chats, chosen, closeSide, current, initTerms, openSide, up, versionBadge,
} from './core.js';
import { initAccess } from './access.js';
import { initComfort } from './theme.js';
import { initListen } from './listen.js';
import { db, showStorage } from './db.js';
import { openChat, setStarted } from './chats.js';
import { initLive } from './live.js';
import { initAsking, showMode } from './asking.js';
import { checkStatus, shutDown } from './status.js';
import { initPhone, takeFragmentKey } from './phone.js';
import { initComposer, showMemory } from './compose.js';
import { initList, renderList, warmSearch } from './list.js';
import { initPrint } from './print.js';
import { initHelpers } from './helpers.js';
import { initFiles, renderFiles } from './files.js';
import { initBackup, loadAll } from './storage.js';
import { initAddons } from './addons.js';
import { loadExtensions, publish } from './extensions.js';
import { drawMessages } from './messages.js';

up.render = () => {
  renderList();
  renderFiles();
  showMode();
  showMemory();
  drawMessages();
};
initList();
initBackup();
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
loadExtensions();

// The engine's status is asked at once: it needs nothing from the stored chats.
checkStatus();
setStarted((async () => {
  await loadAll();
  // A chat the user opened (or began) while the chats were read stays open.
  await openChat(current || (chosen ? null : chats[0] || null));
  // Without a database loadAll put its note in the status line; the status comes back after it.
  if (!db) checkStatus();
  showStorage();
  warmSearch();
})());
