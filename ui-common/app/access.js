// Keyboard and screen-reader help: announcements through one polite live region, and
// focus kept inside whichever dialog is showing (Tab and Shift+Tab wrap around).
import { $ } from './core.js';

function announce(text) {
  const el = $('announce');
  if (!el) return;
  // Emptied first, so the same words said twice are announced twice.
  el.textContent = '';
  setTimeout(() => { el.textContent = String(text || ''); }, 50);
}

const FOCUSABLE = 'a[href],button:not([disabled]),input:not([disabled]):not([type="hidden"]),select:not([disabled]),textarea:not([disabled]),[tabindex]:not([tabindex="-1"])';

function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter(el => !el.hidden && el.getClientRects().length);
}

function openModal() {
  const all = [...document.querySelectorAll('.modal.show')];
  return all.length ? all[all.length - 1] : null;
}

function initAccess() {
  document.addEventListener('keydown', e => {
    if (e.key !== 'Tab') return;
    const dlg = openModal();
    if (!dlg) return;
    const list = focusables(dlg);
    if (!list.length) { e.preventDefault(); return; }
    const first = list[0], last = list[list.length - 1];
    const inside = dlg.contains(document.activeElement);
    if (e.shiftKey && (!inside || document.activeElement === first)) { e.preventDefault(); last.focus(); }
    else if (!e.shiftKey && (!inside || document.activeElement === last)) { e.preventDefault(); first.focus(); }
  });
}

export { announce, initAccess };
