// Links the chat's modules (the edition's are linked by the chat: extensions.js). They
// travel inside the page: once phone access is on, the
// engine answers no file but the page itself without the access code, and an import
// can't carry the code. Each module's text (a script element of type text/plain named by
// data-module, "app/core.js") becomes a data: URL, with its imports of './x.js' naming
// '@sunmere/<its folder>/x.js'; an import map gives every such name its URL. The module
// script after this one then imports the chat's entry. (Blob URLs took three times as long
// to make: each one is registered with the browser.)
(function () {
  'use strict';
  // The same pattern as app/link.js, which this classic script can't import.
  const IMPORT = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])\.\/([A-Za-z0-9_-]+\.js)\2/g;
  const imports = {};
  for (const el of document.querySelectorAll('script[type="text/plain"][data-module^="app/"]')) {
    const name = el.getAttribute('data-module');
    const dir = name.slice(0, name.lastIndexOf('/') + 1);
    const text = el.textContent.replace(IMPORT, (m, before, q, file) => before + q + '@sunmere/' + dir + file + q);
    imports['@sunmere/' + name] = 'data:text/javascript;charset=utf-8,' + encodeURIComponent(text);
  }
  const map = document.createElement('script');
  map.type = 'importmap';
  map.textContent = JSON.stringify({ imports });
  document.currentScript.after(map);
})();
