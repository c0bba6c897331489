// The "bible" add-on's script (its manifest's js): the Bible's modules lie beside it,
// under ADDON.base, and the data files with them. ADDON.base is relative to the page,
// and a module is named by its whole address.
import(new URL(ADDON.base + 'main.js', document.baseURI).href)
  .then((m) => m.start(ADDON), (e) => console.error('Add-on ' + ADDON.id + ' failed:', e));
