// The command line the study-data converters share: --imp reads a saved mod2imp export
// instead of running mod2imp; --out and --json name where the packed and plain files go.
import { readFileSync, writeFileSync, mkdirSync, renameSync } from 'node:fs';
import { resolve, dirname } from 'node:path';

export function converterInput(argv, runMod2imp) {
  const opt = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (['--out', '--imp', '--json'].includes(a) && i + 1 < argv.length) opt[a.slice(2)] = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  return { opt, imp: opt.imp ? readFileSync(opt.imp, 'utf8') : runMod2imp() };
}

// Writes the packed file whole (a temporary name, then a rename) and, when asked, the plain JSON.
export function writePacked(json, gz, opt, defaultOut) {
  const out = resolve(opt.out || defaultOut);
  mkdirSync(dirname(out), { recursive: true });
  writeFileSync(out + '.tmp', gz);
  renameSync(out + '.tmp', out);
  if (opt.json) writeFileSync(opt.json, json);
  return out;
}
