// Benchmark of the page's own engine in headless Chromium (not a test): CPU of the
// page's main thread, its Web Audio rendering thread, the source worker and the
// browser's other processes while 8 notes are held, for factory program 0 and for the
// native bench's worst-case patch, and while the demo plays program 0; time from the first key press to the first sound;
// memory of the grain sources; render underruns as Chromium reports them. Each scene's
// row ends with two totals: main and audio threads, and the whole browser.
//
//   node tools/bench-browser.mjs [--seconds S] [--worst-seconds S] [--json] [--page FILE]
// (--worst-seconds plays the worst-case patch longer than the other scenes, say a minute
// for its underrun count.)
// (--page measures another build of the page, say the main checkout's, for a before-and-after
// in the same machine conditions.)
import { chromium } from 'playwright-core';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';
import { pageOut } from './build.mjs';
import { CHORD, worstPatch } from './scenes.mjs';

const argv = process.argv.slice(2);
const json = argv.includes('--json');
const seconds = Number(argv[argv.indexOf('--seconds') + 1]) || 10;
const worstSeconds = Number(argv[argv.indexOf('--worst-seconds') + 1]) || seconds;
const pageFile = argv.includes('--page') ? resolve(argv[argv.indexOf('--page') + 1]) : pageOut;
const kTicksPerSecond = 100; // USER_HZ of /proc/<pid>/stat

function readStat(path) {
  const st = readFileSync(path, 'utf8');
  const close = st.lastIndexOf(')');
  const fields = st.slice(close + 2).split(' ');
  return { comm: st.slice(st.indexOf('(') + 1, close), ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) };
}

// Every process of our Chromium: the one holding our profile and its descendants.
function ourProcesses(profile) {
  const all = [];
  for (const pid of readdirSync('/proc').filter(d => /^\d+$/.test(d))) {
    try {
      // Chromium rewrites its children's command lines into one string: split on spaces too.
      all.push({ pid, cmd: readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]/), ...readStat(`/proc/${pid}/stat`) });
    } catch { /* gone */ }
  }
  const mine = new Set(all.filter(p => p.cmd.some(a => a === `--user-data-dir=${profile}`) && !p.cmd.some(a => a.startsWith('--type='))).map(p => p.pid));
  for (let grew = true; grew;) {
    grew = false;
    for (const p of all) {
      if (!mine.has(p.pid) && mine.has(String(p.ppid))) {
        mine.add(p.pid);
        grew = true;
      }
    }
  }
  return all.filter(p => mine.has(p.pid));
}

// CPU ticks per labelled thread: the page's renderer threads by name, other processes whole.
function sample(profile) {
  const out = {};
  const add = (label, ticks) => { out[label] = (out[label] ?? 0) + ticks; };
  for (const p of ourProcesses(profile)) {
    const type = p.cmd.find(a => a.startsWith('--type='))?.slice(7) ?? 'browser';
    const sub = p.cmd.find(a => a.startsWith('--utility-sub-type='))?.slice(19) ?? '';
    let threads = [];
    try {
      threads = readdirSync(`/proc/${p.pid}/task`).map(t => readStat(`/proc/${p.pid}/task/${t}/stat`));
    } catch { /* gone */ }
    if (type === 'renderer') {
      for (const t of threads) {
        // With an audio worklet, Chromium renders the whole graph on its worklet thread instead.
        const audio = t.comm.startsWith('AudioOutputDevi') || t.comm.startsWith('Realtime AudioW');
        const label = t.comm === 'chromium' ? 'page main thread' : audio ? 'Web Audio thread'
          : t.comm.startsWith('DedicatedWorker') ? 'source worker' : 'page, other threads';
        add(label, t.ticks);
      }
    } else {
      add(sub.includes('Audio') ? 'audio service' : type === 'gpu-process' ? 'GPU / compositor' : 'browser, other', threads.reduce((s, t) => s + t.ticks, 0));
    }
  }
  return out;
}

const AIM = ['page main thread', 'Web Audio thread', 'audio service'];

async function measure(profile, page, ms) {
  const a = sample(profile);
  const u0 = await page.evaluate(() => nvlEngine.ctx?.playbackStats?.underrunEvents ?? null);
  await page.waitForTimeout(ms);
  const b = sample(profile);
  const u1 = await page.evaluate(() => nvlEngine.ctx?.playbackStats?.underrunEvents ?? null);
  const cpu = {};
  for (const k of Object.keys(b)) cpu[k] = 100 * (b[k] - (a[k] ?? 0)) / kTicksPerSecond / (ms / 1000);
  // Two totals: what the performance aim counts (the page's main thread and the audio
  // threads, the page's and the browser's audio service), and everything our Chromium ran.
  const totals = {
    'main + audio': AIM.reduce((sum, k) => sum + (cpu[k] ?? 0), 0),
    'whole browser': Object.values(cpu).reduce((sum, v) => sum + v, 0),
  };
  return { cpu, totals, underruns: u0 === null ? null : u1 - u0 };
}

const profile = mkdtempSync(join(tmpdir(), 'nvl-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
    '--enable-blink-features=AudioContextPlayoutStats'],
});
context.setDefaultTimeout(60000);
const results = { seconds, worstSeconds, scenes: {} };
try {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(pathToFileURL(pageFile).href);
  await page.waitForTimeout(1000);
  results.scenes['idle page, before audio'] = await measure(profile, page, seconds * 1000);

  // First sound: the note's start on the output clock, mapped to the page's clock.
  const firstSound = async () => {
    await page.evaluate(() => {
      window.__pressed = null;
      addEventListener('keydown', e => { window.__pressed ??= e.timeStamp; }, { capture: true, once: true });
    });
    await page.keyboard.down('KeyA');
    const ms = await page.evaluate(async () => {
      const { ctx } = nvlEngine;
      const voice = nvlEngine.noteVoice.get(48);
      // A timestamp from after the note has reached the output: one taken earlier may still
      // describe the stream from before a suspension, and a stream just resumed reports the
      // page-clock time of its last output before the suspension for a while.
      const current = ts => ts.contextTime > voice.startTime && ts.performanceTime > window.__pressed;
      for (let i = 0; i < 200 && !current(ctx.getOutputTimestamp()); i++) await new Promise(r => setTimeout(r, 10));
      const ts = ctx.getOutputTimestamp();
      return ts.performanceTime + (voice.startTime - ts.contextTime) * 1000 - window.__pressed;
    });
    await page.keyboard.up('KeyA');
    return ms;
  };
  results.firstSoundMs = { cold: await firstSound() };
  await page.waitForTimeout(1500);
  results.firstSoundMs.warm = await firstSound();
  await page.evaluate(() => nvlEngine.panic());

  const hold = async () => {
    await page.evaluate(notes => { for (const n of notes) nvlEngine.noteOn(n, 0.8); }, CHORD);
    await page.waitForTimeout(2000);
  };
  await hold();
  results.scenes['program 0, 8 held notes'] = await measure(profile, page, seconds * 1000);
  results.scenes['program 0, 8 held notes'].stats = await page.locator('#stats').innerText();
  await page.evaluate(() => nvlEngine.panic());
  // The demo, as a musician first meets the page: the loaded patch's phrase, chord after chord.
  await page.click('#demo');
  await page.waitForTimeout(3000);
  results.scenes['program 0, demo playing'] = await measure(profile, page, seconds * 1000);
  await page.click('#demo');
  await page.evaluate(() => nvlEngine.panic());
  // Silence: once the tails have died away the context is suspended and the scope sleeps.
  const silentFrom = Date.now();
  await page.waitForFunction(() => nvlEngine.ctx.state === 'suspended', null, { timeout: 180000, polling: 500 });
  results.suspendedAfterSeconds = (Date.now() - silentFrom) / 1000;
  await page.waitForTimeout(2000);
  results.scenes['silent after playing'] = await measure(profile, page, seconds * 1000);

  await page.evaluate(values => {
    for (const [id, v] of Object.entries(values)) nvlEngine.setParam(id, v);
  }, worstPatch());
  await page.waitForFunction(() => (nvlEngine.stats().sources[0] ?? []).length === 11, null, { timeout: 120000 });
  await hold();
  results.scenes['worst-case patch, 8 held notes'] = await measure(profile, page, worstSeconds * 1000);
  results.scenes['worst-case patch, 8 held notes'].stats = await page.locator('#stats').innerText();
  await page.evaluate(() => nvlEngine.panic());
  results.sources = await page.evaluate(() => ({ bytes: nvlEngine.sources.bytes(), buffers: Object.values(nvlEngine.stats().sources).flat().length }));
  results.underrunsTotal = await page.evaluate(() => nvlEngine.ctx.playbackStats?.underrunEvents ?? null);
  results.sampleRate = await page.evaluate(() => nvlEngine.ctx.sampleRate);
  results.pageErrors = errors;
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}

if (json) {
  console.log(JSON.stringify(results));
} else {
  const labels = ['page main thread', 'Web Audio thread', 'source worker', 'page, other threads', 'GPU / compositor', 'audio service', 'browser, other'];
  const worst = worstSeconds === seconds ? '' : ` (the worst case ${worstSeconds} s)`;
  console.log(`Page engine in headless Chromium, ${results.sampleRate} Hz, ${seconds} s per scene${worst} (CPU in % of one core)`);
  const totals = ['main + audio', 'whole browser'];
  console.log(['scene'.padEnd(34), ...labels.map(l => l.padStart(10).slice(0, 18)), ...totals, 'underruns'].join(' | '));
  for (const [name, r] of Object.entries(results.scenes)) {
    const cells = [...labels.map(l => [l, r.cpu[l] ?? 0]), ...totals.map(l => [l, r.totals[l]])];
    console.log([name.padEnd(34), ...cells.map(([l, v]) => v.toFixed(1).padStart(Math.min(18, Math.max(10, l.length)))), String(r.underruns ?? 'n/a')].join(' | '));
  }
  for (const [name, r] of Object.entries(results.scenes)) if (r.stats) console.log(`${name}: ${r.stats}`);
  console.log(`first sound after the key press: ${results.firstSoundMs.cold.toFixed(1)} ms (first note, audio starting), ${results.firstSoundMs.warm.toFixed(1)} ms (later notes)`);
  console.log(`context suspended ${results.suspendedAfterSeconds.toFixed(0)} s after the last note of program 0`);
  console.log(`grain sources: ${results.sources.buffers} buffers, ${(results.sources.bytes / 1e6).toFixed(1)} MB`);
  if (results.pageErrors.length) console.log(`page errors: ${results.pageErrors.join('; ')}`);
}
