// Checks the edition's section file assets-bible/ui/parts.html: its sections, the page
// configuration in the config section, the terms and the theme variables.
// Run: node --test tests/page/parts.test.mjs
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const partsURL = new URL('../../assets-bible/ui/parts.html', import.meta.url);
const text = readFileSync(partsURL, 'utf8');

// Same rule as the launcher: a marker line opens a section that runs to the next marker;
// trailing line feeds are dropped; a later section of the same name wins.
function parseParts(src) {
  const re = /^<!-- @([a-z]+) -->\n/gm;
  const marks = [...src.matchAll(re)];
  const out = {};
  marks.forEach((m, i) => {
    const start = m.index + m[0].length;
    const end = i + 1 < marks.length ? marks[i + 1].index : src.length;
    out[m[1]] = src.slice(start, end).replace(/\n+$/, '');
  });
  return out;
}

const parts = parseParts(text);
const site = 'https://corvane.example';
const mailto = 'mailto:support@corvane.example?subject=Sunmere%20Bible%20question';

test('the file holds exactly the seven sections, each once, with LF line ends', () => {
  const names = [...text.matchAll(/^<!-- @([a-z]+) -->\n/gm)].map((m) => m[1]);
  assert.deepEqual(names, ['title', 'theme', 'header', 'side', 'footer', 'terms', 'config']);
  assert.ok(text.startsWith('<!-- @title -->\n'), 'nothing may stand before the first marker');
  assert.ok(!text.includes('\r'), 'carriage returns would stay inside the sections');
  assert.equal(parts.title, 'Corvane AI Company Sunmere Bible');
});

test('config is a JSON object with the edition values', () => {
  const cfg = JSON.parse(parts.config);
  assert.ok(cfg && !Array.isArray(cfg));
  assert.deepEqual(Object.keys(cfg).sort(), ['chips', 'emptyExtra', 'shortName', 'store', 'system', 'tagline']);
  assert.equal(cfg.store, 'zaruzavuz.izera');
  assert.equal(cfg.shortName, 'Sunmere Bible');
  assert.equal(cfg.tagline,
    'Private AI with the full King James Bible built in. Search it, read it and ask questions, all offline.');
  assert.deepEqual(cfg.chips, [
    'What does the Bible say about worry?',
    'Explain John 3:16 in plain English',
    'Where is the story of David and Goliath?',
    'Give me 5 verses about hope',
  ]);
  assert.ok(cfg.system.startsWith('You are Corvane AI Company Sunmere Bible, a helpful, respectful Bible study '
    + "assistant running privately on the user's own computer, provided by Corvane AI Company (corvane.example). "
    + 'Use the King James Version (KJV).'), cfg.system.slice(0, 200));
  assert.ok(cfg.system.endsWith('When a question touches doctrine that Christian traditions disagree on, '
    + 'say so briefly and fairly. Be clear, warm and concise.'));
  assert.ok(!cfg.system.includes('\n'));
  assert.ok(!parts.config.includes('{{'), 'placeholders in config would be replaced by the launcher');

  assert.match(cfg.emptyExtra, /^<div class="promo-card">[\s\S]*<\/div>$/);
  assert.ok(cfg.emptyExtra.includes(`href="${mailto}"`));
  assert.ok(cfg.emptyExtra.includes(`href="${site}" target="_blank" rel="noopener"`));
});

test('terms hold the heading, the five points in order, the contact line and the button', () => {
  const points = [...parts.terms.matchAll(/<li>([\s\S]*?)<\/li>/g)].map((m) => m[1]);
  assert.deepEqual(points, [
    'Corvane AI Company Sunmere Bible runs entirely on this computer. Your conversations are not sent anywhere.',
    'The built-in Bible reader shows the King James Version (1769, public domain) exactly. The AI can misquote '
      + 'verses or cite the wrong reference, so check quotes in the reader. AI answers are not pastoral or '
      + 'professional counsel.',
    'AI can be wrong, incomplete or outdated. Always check important facts. Answers are not medical, legal, '
      + 'financial or other professional advice.',
    'Running AI uses a lot of computing power; your computer may get warm or slower while it answers.',
    'To remove Corvane AI Company Sunmere Bible, open Start menu &gt; Corvane AI Company Sunmere Bible &gt; '
      + 'Uninstall Corvane AI Company Sunmere Bible.',
  ]);
  assert.ok(parts.terms.startsWith('<h2>Before you start</h2>'));
  assert.match(parts.terms,
    /<p style="font-size:13px;color:var\(--muted\);margin:0">Questions\? <a href="mailto:support@corvane\.example[^"]*">/);
  assert.match(parts.terms, /<div class="row"><button type="button" class="ok" id="agree">I understand<\/button><\/div>$/);
});

test('theme is one :root rule defining every theme variable', () => {
  const vars = {
    '--navy': '#0e2348',
    '--navy-2': '#16305e',
    '--sky': '#38bdf8',
    '--sky-d': '#0284c7',
    '--bg': '#f6f8fb',
    '--panel': '#ffffff',
    '--ink': '#0f172a',
    '--muted': '#5b6678',
    '--line': '#e3e8ef',
    '--user': '#e8f3fd',
    '--radius': '14px',
    '--font': '"Segoe UI Variable Text","Segoe UI",system-ui,-apple-system,Roboto,Arial,sans-serif',
    '--mono': '"Cascadia Mono",Consolas,ui-monospace,monospace',
  };
  const m = parts.theme.match(/^:root\s*\{([^{}]*)\}$/);
  assert.ok(m, 'theme must be a single :root rule');
  const found = {};
  for (const decl of m[1].split(';')) {
    const i = decl.indexOf(':');
    if (i > 0) found[decl.slice(0, i).trim()] = decl.slice(i + 1).trim();
  }
  assert.deepEqual(found, vars);
});

test('header, side and footer carry the brand, the links and the fixed footer text', () => {
  assert.match(parts.header,
    /^<a class="brand" href="https:\/\/corvane\.example" target="_blank" rel="noopener"><img src="\{\{favicon\}\}" alt=""/);
  assert.ok(parts.header.includes('<b>Corvane AI Company Sunmere Bible</b><span>Private AI on your computer</span>'));
  assert.match(parts.header, /<div class="spacer"><\/div>\s*<div class="cta">/);
  assert.match(parts.header, new RegExp(`<a class="pill mail" href="${mailto.replace(/[?.]/g, '\\$&')}"><svg[^>]*>.*</svg>Questions\\? support@corvane\\.example</a>`));
  assert.match(parts.header, /<a class="pill web" href="https:\/\/corvane\.example" target="_blank" rel="noopener"><svg/);
  assert.ok(parts.footer.startsWith('Runs 100% on this computer — your chats stay private. Bible text: King James '
    + 'Version (public domain). AI can misquote; check verses in the Bible reader.'));
  assert.match(parts.footer, /<a id="termsLink" href="#">Terms<\/a> · Corvane AI Company · <a href="https:\/\/corvane\.example" target="_blank" rel="noopener">/);
  assert.match(parts.side, /^<b>[^<]*\?<\/b>/);
  assert.match(parts.side, /<div style="margin-top:8px"><a href="https:\/\/corvane\.example" target="_blank" rel="noopener">/);

  // Every new-tab link keeps the opener away; every inline icon is a 24 x 24 line drawing.
  const all = Object.values(parts).join('\n') + JSON.parse(parts.config).emptyExtra;
  for (const a of all.match(/<a [^>]*target="_blank"[^>]*>/g)) assert.ok(a.includes('rel="noopener"'), a);
  for (const svg of all.match(/<svg[^>]*>/g)) {
    assert.ok(svg.includes('viewBox="0 0 24 24"') && svg.includes('fill="none"')
      && svg.includes('stroke="currentColor"'), svg);
  }
  // Links point only at the maker's site, the support address or the terms link.
  for (const [, href] of all.matchAll(/href="([^"]*)"/g)) {
    assert.ok(href === '#' || href === site || href.startsWith('mailto:support@corvane.example'), href);
  }
});
