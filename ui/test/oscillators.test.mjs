// The voice worklet's oscillators in Node, in a stand-in for the worklet scope: a plain wave
// (no unison, noise or ring; filter open at 18 kHz) held at a note, with vibrato as the engine
// feeds it, and the share of its power that lies away from its harmonics.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { offHarmonicShare } from './signal.mjs';

const kQuantum = 128;

// The processor class of the worklet module, loaded afresh for a sample rate (the module
// builds its tables for the rate it is loaded at).
async function voiceClass(sr) {
  let found;
  Object.assign(globalThis, {
    sampleRate: sr,
    currentFrame: 0,
    AudioWorkletProcessor: class { constructor() { this.port = { onmessage: null, postMessage() {} }; } },
    registerProcessor: (name, cls) => { if (name === 'nvl-oscillators') found = cls; },
  });
  await import(`../src/engine/oscworklet.js?rate=${sr}`);
  return found;
}

// n samples of the left channel after 0.2 s, with vibrato of `vibratoCents` at 6 Hz.
function render(Voice, sr, wave, hz, vibratoCents, n) {
  const voice = new Voice({
    processorOptions: {
      t0: 0,
      oscs: [{ wave, hz, cents: 0, phase: 0, level: 1, pan: 0, ring: false }],
      ring: null,
      filter: { mode: 0, base: 18000, k: [1, 1] }, // damping 1: Q 1, no resonance
      amp: { peak: 0.2, atk: 0.001, dec: 1, sus: 1 },
      filterEnv: { cents: 0, atk: 0.001, dec: 1, sus: 1 },
      drift: { hz: 0.1, cents: 0, pan: 0 },
      noise: { level: 0, seed: 0.5 },
    },
  });
  const skip = Math.ceil(0.2 * sr / kQuantum) * kQuantum;
  const out = new Float32Array(skip + n);
  const vibrato = new Float32Array(kQuantum);
  for (let done = 0; done < skip + n; done += kQuantum) {
    globalThis.currentFrame = done;
    vibrato.fill(vibratoCents * Math.sin(2 * Math.PI * 6 * done / sr));
    const left = new Float32Array(kQuantum);
    const right = new Float32Array(kQuantum);
    voice.process([[vibrato], [], []], [[left, right]]);
    out.set(left.subarray(0, Math.min(kQuantum, out.length - done)), done);
  }
  return out.subarray(skip);
}

test('every wave up to the top note stays free of aliasing at every rate', async () => {
  const names = ['saw', 'square', 'triangle', 'sine'];
  const cases = [[24, 0], [36, 0], [60, 0], [84, 0], [96, 0], [103, 0], [108, 0], [108, 40], [96, 40]];
  const failures = [];
  for (const sr of [44100, 48000, 96000]) {
    const Voice = await voiceClass(sr);
    for (let wave = 0; wave < 4; wave++) {
      for (const [note, vibratoCents] of cases) {
        const hz = 440 * 2 ** ((note - 69) / 12);
        const db = 10 * Math.log10(Math.max(1e-30, offHarmonicShare(render(Voice, sr, wave, hz, vibratoCents, 1 << 16), hz, sr, vibratoCents, vibratoCents ? 6 : 0)));
        if (process.env.NVL_PRINT) console.log(`  ${names[wave].padEnd(8)} note ${note} vibrato ${vibratoCents} ct ${sr} Hz: ${db.toFixed(1)} dB`);
        if (!(db < -70)) failures.push(`${names[wave]} note ${note} vibrato ${vibratoCents} ct at ${sr} Hz: ${db.toFixed(1)} dB`);
      }
    }
  }
  assert.deepEqual(failures, []);
});
