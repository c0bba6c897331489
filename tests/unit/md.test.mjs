// The Markdown renderer, imported as the page imports it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { md } from '../../ui-common/app/md.js';
import { MD_CASES } from './md-cases.mjs';

test('md: case table', () => {
  for (const [name, src, want] of MD_CASES) assert.equal(md(src), want, name);
});
