// What every screenshot script starts with: the page as the launcher writes it, the
// development engine, Chromium, and a shot() that writes <prefix>-<name>.png to the
// output folder (argv[2], default scratch/screenshots).
import fs from 'node:fs';
import path from 'node:path';
import { writePage, startEngine, launchBrowser, until, ROOT } from '../../tests/page/lib/harness.mjs';

export async function shooting(prefix, env) {
  const out = path.resolve(process.argv[2] || path.join(ROOT, 'scratch/screenshots'));
  fs.mkdirSync(out, { recursive: true });
  const site = await writePage();
  const eng = await startEngine(env ? { ui: site.ui, env } : { ui: site.ui });
  const browser = await launchBrowser();
  const shots = [];
  return {
    site, eng, browser, shots,
    async shot(page, name) {
      // the Bible panel's slide has finished, so no picture is caught mid-way
      await until(() => page.evaluate(() => {
        const el = document.getElementById('bible');
        if (!el || !el.classList.contains('open')) return !el || getComputedStyle(el).visibility === 'hidden';
        return Math.abs(el.getBoundingClientRect().right - window.innerWidth) < 1;
      }));
      const file = path.join(out, `${prefix}-${name}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    },
    async close() { await browser.close(); await eng.stop(); },
  };
}
