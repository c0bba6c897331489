// Renders assets/icon/icon.svg into the program's icon files with headless Chromium:
//   assets-bible/ui/favicon.png  128 x 128 PNG (the page's icon)
//   src/res/zirededuroza.ico     two PNG images, 32 x 32 and 256 x 256
// Usage: node assets/icon/render.mjs [--preview DIR]
//   --preview DIR  also writes icon-16/32/48/128/256.png and sheet.png (every size at
//                  its own size and enlarged without smoothing, on light and dark) into DIR.
// Needs playwright-core (npm ci) and /usr/bin/chromium; the outputs are committed,
// so an ordinary build never runs this.
import { chromium } from 'playwright-core';
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const sizes = [16, 32, 48, 128, 256];
const icoSizes = [32, 256];

const launchOptions = {
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
};

// One transparent square screenshot of the SVG at size x size CSS pixels.
async function renderPNG(page, svgDataURL, size) {
  await page.setViewportSize({ width: size, height: size });
  await page.setContent(
    '<!doctype html><html><head><style>html,body{margin:0;padding:0;background:transparent}' +
    'img{display:block}</style></head><body>' +
    `<img id="i" width="${size}" height="${size}" src="${svgDataURL}" alt=""></body></html>`);
  await page.waitForFunction(() => document.getElementById('i').complete);
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
}

// A contact sheet: each size as it is and magnified with hard pixels, on light and dark.
async function renderSheet(page, images) {
  const cell = (png, size) => {
    const src = 'data:image/png;base64,' + png.toString('base64');
    const zoom = Math.max(1, Math.floor(128 / size));
    return `<td><img src="${src}" width="${size}" height="${size}"><br>` +
      `<img class="px" src="${src}" width="${size * zoom}" height="${size * zoom}"><br>${size} px</td>`;
  };
  const row = (bg, fg) => `<tr style="background:${bg};color:${fg}">` +
    [...images].map(([size, png]) => cell(png, size)).join('') + '</tr>';
  await page.setViewportSize({ width: 1000, height: 200 });
  await page.setContent('<!doctype html><html><head><style>body{margin:0;font:12px sans-serif}' +
    'table{border-collapse:collapse}td{padding:12px;text-align:center;vertical-align:bottom}' +
    '.px{image-rendering:pixelated;margin-top:8px}</style></head><body><table>' +
    row('#f6f8fb', '#0f172a') + row('#1f2937', '#e5e7eb') + '</table></body></html>');
  return page.screenshot({ fullPage: true });
}

// Width, height and colour type from a PNG's IHDR chunk.
function pngInfo(buf) {
  const sig = '89504e470d0a1a0a';
  if (buf.subarray(0, 8).toString('hex') !== sig || buf.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error('not a PNG image');
  }
  return { width: buf.readUInt32BE(16), height: buf.readUInt32BE(20), colorType: buf[25] };
}

// ICO container: ICONDIR (6 bytes), one ICONDIRENTRY (16 bytes) per image, then the PNG bytes.
export function buildICO(pngs) {
  const header = Buffer.alloc(6 + 16 * pngs.length);
  header.writeUInt16LE(0, 0);            // reserved
  header.writeUInt16LE(1, 2);            // type 1: icon
  header.writeUInt16LE(pngs.length, 4);  // image count
  let offset = header.length;
  pngs.forEach((png, i) => {
    const { width, height } = pngInfo(png);
    if (width > 256 || height > 256) throw new Error(`icon image too large: ${width}x${height}`);
    const e = 6 + 16 * i;
    header[e] = width === 256 ? 0 : width;     // 0 means 256
    header[e + 1] = height === 256 ? 0 : height;
    header[e + 2] = 0;                          // no palette
    header[e + 3] = 0;                          // reserved
    header.writeUInt16LE(1, e + 4);             // colour planes
    header.writeUInt16LE(32, e + 6);            // bits per pixel
    header.writeUInt32LE(png.length, e + 8);    // size of the image data
    header.writeUInt32LE(offset, e + 12);       // where it starts
    offset += png.length;
  });
  return Buffer.concat([header, ...pngs]);
}

async function main() {
  const args = process.argv.slice(2);
  const pi = args.indexOf('--preview');
  const previewDir = pi >= 0 ? resolve(args[pi + 1] || '') : '';
  const svg = await readFile(join(here, 'icon.svg'));
  const dataURL = 'data:image/svg+xml;base64,' + svg.toString('base64');

  const browser = await chromium.launch(launchOptions);
  const images = new Map();
  try {
    const page = await browser.newPage({ deviceScaleFactor: 1 });
    for (const size of sizes) images.set(size, await renderPNG(page, dataURL, size));
    if (previewDir) {
      await mkdir(previewDir, { recursive: true });
      await writeFile(join(previewDir, 'sheet.png'), await renderSheet(page, images));
    }
  } finally {
    await browser.close();
  }
  for (const [size, png] of images) {
    const { width, height, colorType } = pngInfo(png);
    if (width !== size || height !== size || colorType !== 6) {
      throw new Error(`render at ${size}: got ${width}x${height}, colour type ${colorType}`);
    }
  }

  const favicon = join(root, 'assets-bible', 'ui', 'favicon.png');
  const ico = join(root, 'src', 'res', 'zirededuroza.ico');
  await mkdir(dirname(favicon), { recursive: true });
  await mkdir(dirname(ico), { recursive: true });
  await writeFile(favicon, images.get(128));
  await writeFile(ico, buildICO(icoSizes.map((s) => images.get(s))));
  console.log(`wrote ${favicon}\nwrote ${ico} (${icoSizes.join(' + ')})`);

  if (previewDir) {
    for (const [size, png] of images) await writeFile(join(previewDir, `icon-${size}.png`), png);
    console.log(`previews in ${previewDir}`);
  }
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main().catch((err) => { console.error(err); process.exit(1); });
}
