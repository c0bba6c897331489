// Where the page's modules come from and where the launcher writes them in the page
// folder. Tests and benchmarks that serve the page without the launcher serve these.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const MODULES = { 'ui-common/app': 'app', 'assets-bible/ui/extra': 'bible' };

// A module file for a request path such as /bible/text.js (null when there is none).
export function moduleFile(urlPath) {
  for (const [from, to] of Object.entries(MODULES)) {
    const m = new RegExp('^/' + to + '/([a-z0-9-]+\\.js)$').exec(urlPath);
    if (m && fs.existsSync(path.join(ROOT, from, m[1]))) return fs.readFileSync(path.join(ROOT, from, m[1]));
  }
  return null;
}

// Answers a request for one of the Bible's modules under `at` (a module script needs a
// JavaScript type); false when the path is none of them.
export function serveBible(req, res, at = '/bible/') {
  const p = new URL(req.url, 'http://x').pathname;
  if (!p.startsWith(at)) return false;
  const body = moduleFile('/bible/' + p.slice(at.length));
  if (!body) return false;
  res.setHeader('Content-Type', 'text/javascript; charset=utf-8');
  res.end(body);
  return true;
}

// The page's part that loads the Bible, as the chat does for the edition.
export const BIBLE_SCRIPT = '<script type="module">import("/bible/main.js").then((m) => m.start());</script>';
