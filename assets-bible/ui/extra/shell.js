// The reader's panel and the status line's Bible controls, made as the Bible loads: the
// other files add their buttons and panels to these.
import { $, PREF, esc } from './base.js';
import { NAMES, OT_COUNT } from './text.js';

const ICON_BOOK = '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M4 19.5V5a2 2 0 0 1 2-2h14v16H6.5A2.5 2.5 0 0 0 4 21.5"/><path d="M20 19v3H6.5"/><path d="M12 7v6M9 10h6"/></svg>';

const panel = document.createElement('div');
panel.id = 'bible';
panel.className = 'bible';
panel.setAttribute('role', 'dialog');
panel.setAttribute('aria-label', 'Bible reader');
panel.tabIndex = -1;
const bookOptions = (from, to) => NAMES.slice(from, to).map((n, i) => '<option value="' + (from + i) + '">' + esc(n) + '</option>').join('');
panel.innerHTML =
  '<div class="bhead">' +
    '<button type="button" class="bicon" id="bBack" aria-label="Back" hidden>\u2039</button>' +
    '<div class="btitles"><div class="btitle" id="bTitle">Bible</div><div class="bsub">King James Version</div></div>' +
    '<button type="button" class="bicon" id="bClose" aria-label="Close the Bible reader">\u00d7</button>' +
  '</div>' +
  '<form class="bform" id="bForm" role="search" autocomplete="off">' +
    '<input id="bq" type="search" placeholder="Search words or go to John 3:16" aria-label="Search the Bible" enterkeyhint="search">' +
    '<select id="bScope" aria-label="Search in"><option value="all">Whole Bible</option><option value="ot">Old Testament</option><option value="nt">New Testament</option>' +
      '<optgroup label="Old Testament">' + bookOptions(0, OT_COUNT) + '</optgroup>' +
      '<optgroup label="New Testament">' + bookOptions(OT_COUNT, 66) + '</optgroup></select>' +
    '<button type="submit" class="bgo">Search</button>' +
  '</form>' +
  '<div class="bbody" id="bBody"><p class="bnote">Loading the Bible\u2026</p></div>' +
  '<div class="bbar" id="bBar" hidden><span class="bsel" id="bSel"></span>' +
    '<button type="button" class="bprimary" id="bAsk">Ask AI about this</button>' +
    '<button type="button" id="bCopy">Copy</button><button type="button" id="bClear">Clear</button></div>';
document.body.appendChild(panel);
const body = $('bBody');

// A button of the selection bar added by a later file, placed before Copy.
function selectionButton(id, text, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = id;
  b.textContent = text;
  b.title = title;
  $('bCopy').parentNode.insertBefore(b, $('bCopy'));
  return b;
}

// Status-line controls: the grounding toggle before "Think deeper", the
// reader button right after it.
const thinkBox = $('think');
const thinkLabel = thinkBox ? thinkBox.closest('label') || thinkBox : null;
const kjvLabel = document.createElement('label');
kjvLabel.className = 'toggle kjv-toggle';
kjvLabel.title = 'Look up matching King James verses and give them to the AI with your question';
kjvLabel.innerHTML = '<input type="checkbox" id="useKjv"> <span class="kjv-long">Use the Bible</span><span class="kjv-short">KJV</span>';
const bibleBtn = document.createElement('button');
bibleBtn.type = 'button';
bibleBtn.id = 'bibleBtn';
bibleBtn.className = 'chipbtn bible-btn';
bibleBtn.title = 'Open the King James Bible: books, search and verses';
bibleBtn.innerHTML = ICON_BOOK + '<span>Bible</span>';
if (thinkLabel && thinkLabel.parentNode) {
  thinkLabel.parentNode.insertBefore(kjvLabel, thinkLabel);
  thinkLabel.parentNode.insertBefore(bibleBtn, thinkLabel.nextSibling);
} else {
  const bar = document.querySelector('.status') || document.body;
  bar.appendChild(kjvLabel);
  bar.appendChild(bibleBtn);
}
const useKjv = $('useKjv');
function pref(name) { try { return localStorage.getItem(PREF + '.' + name); } catch (e) { return null; } }
function setPref(name, value) { try { localStorage.setItem(PREF + '.' + name, value); return true; } catch (e) { return false; } }
useKjv.checked = pref('ground') !== '0';
useKjv.addEventListener('change', () => setPref('ground', useKjv.checked ? '1' : '0'));

// A panel over the reader's text: a dialog named by its heading, hidden until opened.
function overPanel(id, cls, headId) {
  const el = document.createElement('div');
  el.className = cls;
  el.id = id;
  el.setAttribute('role', 'dialog');
  el.setAttribute('aria-labelledby', headId);
  el.hidden = true;
  panel.appendChild(el);
  return el;
}

// The chat's message list, watched by the files that add rows to the chat.
const msgsBox = $('msgs');

function emptyView(box) {
  const byClass = box.querySelector('.empty');
  if (byClass) return byClass;
  const heading = [...box.querySelectorAll('h1,h2,h3')].find((h) => h.textContent.trim() === 'How can I help?');
  if (!heading) return null;
  return heading.parentElement === box ? box : heading.parentElement;
}

export {
  ICON_BOOK, bibleBtn, body, emptyView, msgsBox, overPanel, panel, pref, selectionButton, setPref,
};
