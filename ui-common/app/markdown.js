// An answer's parts around its text: the Copy, Save as PDF and Save as text tools, the
// extensions' decorate hook, and copying and saving an answer.
import { esc } from './html.js';
import { md } from './md.js';
import { NAME, current, download, fileSafe } from './core.js';
import { exts } from './exts.js';

const ICONS = {
  copy: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="9" y="9" width="12" height="12" rx="2"/><path d="M5 15V5a2 2 0 0 1 2-2h10"/></svg>',
  pdf: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="2"/><path d="M7 14h10v7H7z"/></svg>',
  txt: '<svg viewBox="0 0 24 24" width="15" height="15" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3v12"/><path d="M7 10l5 5 5-5"/><path d="M4 21h16"/></svg>',
  clip: '<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M21 11.5l-8.6 8.6a5.5 5.5 0 0 1-7.8-7.8l8.6-8.6a3.7 3.7 0 0 1 5.2 5.2l-8.6 8.6a1.8 1.8 0 0 1-2.6-2.6l7.9-7.9"/></svg>',
};

// Open "Thinking…" sections stay open across the streaming redraws.
const openThoughts = new WeakSet();

// Buttons are cloned from one parsed copy each: parsing their icons again for every
// answer was a large part of drawing a long chat.
const buttonCopies = new Map();
function buttonCopy(key, make) {
  let b = buttonCopies.get(key);
  if (!b) { b = make(); buttonCopies.set(key, b); }
  return b.cloneNode(true);
}

function toolButton(icon, text, title, onClick) {
  const b = buttonCopy('tool\n' + icon + '\n' + text, () => {
    const c = document.createElement('button');
    c.type = 'button';
    c.className = 'tool';
    c.innerHTML = ICONS[icon] + '<span>' + esc(text) + '</span>';
    return c;
  });
  if (title) b.title = title;
  b.addEventListener('click', () => onClick(b));
  return b;
}

// The extensions' decorate hooks, each on its own: a broken one leaves the bubble as it is.
function decorateBubble(b, m) {
  for (const x of exts()) {
    if (!x || typeof x.decorate !== 'function') continue;
    try { x.decorate(b, m); } catch (e) { /* see above */ }
  }
}

async function copyText(s) {
  if (navigator.clipboard && window.isSecureContext) {
    try { await navigator.clipboard.writeText(s); return; } catch (e) { /* fall back below */ }
  }
  const ta = document.createElement('textarea');
  ta.value = s;
  ta.setAttribute('readonly', '');
  ta.style.position = 'fixed';
  ta.style.top = '-1000px';
  ta.style.opacity = '0';
  document.body.appendChild(ta);
  ta.select();
  try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
  ta.remove();
}

function plainText(content) {
  return String(content == null ? '' : content).split('\n')
    .filter(l => !/^\s*```/.test(l))
    .map(l => {
      l = l.replace(/^#{1,6}\s+/, '')
        .replace(/^\s*[-*]\s+/, '- ')
        .replace(/\*\*|__/g, '')
        .replace(/(?<!\*)\*([^*\n]+)\*/g, '$1')
        .replace(/`([^`]*)`/g, '$1')
        .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '$1 ($2)');
      if (/^\|?\s*:?-{3,}/.test(l)) return '';
      const t = l.trim();
      if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
        return t.slice(1, -1).split('|').map(c => c.trim()).join('   ');
      }
      return l;
    }).join('\n');
}

function titleFor(content, title) {
  const h = /^#{1,4}\s+(.+)$/m.exec(String(content || ''));
  const t = title || (h && h[1].trim()) || (current && current.title) || NAME;
  return fileSafe(String(t).replace(/[*`]/g, ''));
}

function saveText(content, title) {
  const body = plainText(content).replace(/\n{3,}/g, '\n\n').trim()
    + '\n\n' + NAME + ' - ' + new Date().toLocaleDateString() + '\n';
  download(titleFor(content, title) + '.txt', '\ufeff' + body.replace(/\r?\n/g, '\r\n'), 'text/plain');
}

const PRINT_CSS = 'body{font:12pt/1.5 "Segoe UI",Arial,sans-serif;color:#111;margin:0}'
  + 'h3{font-size:14pt;margin:1.2em 0 .4em}p,ul,ol{margin:.5em 0}'
  + 'pre{white-space:pre-wrap;background:#f4f4f4;padding:8px;border-radius:4px}'
  + 'table{border-collapse:collapse;margin:.6em 0}th,td{border:1px solid #bbb;padding:4px 8px;text-align:left}'
  + 'a{color:#111}@page{margin:18mm}.foot{margin-top:2em;font-size:9pt;color:#666}';

function savePDF(content, title) {
  const f = document.createElement('iframe');
  f.setAttribute('aria-hidden', 'true');
  f.style.cssText = 'position:fixed;right:0;bottom:0;width:0;height:0;border:0;';
  document.body.appendChild(f);
  const doc = f.contentWindow.document;
  doc.open();
  doc.write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>' + esc(titleFor(content, title)) + '</title><style>' + PRINT_CSS + '</style></head><body>'
    + md(content) + '<div class="foot">' + esc(NAME + ' · ' + new Date().toLocaleDateString()) + '</div></body></html>');
  doc.close();
  setTimeout(() => {
    try { f.contentWindow.focus(); f.contentWindow.print(); } catch (e) { /* printing refused */ }
  }, 250);
  setTimeout(() => f.remove(), 60000);
}

export {
  ICONS, buttonCopy, copyText, decorateBubble, openThoughts, plainText, savePDF, saveText,
  titleFor, toolButton,
};
