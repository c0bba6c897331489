// The "bible" add-on's script (its manifest's js): the Bible's modules lie beside it, under
// ADDON.base, with the data files. They are read through Sunmere.api, which carries the
// access code (the engine serves no file but the page without it once phone access is on),
// and linked by the chat (Sunmere.linkModules).
(async function () {
  const S = window.Sunmere;
  const texts = {};
  const IMPORTS = /\bfrom\s*(['"])\.\/([A-Za-z0-9_-]+\.js)\1/g;
  async function read(name) {
    if (name in texts) return;
    texts[name] = null;
    const res = await S.api(ADDON.base + name, {});
    if (!res.ok) throw new Error(name + ' could not be loaded (' + res.status + ')');
    texts[name] = await res.text();
    await Promise.all([...texts[name].matchAll(IMPORTS)].map((m) => read(m[2])));
  }
  await read('main.js');
  (await import(S.linkModules(texts)['main.js'])).start(ADDON);
})().catch((e) => console.error('Add-on ' + ADDON.id + ' failed:', e));
