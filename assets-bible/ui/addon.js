// The "bible" add-on's script (its manifest's js): the Bible's modules lie beside it, under
// ADDON.base, with the data files. They are read through Sunmere.api, which carries the
// access code (the engine serves no file but the page without it once phone access is
// on), and linked here: each module's imports of './x.js' point at the blob URL of x,
// made first, so the files must not import each other in a circle.
(async function () {
  const api = window.Sunmere.api;
  const texts = {};
  const IMPORT = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])\.\/([A-Za-z0-9_-]+\.js)\2/g;
  const importsOf = (text) => [...text.matchAll(IMPORT)].map((m) => m[3]);
  async function read(name) {
    if (name in texts) return;
    texts[name] = null;
    const res = await api(ADDON.base + name, {});
    if (!res.ok) throw new Error(name + ' could not be loaded (' + res.status + ')');
    texts[name] = await res.text();
    await Promise.all(importsOf(texts[name]).map(read));
  }
  await read('main.js');
  const urls = {};
  function link(name, open) {
    if (urls[name]) return urls[name];
    if (open.includes(name)) throw new Error('modules import each other in a circle: ' + open.concat(name).join(' > '));
    const text = texts[name].replace(IMPORT, (m, before, q, file) => before + q + link(file, open.concat(name)) + q);
    urls[name] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
    return urls[name];
  }
  (await import(link('main.js', []))).start(ADDON);
})().catch((e) => console.error('Add-on ' + ADDON.id + ' failed:', e));
