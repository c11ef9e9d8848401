// Pictures of the built page at the three reference sizes, dark and light desk,
// for judging the look (docs/screenshots/).
import { mkdirSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { dirname, join } from 'node:path';
import { launch } from './chromium.mjs';
import { pageOut } from './build.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = join(here, '../../docs/screenshots');
const SIZES = [[1280, 800], [980, 640], [600, 900]];
const SHOTS = [
  { tab: 'perform', scheme: 'dark' },
  { tab: 'perform', scheme: 'light' },
  { tab: 'perform', scheme: 'dark', full: true, skip: [1280, 800] },
  { tab: 'osc', scheme: 'dark', full: true, skip: [1280, 800] },
  { tab: 'osc', scheme: 'dark', only: [1280, 800] },
  { tab: 'filt', scheme: 'dark', only: [1280, 800] },
  { tab: 'grain', scheme: 'dark', only: [1280, 800] },
  { tab: 'fx', scheme: 'dark', only: [1280, 800] },
  { tab: 'sys', scheme: 'dark', only: [1280, 800] },
  { tab: 'filt', scheme: 'dark', only: [980, 640], plugin: true },
];

// Inside the editor the page finds the framework's bridge; a silent one is enough here.
const SILENT_BRIDGE = () => {
  window.__JUCE__ = { backend: { emitEvent() {}, addEventListener() {}, removeEventListener() {} } };
};

mkdirSync(outDir, { recursive: true });
const browser = await launch();
try {
  const plain = await browser.context.newPage();
  const inEditor = await browser.context.newPage();
  await inEditor.addInitScript(SILENT_BRIDGE);
  for (const [width, height] of SIZES) {
    for (const shot of SHOTS) {
      const page = shot.plugin ? inEditor : plain;
      const is = size => size && size[0] === width && size[1] === height;
      if ((shot.only && !is(shot.only)) || is(shot.skip)) continue;
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: shot.scheme });
      await page.goto(pathToFileURL(pageOut).href);
      await page.click(`[data-tab="${shot.tab}"]`);
      await page.evaluate(() => document.fonts.ready);
      const name = `${width}x${height}-${shot.tab}-${shot.scheme}${shot.full ? '-full' : ''}${shot.plugin ? '-editor' : ''}.png`;
      await page.screenshot({ path: join(outDir, name), fullPage: Boolean(shot.full) });
      console.log(`docs/screenshots/${name}`);
    }
  }
} finally {
  await browser.close();
}
