// Chat list: drawing the list, search with snippets, backup and restore buttons.
// Uses core, storage and the message view.
function chatText(c) {
  return (c.title || '') + '\n' + c.messages.map(m => m.content || '').join('\n') + '\n'
    + (c.docIds || []).map(id => docName(c, id)).join('\n');
}

function snippet(text, terms) {
  const low = text.toLowerCase();
  let pos = -1, len = 0;
  for (const t of terms) {
    const i = low.indexOf(t);
    if (i >= 0 && (pos < 0 || i < pos)) { pos = i; len = t.length; }
  }
  if (pos < 0) return '';
  const from = Math.max(0, pos - 12);
  const ex = text.slice(from, pos + len + 50).replace(/\s+/g, ' ');
  // Mark characters first, then escape runs, so highlighting never touches markup.
  const lowEx = ex.toLowerCase();
  const hit = new Uint8Array(ex.length);
  for (const t of terms) {
    for (let i = lowEx.indexOf(t); i >= 0; i = lowEx.indexOf(t, i + 1)) hit.fill(1, i, i + t.length);
  }
  let out = '', i = 0;
  while (i < ex.length) {
    let j = i;
    while (j < ex.length && hit[j] === hit[i]) j++;
    out += hit[i] ? '<mark>' + esc(ex.slice(i, j)) + '</mark>' : esc(ex.slice(i, j));
    i = j;
  }
  return (from > 0 ? '…' : '') + out + '…';
}

function renderList() {
  const box = $('convs');
  const terms = $('search').value.trim().toLowerCase().split(/\s+/).filter(Boolean);
  let h = '';
  for (const c of chats) {
    let snip = '';
    if (terms.length) {
      const all = chatText(c).toLowerCase();
      if (!terms.every(t => all.includes(t))) continue;
      const said = c.messages.map(m => m.content || '').join('  ');
      snip = snippet(said || chatText(c), terms);
    }
    h += '<div class="conv' + (c === current ? ' active' : '') + '" role="button" tabindex="0" data-id="' + esc(c.id) + '">'
      + '<div class="conv-top">'
      + ((c.docIds || []).length ? '<span class="has-files" title="Has files">' + ICONS.clip + '</span>' : '')
      + '<span class="conv-title">' + esc(c.title || 'New chat') + '</span></div>'
      + (snip ? '<div class="snip">' + snip + '</div>' : '')
      + '</div>';
  }
  box.innerHTML = h || '<div class="none">' + (terms.length ? 'No chats match your search.' : 'Your chats are saved here, on this device.') + '</div>';
}

function initList() {
  const box = $('convs');
  const pick = e => {
    const row = e.target.closest('.conv');
    if (!row || controller) return;
    const chat = chats.find(c => c.id === row.dataset.id);
    if (!chat) return;
    closeSide();
    openChat(chat);
  };
  box.addEventListener('click', pick);
  box.addEventListener('keydown', e => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); pick(e); } });
  $('search').addEventListener('input', renderList);
  $('backupBtn').addEventListener('click', backup);
  $('restoreBtn').addEventListener('click', () => $('restoreFile').click());
  $('restoreFile').addEventListener('change', e => {
    const f = e.target.files && e.target.files[0];
    e.target.value = '';
    if (f) restoreFrom(f);
  });
}
