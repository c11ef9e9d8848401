// The audio thread's code in Chromium's own JavaScript engine: the worklet processors run
// on a page's main thread, in a stand-in for the worklet scope and with the options the page
// gave them, while the heap is sampled. A number boxed per sample in a render loop (array
// destructuring or for-of around one did it) costs kilobytes per call and, on the audio
// thread, a collection pause every few tens of milliseconds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import * as esbuild from 'esbuild';
import { openBrowser, openPage } from './browser.mjs';
import { CHORD, worstPatch } from '../tools/scenes.mjs';

const kWarmQuanta = 3000;
const kQuanta = 1500;
// Per process call: a few numbers kept per quantum are fine; one per sample is not.
const kMaxBytesPerCall = 200;

let browser;
before(async () => {
  browser = await openBrowser({ args: ['--autoplay-policy=no-user-gesture-required'] });
  browser.context.setDefaultTimeout(30000);
});
after(async () => { await browser?.close(); });

// Before the page's scripts: every worklet node's processor options, by processor name.
const CAPTURE = () => {
  const Node = window.AudioWorkletNode;
  window.__options = {};
  window.AudioWorkletNode = class extends Node {
    constructor(ctx, name, options) {
      super(ctx, name, options);
      (window.__options[name] ??= []).push(options?.processorOptions ?? {});
    }
  };
};

// The worklet scope's globals, with the clock advanced by the driver.
const SCOPE = () => {
  window.sampleRate = 44100;
  window.currentFrame = 0;
  window.__procs = {};
  window.AudioWorkletProcessor = class { constructor() { this.port = { onmessage: null, postMessage() {} }; } };
  window.registerProcessor = (name, cls) => { window.__procs[name] = cls; };
};

async function workletModule() {
  const entry = fileURLToPath(new URL('../src/engine/worklets.js', import.meta.url));
  const result = await esbuild.build({ entryPoints: [entry], bundle: true, format: 'iife', write: false });
  return result.outputFiles[0].text;
}

// Bytes allocated per process call by `run(n)` (n quanta of every processor), sampled.
async function bytesPerCall(page, calls) {
  await page.evaluate(n => window.__run(n), kWarmQuanta);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  await cdp.send('HeapProfiler.startSampling', { samplingInterval: 256, includeObjectsCollectedByMinorGC: true, includeObjectsCollectedByMajorGC: true });
  await page.evaluate(n => window.__run(n), kQuanta);
  const { profile } = await cdp.send('HeapProfiler.stopSampling');
  await cdp.detach();
  let total = 0;
  const walk = node => {
    total += node.selfSize;
    node.children.forEach(walk);
  };
  walk(profile.head);
  return total / (kQuanta * calls);
}

test('the worklet processors allocate next to nothing per render quantum', async t => {
  const page = await openPage(browser, { init: [CAPTURE] });
  await page.waitForFunction(() => window.nvlEngine?.player?.node);
  // Program 0's voices, then the worst case's (four unison pairs, ring, noise).
  await page.evaluate(notes => { for (const n of notes) nvlEngine.noteOn(n, 0.8); }, CHORD);
  await page.evaluate(values => {
    nvlEngine.panic();
    for (const [id, v] of Object.entries(values)) nvlEngine.setParam(id, v);
  }, worstPatch());
  await page.evaluate(notes => { for (const n of notes) nvlEngine.noteOn(n, 0.8); }, CHORD);
  const options = await page.evaluate(() => window.__options);
  assert.equal(options['nvl-oscillators']?.length, 16);
  assert.ok(options['nvl-oscillators'].slice(8).every(o => o.ring && o.oscs.length === 8 && o.noise.level > 0));

  await page.evaluate(SCOPE);
  await page.evaluate(await workletModule());
  const figures = {};
  for (const [name, set] of [['program 0 voices', options['nvl-oscillators'].slice(0, 8)], ['worst-case voices', options['nvl-oscillators'].slice(8)]]) {
    await page.evaluate(list => {
      const voices = list.map(o => new window.__procs['nvl-oscillators']({ processorOptions: o }));
      const inputs = [[new Float32Array(128).fill(3)], [new Float32Array(128).fill(-20)], [new Float32Array(128).fill(100)]];
      const out = [[new Float32Array(128), new Float32Array(128)]];
      window.__run = n => {
        for (let q = 0; q < n; q++) {
          for (let v = 0; v < voices.length; v++) voices[v].process(inputs, out);
          window.currentFrame += 128;
        }
      };
    }, set);
    figures[name] = await bytesPerCall(page, set.length);
  }
  await page.evaluate(() => {
    const reverb = new window.__procs['nvl-reverb']({ processorOptions: { seconds: 8 } });
    const grains = new window.__procs['nvl-grains']();
    const data = Float32Array.from({ length: 4 * 44100 }, (_, i) => Math.sin(0.05 * i));
    grains.receive({ type: 'buffer', id: 1, data });
    grains.receive({ type: 'voice', id: 1, t0: 0, atk: 0.5, dec: 1, sus: 0.8 });
    // Long grains, so that the same ones play through the warm-up and the measurement.
    const start = window.currentFrame / 44100;
    grains.receive({ type: 'grains', list: Array.from({ length: 200 }, (_, i) => ({ voice: 1, buf: 1, start: start + i * 1e-3, offset: 0.001 * i, rate: 0.1, dur: 200, amp: 0.01, pan: 0.5 })) });
    const input = [[new Float32Array(128).fill(0.1), new Float32Array(128).fill(-0.1)]];
    const out = [[new Float32Array(128), new Float32Array(128)]];
    window.__run = n => {
      for (let q = 0; q < n; q++) {
        reverb.process(input, out);
        grains.process([], out);
        window.currentFrame += 128;
      }
    };
  });
  figures['reverb and grain player'] = await bytesPerCall(page, 2);
  t.diagnostic(`bytes per call: ${JSON.stringify(Object.fromEntries(Object.entries(figures).map(([k, v]) => [k, Math.round(v)])))}`);
  for (const [name, bytes] of Object.entries(figures)) assert.ok(bytes < kMaxBytesPerCall, `${name}: ${bytes.toFixed(0)} bytes per call`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
