// The "bible" add-on's script (its manifest's js): the Bible's modules lie beside it,
// under ADDON.base, and the data files with them.
import(ADDON.base + 'main.js').then((m) => m.start(ADDON), (e) => console.error('Add-on ' + ADDON.id + ' failed:', e));
