// Printing a whole chat through the browser's print dialog (so "Save as PDF" works
// everywhere): the page itself prints, and the print style sheet in app.css leaves only the
// chat's heading and its messages as shown.
import { esc } from './html.js';
import { $, NAME, closeSide, controller, current } from './core.js';
import { openChat } from './chats.js';
import { MODES, modeOf } from './asking.js';

function printHeadHTML(chat) {
  const when = new Date(chat.created || chat.updated || Date.now());
  const date = isNaN(when) ? '' : when.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
  const mode = MODES[modeOf(chat)];
  return '<h1>' + esc(chat.title || 'Chat') + '</h1><p>' + esc(NAME) + (date ? ' · ' + esc(date) : '')
    + (mode.text ? ' · ' + esc(mode.name) + ' mode' : '') + '</p>';
}

// The heading follows whatever chat is open when printing starts (Ctrl+P too).
function fillPrintHead() {
  $('printHead').innerHTML = current && current.messages.length ? printHeadHTML(current) : '';
}

async function printChat(chat) {
  if (chat !== current) {
    // Opening another chat while an answer streams is refused elsewhere too.
    if (controller) { alert('Wait for the answer to finish, then print.'); return; }
    closeSide();
    await openChat(chat);
  }
  fillPrintHead();
  window.print();
}

function initPrint() {
  addEventListener('beforeprint', fillPrintHead);
}

export { initPrint, printChat };
