// The scope as drawn: pixels of the goniometer, the stats line, the particle cap,
// the backing store's density, and frame times with a full particle cloud.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openBrowser, openPage, fire, fullState, sent, text } from './browser.mjs';
import { fixturePath } from '../tools/scope-fixture.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const frames = (page, n = 2) => page.evaluate(k => new Promise(done => {
  const step = () => (--k <= 0 ? done() : requestAnimationFrame(step));
  requestAnimationFrame(step);
}), n);

// 160 points of a sine on each side with the given gains, in the feed's format.
const points = (gl, gr, amp = 0.8) => Array.from({ length: 160 }, (_, i) => {
  const v = amp * Math.sin(i / 5);
  return `${Math.round(gl * v * 1000)},${Math.round(gr * v * 1000)},`;
}).join('');
const scopeEvent = (s, extra = {}) => ({ s, g: '', n: '', voices: 1, gps: 0, ...extra });

// In the page: the canvas's pixels in CSS coordinates relative to the goniometer's centre, with
// their green level, and the geometry the picture used; and a promise of the next picture, the
// first display frame whose canvas differs from the one shown now.
const PICTURES = () => {
  window.__pixels = g => {
    const cv = document.getElementById('cv');
    const ratio = cv.width / cv.clientWidth;
    const { data } = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height);
    const mx = cv.clientWidth / 2;
    const my = 0.52 * cv.clientHeight;
    const R = 0.42 * Math.min(cv.clientWidth, cv.clientHeight);
    const out = [];
    for (let y = 0; y < cv.height; y++) {
      for (let x = 0; x < cv.width; x++) {
        const green = data[4 * (y * cv.width + x) + 1];
        if (green > g) out.push([x / ratio - mx, y / ratio - my, green]);
      }
    }
    return { R, out };
  };
  window.__nextPicture = () => {
    const cv = document.getElementById('cv');
    const sum = () => cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data.reduce((a, v) => a + v, 0);
    const first = sum();
    return new Promise(done => {
      const look = () => (sum() !== first ? done() : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
  };
};
const pixels = (page, minGreen) => page.evaluate(g => window.__pixels(g), minGreen);
// The pixels of the picture that draws a feed event, read before any picture after it.
const pictureOf = (page, event, minGreen) => page.evaluate(async ([e, g]) => {
  const next = window.__nextPicture();
  window.__fire('nvlScope', e);
  await next;
  return window.__pixels(g);
}, [event, minGreen]);

test('a mono signal draws a vertical line, one side a diagonal, and reduced motion keeps no trails', async () => {
  const page = await openPage(browser, { plugin: true, init: [PICTURES] });
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.reload();
  await fullState(page);
  // Pictures come at most ten a second and only with new data: let the first ones pass,
  // then read the picture each event brings.
  await frames(page, 30);

  let { R, out } = await pictureOf(page, scopeEvent(points(1, 1)), 90);
  assert.ok(out.length > 100, `${out.length} bright pixels`);
  assert.ok(out.every(([x]) => Math.abs(x) <= 2), 'every point on the vertical through the centre');
  const ys = out.map(([, y]) => y);
  // full reach: mid = (l + r) x 0.707 at the follower's 0.75 R per peak
  assert.ok(Math.min(...ys) < -R && Math.max(...ys) > R, `reach ${Math.min(...ys)}..${Math.max(...ys)} for R ${R}`);

  const cases = [[1, 0, 1], [0, 1, -1]]; // left only leans up-left, right only up-right
  // Read below the trace's brightness, where a trail of the line before would still show (a
  // picture's trail fill leaves 0.41 of it) and the faint guides do not.
  for (const [gl, gr, slope] of cases) {
    ({ out } = await pictureOf(page, scopeEvent(points(gl, gr)), 45));
    assert.ok(out.length > 100);
    assert.ok(out.every(([x, y]) => Math.abs(x - slope * y) <= 3.5), `${gl}/${gr}: only the diagonal, no trail of the line before`);
  }
  await page.close();
});

test('without reduced motion the last pictures fade out over several pictures', async () => {
  const page = await openPage(browser, { plugin: true });
  await frames(page, 30);
  // In the page, so no round trip lets another picture pass: the line, then one side only, and
  // the pixels of the vertical the picture after shows. Guides redrawn over the fading fill
  // settle well below the trace's brightness.
  const [before, trail] = await page.evaluate(async ([line, side]) => {
    const cv = document.getElementById('cv');
    const ctx = cv.getContext('2d');
    const image = () => ctx.getImageData(0, 0, cv.width, cv.height).data;
    const picture = () => new Promise(done => {
      const first = image().reduce((a, v) => a + v, 0);
      const look = () => (image().reduce((a, v) => a + v, 0) !== first ? done() : requestAnimationFrame(look));
      requestAnimationFrame(look);
    });
    const onVertical = () => {
      const data = image();
      const ratio = cv.width / cv.clientWidth;
      const mx = cv.clientWidth / 2;
      const my = 0.52 * cv.clientHeight;
      const R = 0.42 * Math.min(cv.clientWidth, cv.clientHeight);
      let n = 0;
      for (let y = 0; y < cv.height; y++) {
        for (let x = 0; x < cv.width; x++) {
          const cx = x / ratio - mx;
          const cy = y / ratio - my;
          if (Math.abs(cx) <= 1 && cy < -0.3 * R && cy > -R && data[4 * (y * cv.width + x) + 1] > 50) n++;
        }
      }
      return n;
    };
    const quiet = onVertical();
    window.__fire('nvlScope', line);
    await picture();
    window.__fire('nvlScope', side);
    await picture();
    return [quiet, onVertical()];
  }, [scopeEvent(points(1, 1)), scopeEvent(points(1, 0))]);
  assert.equal(before, 0);
  assert.ok(trail > 10, `${trail} pixels of the fading vertical line`);
  await page.close();
});

// A picture redraws only around what it and the pictures before it drew: whatever an earlier
// picture drew must still fade out completely, at every pixel ratio the panel may be drawn at.
test('once the picture settles every earlier trace has faded: the resting picture is the one the last trace alone leaves', async () => {
  const page = await openPage(browser, { plugin: true });
  const cdp = await page.context().newCDPSession(page);
  const quiet = points(0.2, 0.2, 0.3); // a mono line, scaled up by the peak follower once settled
  const settled = () => page.evaluate(() => new Promise(done => {
    const cv = document.getElementById('cv');
    const image = () => Array.from(cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data);
    let last = image();
    const look = () => setTimeout(() => {
      const now = image();
      if (now.every((v, i) => v === last[i])) done(now);
      else { last = now; look(); }
    }, 600);
    look();
  }));
  for (const dpr of [1, 1.25]) {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: dpr, mobile: false });
    await fire(page, 'nvlScope', scopeEvent(quiet));
    const alone = await settled();
    // left only (a diagonal to the upper left), out of phase (across), then the same line
    for (const s of [points(1, 0), points(1, -1), quiet]) {
      await fire(page, 'nvlScope', scopeEvent(s));
      await frames(page, 12);
    }
    const after = await settled();
    const worst = after.reduce((w, v, i) => Math.max(w, Math.abs(v - alone[i])), 0);
    assert.ok(worst <= 2, `at ${dpr}: a pixel ${worst} levels off the picture the line alone leaves`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the stats line: voices, grain rate and correlation, "—" in silence; at most 700 particles', async () => {
  const page = await openPage(browser, { plugin: true });
  await fire(page, 'nvlScope', scopeEvent(points(1, -1), { voices: 3, gps: 57 }));
  await page.waitForFunction(() => /L\/R correlation -0\.[3-9]/.test(document.getElementById('stats').textContent));
  assert.match(await text(page, '#stats'), /^Voices 3\/8 · Grains 57 \/s · L\/R correlation -0\.\d\d$/);
  await fire(page, 'nvlScope', scopeEvent('0,'.repeat(320), { voices: 0 }));
  await page.waitForFunction(() => document.getElementById('stats').textContent === 'Voices 0/8 · Grains 0 /s · L/R correlation —');

  const burst = Array.from({ length: 60 }, (_, i) => `${(i % 21) * 10 - 100},${i % 100},20000;`).join('');
  for (let i = 0; i < 14; i++) await fire(page, 'nvlScope', scopeEvent('', { g: burst }));
  await page.waitForFunction(() => document.getElementById('stats').dataset.particles === '700');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the backing store follows the pixel ratio up to twice the CSS size', async () => {
  const page = await openPage(browser, { plugin: true });
  const cdp = await page.context().newCDPSession(page);
  for (const [dpr, ratio] of [[1, 1], [1.5, 1.5], [3, 2]]) {
    await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 800, deviceScaleFactor: dpr, mobile: false });
    // A new density with the same CSS size is noticed at the next picture.
    const sizes = () => page.evaluate(() => [cv.width, cv.height, cv.getBoundingClientRect().width, cv.getBoundingClientRect().height]);
    await page.waitForFunction(r => Math.abs(cv.width - cv.getBoundingClientRect().width * r) <= 1, ratio, { timeout: 2000 }).catch(() => {});
    const [w, h, cw, ch] = await sizes();
    assert.deepEqual([w, h], [Math.round(cw * ratio), Math.round(ch * ratio)], `device pixel ratio ${dpr}`);
  }
  await page.close();
});

test('in a plain browser the scope breathes an idle circle until the controls start the page\'s engine', async () => {
  const page = await openPage(browser, { init: [PICTURES] });
  await frames(page, 3);
  const { R, out } = await pixels(page, 40);
  // away from the guide lines, everything lit is the circle
  const offGuides = out.filter(([x, y]) => Math.abs(x) > 3 && Math.abs(Math.abs(x) - Math.abs(y)) > 3);
  const radii = offGuides.map(([x, y]) => Math.hypot(x, y));
  assert.ok(radii.length > 50 && radii.every(d => d > 0.27 * R && d < 0.37 * R), `only the circle is bright: ${radii.length} at ${Math.min(...radii) / R}..${Math.max(...radii) / R}`);
  await page.keyboard.press('KeyA');
  await page.click('#demo');
  await page.click('#hold');
  await page.click('#panic');
  await page.dblclick('#joy');
  assert.equal(await page.locator('#hint').getAttribute('class'), 'gone');
  await page.waitForFunction(() => /^Voices 0\/8 · Grains \d+ \/s · L\/R correlation/.test(document.getElementById('stats').textContent));
  await page.waitForFunction(() => document.getElementById('midi').textContent !== 'MIDI: waiting');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Times every animation frame callback of the page, from before its script runs.
const TIME_FRAMES = () => {
  const raf = window.requestAnimationFrame.bind(window);
  window.__frames = [];
  window.requestAnimationFrame = cb => raf(t => {
    const start = performance.now();
    cb(t);
    window.__frames.push([t, performance.now() - start]);
  });
};

test('frame times with 700 live particles and the recorded chord feed (benchmark)', async t => {
  const page = await openPage(browser, { plugin: true });
  await page.addInitScript(TIME_FRAMES);
  await page.reload();
  await fullState(page);
  const events = JSON.parse(readFileSync(fixturePath, 'utf8'));
  const longGrains = Array.from({ length: 60 }, (_, i) => `${(i * 37) % 201 - 100},${(i * 13) % 100},30000;`).join('');
  for (let i = 0; i < 12; i++) await fire(page, 'nvlScope', { ...events[0], g: longGrains });
  // replay the feed at its own pace (20 a second) during the measurement
  const figures = await page.evaluate(async feed => {
    let i = 0;
    const timer = setInterval(() => window.__fire('nvlScope', feed[i++ % feed.length]), 50);
    await new Promise(done => setTimeout(done, 500));
    window.__frames.length = 0;
    await new Promise(done => setTimeout(done, 3000));
    clearInterval(timer);
    const f = window.__frames;
    const gaps = f.slice(1).map(([ts], k) => ts - f[k][0]).sort((a, b) => a - b);
    const work = f.map(([, d]) => d).sort((a, b) => a - b);
    const at = (list, q) => list[Math.min(list.length - 1, Math.floor(q * list.length))];
    const round = v => Math.round(v * 100) / 100;
    return {
      particles: Number(document.getElementById('stats').dataset.particles),
      frames: f.length,
      fps: round(1000 * gaps.length / gaps.reduce((a, b) => a + b, 0)),
      intervalMs: { p50: round(at(gaps, 0.5)), p95: round(at(gaps, 0.95)), max: round(gaps.at(-1)) },
      drawMs: { mean: round(work.reduce((a, b) => a + b, 0) / work.length), p95: round(at(work, 0.95)), max: round(work.at(-1)) },
      over20ms: gaps.filter(g => g > 20).length,
    };
  }, events);
  t.diagnostic(`frame times: ${JSON.stringify(figures)}`);
  console.log(`# scope benchmark ${JSON.stringify(figures)}`);
  assert.equal(figures.particles, 700, `${figures.particles} live particles`);
  assert.ok(figures.frames > 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the scope\'s frame loop stops while its pane is hidden and runs again when shown; the processor is told each change', async () => {
  const page = await openPage(browser, { plugin: true });
  await page.evaluate(() => {
    window.__draws = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = fn => { window.__draws++; return request(fn); };
  });
  await fullState(page);
  const feedFor = ms => page.evaluate(([s, ms]) => new Promise(done => {
    const timer = setInterval(() => window.__fire('nvlScope', { s, g: '', n: '', voices: 1, gps: 0 }), 50);
    setTimeout(() => { clearInterval(timer); done(); }, ms);
  }), [points(1, 1), ms]);
  const draws = () => page.evaluate(() => window.__draws);

  const shown = async () => (await sent(page, { scopeShown: true })).filter(c => c.type === 'scopeShown').map(c => c.on);
  await frames(page, 3);
  assert.equal((await shown()).at(-1), true, 'the scope says it is on screen at start');

  await page.click('[data-tab="osc"]');
  await frames(page, 3);
  assert.deepEqual(await shown(), [false]);
  await page.click('[data-tab="filt"]');
  await frames(page, 3);
  assert.deepEqual(await shown(), [], 'one pane without the scope to another: nothing to say');
  const before = await draws();
  await feedFor(400);
  assert.equal(await draws(), before, 'no frames behind the other panes');

  // The feed without points while hidden still lights the keys and counts the voices, and keeps
  // the last points for when the scope comes back.
  await fire(page, 'nvlScope', { n: '60,64,', voices: 2, gps: 7 });
  await frames(page, 2);
  assert.equal(await page.locator('[data-note="60"].lit').count(), 1, 'held notes lit');
  await page.waitForFunction(() => /2 voices/.test(document.querySelector('#l2 .l2-right').textContent));

  await page.click('[data-tab="perform"]');
  await frames(page, 3);
  assert.deepEqual(await shown(), [true]);
  await feedFor(600);
  assert.ok(await draws() > before + 3, 'pictures again on the Perform pane (at most ten a second)');
  assert.deepEqual(page.errors, []);
  await page.close();
});
