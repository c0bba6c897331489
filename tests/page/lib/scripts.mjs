// The page scripts as the build joins them (src/join.cmake): the files named in a
// folder's order.txt, in that order, one empty line between them. Tests and benchmarks
// that serve a script without the launcher take it from here.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export function joinedScript(folder) {
  const dir = path.join(ROOT, folder);
  const names = fs.readFileSync(path.join(dir, 'order.txt'), 'utf8').split('\n').filter((n) => n !== '');
  return names.map((n) => fs.readFileSync(path.join(dir, n), 'utf8')).join('\n');
}

export const appJS = () => joinedScript('ui-common/app');
export const extraJS = () => joinedScript('assets-bible/ui/extra');
