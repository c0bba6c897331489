// Add-ons panel: the installed add-ons from APP.addons, the offered ones from the maker's
// catalogue, and buttons that hand install and remove to the launcher through its link
// scheme. The page itself changes nothing.
import { esc } from './html.js';
import { $, APP, LOCAL, NAME, OPENER, closeSide, leavableDialog } from './core.js';

const ADDON_RETRY_MS = 6000;

function addonLink(kind, id) { return APP.addonScheme + ':' + kind + '-' + id; }

// Version texts compared part by part; a part that is not a number counts 0.
function newer(a, b) {
  const pa = String(a == null ? '' : a).split('.'), pb = String(b == null ? '' : b).split('.');
  const num = s => (/^\d+$/.test(s || '') ? Number(s) : 0);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = num(pa[i]), y = num(pb[i]);
    if (x !== y) return x > y;
  }
  return false;
}

function addonCard(a, button) {
  return '<div class="addon"><div class="ad-main"><b>' + esc(a.name) + '</b> <span class="ad-ver">v' + esc(a.version) + '</span>'
    + (a.description ? '<p>' + esc(a.description) + '</p>' : '')
    + (a.notice ? '<div class="ad-note">' + esc(a.notice) + '</div>' : '')
    + '</div>' + button + '</div>';
}

// The maker's site, from the catalogue's address (the page is built with both).
function makerOrigin() {
  try { return new URL(String(APP.catalog)).origin; } catch (e) { return ''; }
}
function makerHostName() {
  try { return new URL(String(APP.catalog)).host; } catch (e) { return ''; }
}

function catalogList(cat) {
  const list = cat && Array.isArray(cat.addons) ? cat.addons : null;
  if (!list) throw new Error('no add-on list');
  const builtin = Array.isArray(APP.builtin) ? APP.builtin : [];
  return list.filter(e => e && typeof e === 'object' && typeof e.id === 'string'
    && !builtin.includes(e.id)
    && !(Array.isArray(e.editions) && e.editions.length && !e.editions.includes(APP.edition)));
}

async function renderAddons() {
  const body = $('addonsBody');
  const loaded = Array.isArray(APP.addons) ? APP.addons : [];
  const bold = s => '<b>' + esc(s) + '</b>';
  body.innerHTML = '<p class="addons-tip">Add-ons give ' + esc(NAME) + " extra features and reference books. They install in a few seconds, and once they're installed they work offline.</p>"
    + '<h3>Installed</h3>'
    + (loaded.length
      ? loaded.map(a => addonCard(a, '<button type="button" class="ghost ad-remove" title="Remove this add-on" data-id="' + esc(a.id) + '">Remove</button>')).join('')
      : '<p>No add-ons yet.</p>')
    + '<h3>Available</h3>'
    + '<div id="addonsAvail"><p>Checking ' + esc(makerHostName()) + ' for add-ons…</p></div>'
    + '<p class="addons-tip warn">When you click ' + bold('Add') + ' or ' + bold('Remove') + ', your browser asks to open ' + bold(OPENER)
    + '. Click ' + bold('Open ' + OPENER) + ', then press Enter in the window that appears.</p>';
  for (const b of body.querySelectorAll('.ad-remove')) {
    b.addEventListener('click', () => { location.href = addonLink('remove', b.dataset.id); });
  }
  const avail = $('addonsAvail');
  let offered;
  try {
    const r = await fetch(String(APP.catalog), { cache: 'no-store', credentials: 'omit' });
    if (!r.ok) throw new Error('status ' + r.status);
    offered = catalogList(await r.json());
  } catch (e) {
    const page = String(APP.addonsPage || '');
    const shown = page.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/\/$/, '');
    avail.innerHTML = "<p>Couldn't check for add-ons. This computer may be offline. When you're online, see "
      + '<a href="' + esc(page) + '" target="_blank" rel="noopener">' + esc(shown) + '</a>.</p>';
    return;
  }
  const cards = [];
  for (const e of offered) {
    const have = loaded.find(a => a && a.id === e.id);
    if (have && !newer(e.version, have.version)) continue;
    let button;
    if (e.min_app && newer(e.min_app, APP.version)) {
      button = '<a class="btn ghost" href="' + esc(makerOrigin() + '/sunmere/') + '" target="_blank" rel="noopener" title="'
        + esc('Needs version ' + e.min_app + ' or newer') + '">Update app first</a>';
    } else {
      const label = have ? 'Update' : 'Add';
      button = '<button type="button" class="add ad-install" data-id="' + esc(e.id) + '" data-label="' + label + '">' + label + '</button>';
    }
    cards.push(addonCard(e, button));
  }
  avail.innerHTML = cards.length ? cards.join('') : '<p>You have every add-on available for ' + esc(NAME) + '.</p>';
  for (const b of avail.querySelectorAll('.ad-install')) {
    b.addEventListener('click', () => {
      b.disabled = true;
      b.textContent = 'Opening…';
      location.href = addonLink('install', b.dataset.id);
      setTimeout(() => { b.disabled = false; b.textContent = b.dataset.label; }, ADDON_RETRY_MS);
    });
  }
}

function initAddons() {
  if (!APP.addonScheme || !LOCAL) return;
  const loaded = Array.isArray(APP.addons) ? APP.addons : [];
  $('addonsBtn').hidden = false;
  $('addonsCount').textContent = loaded.length ? loaded.length + ' on' : '';
  const show = leavableDialog('addons', 'addonsClose');
  $('addonsBtn').addEventListener('click', () => {
    closeSide();
    renderAddons();
    show();
  });
  // The launcher reopens the chat with ?addons=… after a change; the address drops it.
  if (new URLSearchParams(location.search).has('addons')) {
    history.replaceState(history.state, '', location.pathname + location.hash);
  }
}

export { initAddons };
