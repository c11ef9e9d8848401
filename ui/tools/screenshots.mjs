// Pictures of the built page at the three reference sizes, dark and light desk,
// for judging the look (docs/screenshots/).
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { dirname, join } from 'node:path';
import { readFileSync } from 'node:fs';
import { launch } from './chromium.mjs';
import { pageOut } from './build.mjs';
import { fixturePath } from './scope-fixture.mjs';
import { FACTORY } from '../src/generated/factory.js';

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

// A bridge the script can speak through, for replaying the recorded scope feed.
const REPLAY_BRIDGE = () => {
  const listeners = {};
  window.__JUCE__ = { backend: { emitEvent() {}, addEventListener(id, fn) { (listeners[id] ??= []).push(fn); }, removeEventListener() {} } };
  window.__fire = (id, payload) => { for (const fn of listeners[id] ?? []) fn(payload); };
};

// Drawn means: the fonts are in, the keyboard has its keys, no finite animation or transition
// is still running, and two frames have been painted since.
async function settled(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.querySelector('#kb .wkey') !== null);
  await page.waitForFunction(() => document.getAnimations()
    .every(a => a.playState !== 'running' || a.effect?.getComputedTiming().endTime === Infinity));
  await page.evaluate(() => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// Where the keyboard is in the picture, whether its white and black keys show: the PNG is
// read back through a canvas of the page itself. Null when the keyboard is out of the shot.
async function keyboardInPicture(page, png, fullPage) {
  return page.evaluate(async ([data, fullPage]) => {
    const r = document.getElementById('kb').getBoundingClientRect();
    const image = new Image();
    image.src = `data:image/png;base64,${data}`;
    await image.decode();
    const left = Math.round(r.left + (fullPage ? scrollX : 0) + 8);
    const top = Math.max(0, Math.round(r.top + (fullPage ? scrollY : 0) + 8));
    const width = Math.round(r.width - 16);
    const height = Math.min(image.height, Math.round(r.bottom + (fullPage ? scrollY : 0) - 8)) - top;
    if (width < 40 || height < 40) return null;
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext('2d');
    g.drawImage(image, -left, -top);
    const px = g.getImageData(0, 0, width, height).data;
    let bright = 0, dark = 0;
    for (let i = 0; i < px.length; i += 4) {
      const lum = 0.2126 * px[i] + 0.7152 * px[i + 1] + 0.0722 * px[i + 2];
      if (lum > 200) bright++;
      else if (lum < 70) dark++;
    }
    const n = px.length / 4;
    return { white: bright / n, black: dark / n };
  }, [png.toString('base64'), fullPage]);
}

// The picture once the page is drawn; a shot whose keyboard shows no keys is retaken a few
// times and then fails the run.
async function shoot(page, name, fullPage = false) {
  await settled(page);
  for (let attempt = 1; ; attempt++) {
    const png = await page.screenshot({ fullPage });
    const kb = await keyboardInPicture(page, png, fullPage);
    // White keys fill most of the keyboard; the dark part is the frame, the gaps and the black keys.
    if (kb === null || (kb.white > 0.3 && kb.black > 0.05)) {
      writeFileSync(join(outDir, name), png);
      console.log(`docs/screenshots/${name}${kb === null ? ' (keyboard out of the shot)' : ''}`);
      return;
    }
    if (attempt === 5) {
      throw new Error(`${name}: the keyboard shows no keys (white ${kb.white.toFixed(2)}, dark ${kb.black.toFixed(2)})`);
    }
    await page.waitForTimeout(300);
  }
}

// The Perform pane in the editor while a five-note chord sounds with its grain cloud.
async function chordShot(context) {
  const page = await context.newPage();
  await page.addInitScript(REPLAY_BRIDGE);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(pathToFileURL(pageOut).href);
  const names = FACTORY.slice(0, 10).map(r => r.n);
  await page.evaluate(([feed, names]) => new Promise(done => {
    window.__fire('nvlState', { program: 0 });
    window.__fire('nvlNames', { offset: 0, names, user: names.map(() => false) });
    let i = 0;
    const timer = setInterval(() => {
      window.__fire('nvlScope', feed[i++]);
      if (i === feed.length) { clearInterval(timer); done(); }
    }, 50);
  }), [JSON.parse(readFileSync(fixturePath, 'utf8')), names]);
  await shoot(page, '1280x800-perform-chord-editor.png');
  await page.close();
}

// The editor's window at its smallest, its design size and its largest: the panel scales as a
// whole. The processor's full state gives the factory names.
const EDITOR_SIZES = [[980, 640], [1280, 800], [2200, 1400]];
async function editorShots(context) {
  const names = FACTORY.map(r => r.n);
  for (const [width, height] of EDITOR_SIZES) {
    for (const tab of width === 1280 ? ['perform', 'filt'] : ['perform']) {
      const page = await context.newPage();
      await page.addInitScript(REPLAY_BRIDGE);
      await page.setViewportSize({ width, height });
      await page.goto(pathToFileURL(pageOut).href);
      await page.evaluate(names => {
        window.__fire('nvlState', { program: 0 });
        for (let offset = 0; offset < 100; offset += 10) {
          window.__fire('nvlNames', { offset, names: names.slice(offset, offset + 10), user: names.slice(offset, offset + 10).map(() => false) });
        }
      }, names);
      await page.click(`[data-tab="${tab}"]`);
      await page.evaluate(() => document.fonts.ready);
      const name = `${width}x${height}-${tab}-scaled-editor.png`;
      await page.screenshot({ path: join(outDir, name) });
      console.log(`docs/screenshots/${name}`);
      await page.close();
    }
  }
}

mkdirSync(outDir, { recursive: true });
const browser = await launch();
const only = process.argv[2]; // "chord" makes just the replayed-feed picture
try {
  await chordShot(browser.context);
  if (only !== 'chord') await editorShots(browser.context);
  const plain = await browser.context.newPage();
  const inEditor = await browser.context.newPage();
  await inEditor.addInitScript(SILENT_BRIDGE);
  for (const [width, height] of only === 'chord' ? [] : SIZES) {
    for (const shot of SHOTS) {
      const page = shot.plugin ? inEditor : plain;
      const is = size => size && size[0] === width && size[1] === height;
      if ((shot.only && !is(shot.only)) || is(shot.skip)) continue;
      await page.setViewportSize({ width, height });
      await page.emulateMedia({ colorScheme: shot.scheme });
      await page.goto(pathToFileURL(pageOut).href);
      await page.click(`[data-tab="${shot.tab}"]`);
      const name = `${width}x${height}-${shot.tab}-${shot.scheme}${shot.full ? '-full' : ''}${shot.plugin ? '-editor' : ''}.png`;
      await shoot(page, name, Boolean(shot.full));
    }
  }
} finally {
  await browser.close();
}
