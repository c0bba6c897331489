// Links modules given as their texts ({ 'main.js': text, … }, files of one folder) in the
// browser: each becomes a blob URL, with its imports of './x.js' pointing at x's URL, made
// first, so the files must not import each other in a circle. Gives { name: URL }. The
// edition's modules ride in the page this way, and an add-on can link its own
// (Sunmere.linkModules): with phone access on the engine serves them to no import.
// The same pattern as ui-common/modules.js, which runs before any module can be imported.
const IMPORT = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(['"])\.\/([A-Za-z0-9_-]+\.js)\2/g;

function linkModules(texts) {
  const urls = {};
  const link = (name, open) => {
    if (urls[name]) return urls[name];
    if (typeof texts[name] !== 'string') throw new Error('no module ' + name + (open.length ? ' for ' + open[open.length - 1] : ''));
    if (open.includes(name)) throw new Error('modules import each other in a circle: ' + open.concat(name).join(' > '));
    const text = texts[name].replace(IMPORT, (m, before, q, file) => before + q + link(file, open.concat(name)) + q);
    urls[name] = URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
    return urls[name];
  };
  for (const name of Object.keys(texts)) link(name, []);
  return urls;
}

export { linkModules };
