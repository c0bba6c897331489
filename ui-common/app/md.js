// The Markdown renderer: an answer's text as HTML (md), and a line's inline marks (inline).
// Text is escaped first; links only to http(s) addresses.
import { esc } from './html.js';

const INLINE_MARK = /[`*[]/;

function inline(s) {
  if (!INLINE_MARK.test(s)) return s;
  return s
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<b>$1</b>')
    .replace(/(?<!\*)\*([^*\n]+)\*/g, '<i>$1</i>')
    .replace(/\[([^\]]+)\]\((https?:[^\s)]+)\)/g, '<a href="$2" target="_blank" rel="noopener">$1</a>');
}

const TABLE_SEP = /^\|?\s*:?-/;

function tableHTML(rows) {
  const keep = rows.filter(r => !TABLE_SEP.test(r));
  if (!keep.length) return '';
  const cells = r => {
    let s = r;
    if (s.startsWith('|')) s = s.slice(1);
    if (s.endsWith('|')) s = s.slice(0, -1);
    return s.split('|').map(c => inline(c.trim()));
  };
  const head = '<tr>' + cells(keep[0]).map(c => '<th>' + c + '</th>').join('') + '</tr>';
  const body = keep.slice(1).map(r => '<tr>' + cells(r).map(c => '<td>' + c + '</td>').join('') + '</tr>').join('');
  return '<div class="tbl"><table><thead>' + head + '</thead>' + (body ? '<tbody>' + body + '</tbody>' : '') + '</table></div>';
}

function mdText(seg) {
  let out = '';
  let para = [], list = null, items = [], table = [];
  const closePara = () => { if (para.length) out += '<p>' + para.map(inline).join('<br>') + '</p>'; para = []; };
  const closeList = () => {
    if (list) out += '<' + list + '>' + items.map(x => '<li>' + inline(x) + '</li>').join('') + '</' + list + '>';
    list = null; items = [];
  };
  const closeTable = () => { if (table.length) out += tableHTML(table); table = []; };
  const openList = kind => { if (list !== kind) { closeList(); list = kind; } };
  for (const line of esc(seg).split('\n')) {
    const t = line.trim();
    if (t.length > 1 && t[0] === '|' && t[t.length - 1] === '|') {
      closePara(); closeList(); table.push(t); continue;
    }
    closeTable();
    // The first character tells which of the line patterns can match at all.
    const c = t[0];
    let m;
    if (line[0] === '#' && (m = /^#{1,4}\s+(.*)$/.exec(line))) {
      closePara(); closeList(); out += '<h3>' + inline(m[1].trim()) + '</h3>';
    } else if ((c === '-' || c === '*' || c === '•') && (m = /^\s*[-*•]\s+(.*)$/.exec(line))) {
      closePara(); openList('ul'); items.push(m[1]);
    } else if (c >= '0' && c <= '9' && (m = /^\s*\d+[.)]\s+(.*)$/.exec(line))) {
      closePara(); openList('ol'); items.push(m[1]);
    } else if (!t) {
      closePara(); closeList();
    } else {
      closeList(); para.push(line);
    }
  }
  closePara(); closeList(); closeTable();
  return out;
}

function md(src) {
  const segs = String(src == null ? '' : src).split('```');
  let out = '';
  segs.forEach((s, i) => {
    if (i % 2 === 0) { out += mdText(s); return; }
    let code = s;
    const nl = code.indexOf('\n');
    if (nl >= 0) code = code.slice(nl + 1);
    code = code.replace(/\n$/, '');
    out += '<pre><code>' + esc(code) + '</code></pre>';
  });
  return out;
}

export { inline, md };
