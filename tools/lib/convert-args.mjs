// The command line the study-data converters share: --imp reads a saved mod2imp export
// instead of running mod2imp; --out and --json name where the packed and plain files go.
import { readFileSync } from 'node:fs';

export function converterInput(argv, runMod2imp) {
  const opt = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (['--out', '--imp', '--json'].includes(a) && i + 1 < argv.length) opt[a.slice(2)] = argv[++i];
    else throw new Error(`unknown argument ${a}`);
  }
  return { opt, imp: opt.imp ? readFileSync(opt.imp, 'utf8') : runMod2imp() };
}
