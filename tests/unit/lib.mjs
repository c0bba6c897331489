// The Bible's text in memory for the modules that need no browser, read from the file the
// page carries.
import { readFileSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { takeBible } from '../../assets-bible/ui/extra/text.js';
import { buildIndex } from '../../assets-bible/ui/extra/index.js';

export function loadText() {
  const file = fileURLToPath(new URL('../../assets-bible/ui/lib/kjv.json.gz', import.meta.url));
  takeBible(JSON.parse(gunzipSync(readFileSync(file))));
  buildIndex();
}
