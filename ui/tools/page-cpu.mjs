// How much main-thread time the page takes inside the editor (a fake bridge), idle and with
// the scope feed at 20 events a second replayed from test/fixtures/scope-chord.json, on the
// Perform pane and on a hidden-scope pane. Headless Chromium's own task clock (CDP
// Performance.getMetrics TaskDuration) over a fixed window; the figure is milliseconds of
// main-thread work per second of wall time (so 300 = 30 % of a core).
//   node tools/page-cpu.mjs [page.html] [seconds]
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { launch } from './chromium.mjs';
import { pageOut } from './build.mjs';
import { fixturePath } from './scope-fixture.mjs';

const file = process.argv[2] ?? pageOut;
const seconds = Number(process.argv[3] ?? 10);
const feed = JSON.parse(readFileSync(fixturePath, 'utf8'));

const BRIDGE = () => {
  const listeners = {};
  window.__JUCE__ = { backend: { emitEvent() {}, addEventListener(id, fn) { (listeners[id] ??= []).push(fn); }, removeEventListener() {} } };
  window.__fire = (id, payload) => { for (const fn of listeners[id] ?? []) fn(payload); };
};

async function measure(context, { tab, streaming }) {
  const page = await context.newPage();
  await page.addInitScript(BRIDGE);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(pathToFileURL(file).href);
  await page.evaluate(() => window.__fire('nvlState', { program: 0 }));
  await page.click(`[data-tab="${tab}"]`);
  if (streaming) {
    await page.evaluate(frames => {
      let i = 0;
      setInterval(() => window.__fire('nvlScope', frames[i++ % frames.length]), 50);
    }, feed);
  }
  await page.waitForTimeout(1500);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const task = async () => (await cdp.send('Performance.getMetrics')).metrics.find(m => m.name === 'TaskDuration').value;
  const t0 = await task();
  const w0 = Date.now();
  await page.waitForTimeout(seconds * 1000);
  const busy = (await task()) - t0;
  const wall = (Date.now() - w0) / 1000;
  await page.close();
  return Math.round((busy * 1000) / wall);
}

const browser = await launch();
try {
  const rows = [];
  for (const [tab, streaming] of [['perform', false], ['osc', false], ['perform', true], ['osc', true]]) {
    rows.push({ tab, streaming, msPerSecond: await measure(browser.context, { tab, streaming }) });
  }
  console.log(JSON.stringify({ file, seconds, rows }));
} finally {
  await browser.close();
}
