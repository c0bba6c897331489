// The page's modules as a graph: every import names a file beside it and a name that file
// exports, no file uses a name another file declares without importing it, and the
// imports have no cycles (the page links its modules in the browser, and a layer that
// imports one above it is a coupling to cut).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import * as espree from 'espree';
import * as escope from 'eslint-scope';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const FOLDERS = ['ui-common/app', 'assets-bible/ui/extra'];

function read(folder) {
  const dir = path.join(ROOT, folder);
  const files = {};
  for (const n of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
    const src = fs.readFileSync(path.join(dir, n), 'utf8');
    const ast = espree.parse(src, { ecmaVersion: 'latest', sourceType: 'module', range: true });
    const mod = escope.analyze(ast, { ecmaVersion: 2022, sourceType: 'module' }).globalScope.childScopes[0];
    const imports = [];
    const exports = new Set();
    for (const node of ast.body) {
      if (node.type === 'ImportDeclaration') imports.push({ from: node.source.value, names: node.specifiers.map((s) => s.imported ? s.imported.name : s.type) });
      if (node.type === 'ExportNamedDeclaration') for (const s of node.specifiers) exports.add(s.exported.name);
    }
    const declared = new Set(mod.variables.filter((v) => v.defs.every((d) => d.type !== 'ImportBinding')).map((v) => v.name));
    const free = new Set(mod.through.map((r) => r.identifier.name));
    files[n] = { imports, exports, declared, free };
  }
  return files;
}

for (const folder of FOLDERS) {
  test(`${folder}: imports resolve, no undeclared borrowing, no cycles`, () => {
    const files = read(folder);
    const problems = [];
    for (const [n, f] of Object.entries(files)) {
      for (const imp of f.imports) {
        const m = /^\.\/([A-Za-z0-9_-]+\.js)$/.exec(imp.from);
        if (!m || !files[m[1]]) { problems.push(`${n} imports ${imp.from}, not a file beside it`); continue; }
        for (const name of imp.names) if (!files[m[1]].exports.has(name)) problems.push(`${n} imports ${name}, which ${m[1]} does not export`);
      }
      for (const name of f.free) {
        const owner = Object.keys(files).find((o) => o !== n && files[o].declared.has(name));
        if (owner) problems.push(`${n} uses ${name} of ${owner} without importing it`);
      }
    }
    assert.deepEqual(problems, []);
    // Depth-first over the imports: a file met again while it is still open closes a cycle.
    const state = {};
    const cycles = [];
    const visit = (n, trail) => {
      if (state[n] === 'done') return;
      if (state[n] === 'open') { cycles.push(trail.slice(trail.indexOf(n)).concat(n).join(' -> ')); return; }
      state[n] = 'open';
      for (const imp of files[n].imports) visit(imp.from.slice(2), trail.concat(n));
      state[n] = 'done';
    };
    for (const n of Object.keys(files)) visit(n, []);
    assert.deepEqual(cycles, []);
  });
}

test('the bottom layers import nothing, and the Bible imports nothing of the chat', () => {
  const app = read('ui-common/app'), bible = read('assets-bible/ui/extra');
  for (const n of ['html.js', 'core.js', 'exts.js', 'prompt.js']) assert.deepEqual(app[n].imports.filter((i) => i.from !== './html.js'), [], n);
  assert.deepEqual(bible['base.js'].imports, []);
  for (const [n, f] of Object.entries(bible)) assert.ok(f.imports.every((i) => i.from.startsWith('./')), n);
});

test('linkModules links files that import one another in order, and names a circle or a missing file', async () => {
  const { linkModules } = await import('../../ui-common/app/link.js');
  const urls = linkModules({ 'main.js': "import { a } from './a.js';\nexport const m = a;", 'a.js': 'export const a = 1;' });
  assert.deepEqual(Object.keys(urls).sort(), ['a.js', 'main.js']);
  const main = await (await fetch(urls['main.js'])).text();
  assert.equal(main, `import { a } from '${urls['a.js']}';\nexport const m = a;`);
  assert.throws(() => linkModules({ 'a.js': "import './b.js';", 'b.js': "import { a } from './a.js';" }), /circle: a\.js > b\.js > a\.js/);
  assert.throws(() => linkModules({ 'a.js': "import { x } from './gone.js';" }), /no module gone\.js for a\.js/);
});
