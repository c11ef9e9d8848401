// The page engine's pure parts in Node: grain sources, reverb impulse, clipper curve,
// MIDI reading, the grain player's buffer choice and envelope, the oscillator tables and the
// voice's filter.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Random } from '../src/engine/gen/random.js';
import { TIERED, bufferLength, kTieredSeed, makeTiered } from '../src/engine/gen/tiered.js';
import { SUNG, SUNG_ORDER, kSungPitches, renderSung, sungRenderings, formantAt } from '../src/engine/gen/choir.js';
import { reverbImpulse, preDelaySamples, shaperCurve, softClip } from '../src/engine/gen/impulse.js';
import { parseMidi, inputsLabel } from '../src/engine/midi.js';
import { chooseBuffer } from '../src/engine/grains.js';
import { FeedbackReverb } from '../src/engine/reverb.js';
import { envelopeAt } from '../src/engine/gen/grainmath.js';
import { WAVES, choose, kLevels, makeTables, partialsOf } from '../src/engine/gen/wavetables.js';
import { svfCascade, svfSettings } from '../src/engine/gen/biquad.js';

// FNV-1a over every sample's bits, then f0 and R as floats, as the native source tests do.
function checksum(bufs) {
  let h = 1469598103934665603n;
  const mix = bytes => {
    for (const b of bytes) h = BigInt.asUintN(64, (h ^ BigInt(b)) * 1099511628211n);
  };
  for (const b of bufs) {
    mix(new Uint8Array(b.data.buffer, b.data.byteOffset, b.data.byteLength));
    mix(new Uint8Array(Float32Array.of(b.f0, b.R).buffer));
  }
  return h;
}

// The native builder's stored checksums at 8000 Hz, by source index.
const NATIVE_8000 = [9912598901131919768n, 5464277622139130851n, 10545846907437203611n, 734915484621587144n,
  11895481127695218311n, 9125519147696376042n, 71732626069768116n];

test('the tiered sources are the native ones, sample for sample', () => {
  const sr = 8000;
  const rng = new Random(kTieredSeed);
  for (const [index, render] of TIERED) {
    const bufs = makeTiered(render(bufferLength(sr), sr, rng), sr);
    assert.deepEqual(bufs.map(b => b.R), [1.5, 3, 6, 12]);
    assert.equal(checksum(bufs), NATIVE_8000[index], `source ${index}`);
  }
});

// "Breathy choir" is left out: one of its eleven renderings differs from the native one
// in the last bits of a few samples (the browser's sine and the C library's differ by an
// ulp now and then); its other renderings and the random stream after it are identical.
test('the sung generators are the native ones when rendered in the native order', () => {
  const sr = 8000;
  for (const { index, mode, seed } of SUNG.filter(s => s.index !== 1)) {
    const rng = new Random(seed);
    const bufs = Array.from({ length: kSungPitches }, (_, k) => renderSung(mode, k, sr, rng));
    assert.equal(checksum(bufs), NATIVE_8000[index], `source ${index}`);
  }
});

test('the page renders sung sources middle pitches first, each at 0.9 peak', () => {
  const f0s = [];
  for (const buf of sungRenderings(2, 4000)) {
    f0s.push(Math.round(buf.f0));
    assert.equal(buf.data.length, 16000);
    assert.ok(Math.abs(Math.max(...buf.data.map(Math.abs)) - 0.9) < 1e-6);
  }
  assert.deepEqual(SUNG_ORDER, [4, 5, 3, 6, 2, 7, 8, 1, 9, 0, 10]);
  assert.deepEqual(f0s, [220, 311, 156, 440, 110, 622, 880, 78, 1245, 55, 1760]);
  assert.equal(formantAt(0, 0)[0], 350);
});

test('the reverb impulse: pre-delay of silence, then the tail, two different channels', () => {
  for (const [sr, pre] of [[44100, 793], [48000, 864]]) assert.equal(preDelaySamples(sr), pre);
  const [l, r] = reverbImpulse(1, 8000);
  assert.equal(l.length, 144 + 8000);
  assert.ok(l.subarray(0, 144).every(v => v === 0) && r.subarray(0, 144).every(v => v === 0));
  assert.notDeepEqual(l.subarray(200, 300), r.subarray(200, 300));
  assert.ok(l.every(Number.isFinite));
  const head = Math.max(...l.subarray(144, 1144).map(Math.abs));
  const tail = Math.max(...l.subarray(7144).map(Math.abs));
  assert.ok(tail < head / 100, 'about 60 dB down at the end');
});

// Energy of both sides' response to a click on the left, in 10 ms steps.
function reverbResponse(sr, seconds) {
  const reverb = new FeedbackReverb(sr, seconds);
  const block = 128;
  const click = new Float32Array(block);
  click[0] = 1;
  const [l, r] = [new Float32Array(block), new Float32Array(block)];
  const step = Math.round(0.01 * sr);
  const energy = new Float64Array(Math.ceil(1.2 * seconds * sr / step));
  for (let at = 0; at < energy.length * step; at += block) {
    l.fill(0);
    r.fill(0);
    reverb.process(at === 0 ? click : new Float32Array(block), new Float32Array(block), l, r, block);
    for (let i = 0; i < block && at + i < energy.length * step; i++) energy[Math.floor((at + i) / step)] += l[i] ** 2 + r[i] ** 2;
  }
  return { energy, step };
}

test('the worklet reverb has the impulse\'s energy, its pre-delay and its decay', () => {
  for (const sr of [44100, 48000]) {
    for (const seconds of [0.5, 2, 6, 16]) {
      const [impulse] = reverbImpulse(seconds, sr);
      const wanted = impulse.reduce((sum, v) => sum + v * v, 0);
      const { energy, step } = reverbResponse(sr, seconds);
      const dB = x => 10 * Math.log10(x);
      const total = energy.reduce((a, b) => a + b, 0);
      assert.ok(Math.abs(dB(total / wanted)) < 1, `${sr} Hz, ${seconds} s: ${dB(total / wanted).toFixed(2)} dB`);
      assert.equal(energy[Math.floor(preDelaySamples(sr) / step) - 1], 0, 'silent through the pre-delay');
      // It falls as fast as the impulse does (60 dB over the reverb time, and faster as
      // the tail darkens), measured from once the lines are full.
      const fall = levels => dB(levels[10] / levels[10 + Math.round(seconds / 0.02)]);
      const impulseLevels = Array.from(energy, (_, k) => impulse.subarray(k * step, (k + 1) * step).reduce((sum, v) => sum + v * v, 0));
      const [ours, theirs] = [fall(energy), fall(impulseLevels)];
      assert.ok(Math.abs(ours - theirs) < 3, `${sr} Hz, ${seconds} s: falls ${ours.toFixed(1)} dB over half the time, the impulse ${theirs.toFixed(1)} dB`);
    }
  }
});

test('the clipper curve passes up to 0.8, bends above it and never exceeds 1', () => {
  const curve = shaperCurve();
  assert.equal(curve.length, 4096);
  assert.equal(softClip(0.5), 0.5);
  assert.ok(Math.abs(softClip(1) - 0.952318) < 1e-5);
  assert.ok(Math.abs(curve[2048] - softClip(2 / 4095)) < 1e-7);
  assert.ok(Math.abs(curve[4095] - softClip(2)) < 1e-7 && curve.every(v => Math.abs(v) <= 1));
});

test('MIDI: notes, pedal, controllers 1 and 74 and pitch bend are read, everything else ignored', () => {
  const cases = [
    [[0x90, 60, 127], { type: 'noteOn', note: 60, velocity: 1 }],
    [[0x9f, 61, 0], { type: 'noteOff', note: 61 }],
    [[0x85, 62, 30], { type: 'noteOff', note: 62 }],
    [[0xb0, 64, 64], { type: 'pedal', down: true }],
    [[0xb0, 64, 63], { type: 'pedal', down: false }],
    [[0xb2, 1, 127], { type: 'param', id: 'lfoDepth', position: 1 }],
    [[0xb0, 74, 0], { type: 'param', id: 'cutoff', position: 0 }],
    [[0xe0, 0, 64], { type: 'bend', cents: 0 }],
    [[0xe3, 0, 0], { type: 'bend', cents: -200 }],
    [[0xe0, 127, 127], { type: 'bend', cents: 8191 / 8192 * 200 }],
    [[0xb0, 120, 0], null],
    [[0xb0, 123, 0], null],
    [[0xf8], null],
  ];
  for (const [bytes, expected] of cases) assert.deepEqual(parseMidi(bytes), expected, bytes.join(' '));
  assert.deepEqual([0, 1, 2].map(inputsLabel), ['MIDI: no input', 'MIDI: 1 input', 'MIDI: 2 inputs']);
});

test('grains pick the tier for their playback ratio, or the nearest sung pitch', () => {
  const tiered = { multi: false, bufs: [1.5, 3, 6, 12].map(R => ({ f0: 220, R })) };
  for (const [hz, R] of [[220, 1.5], [440, 3], [880, 6], [2640, 12], [2700, null]]) {
    assert.equal(chooseBuffer(tiered, hz)?.buf.R ?? null, R, `${hz} Hz`);
  }
  const sung = { multi: true, bufs: [220, 311.127, 440].map(f0 => ({ f0, R: 1.5 })) };
  const choice = chooseBuffer(sung, 466.16);
  assert.equal(choice.buf.f0, 440);
  assert.ok(Math.abs(choice.ratio - 1.0595) < 1e-3);
  assert.equal(chooseBuffer({ multi: true, bufs: [] }, 440), null);
});

test('the worklets\' envelopes rise, settle and fall from where they are, as the automation does', () => {
  const voice = { t0: 1, atk: 0.1, dec: 0.3, sus: 0.5, fall: null };
  const e = Math.exp(-1);
  for (const [t, value] of [[0.5, 0], [1.05, 0.5], [1.1, 1], [1.2, 0.5 + 0.5 * e]]) {
    assert.ok(Math.abs(envelopeAt(voice, t) - value) < 1e-9, `${t} s`);
  }
  const from = envelopeAt(voice, 1.05);
  voice.fall = { t: 1.05, from, tau: 0.015 };
  assert.ok(Math.abs(envelopeAt(voice, 1.065) - from * e) < 1e-9, 'a fall holds the value reached, then decays');
  assert.equal(envelopeAt(voice, 1), 0, 'before the fall, the envelope as it was');
});

// Strength of partial n in a one-cycle table (its last point repeats the first).
function partial(table, n) {
  const size = table.length - 1;
  let re = 0;
  let im = 0;
  for (let i = 0; i < size; i++) {
    re += table[i] * Math.cos(2 * Math.PI * n * i / size);
    im += table[i] * Math.sin(2 * Math.PI * n * i / size);
  }
  return 2 * Math.hypot(re, im) / size;
}

test('oscillator tables keep every partial below half the rate, and lose at most a third of an octave of them', () => {
  const sr = 48000;
  const tables = makeTables();
  const saw = tables[WAVES.indexOf('sawtooth')];
  for (const hz of [30, 110, 440, 1000, 3520, 9000]) {
    const { level, blend } = choose(hz / sr);
    // Both levels read at this pitch hold nothing above half the rate...
    for (const table of [saw[level], saw[Math.min(level + 1, kLevels - 1)]]) {
      const above = Math.floor(sr / 2 / hz) + 1;
      assert.ok(partial(table, above) < 1e-6, `${hz} Hz: partial ${above} is gone`);
    }
    // ...and together everything up to a third of an octave below it (or the fullest level's all).
    const kept = Math.min(partialsOf(0), Math.floor(sr / 2 / hz / 2 ** (1 / 3)));
    const strength = (1 - blend) * partial(saw[level], kept) + blend * partial(saw[Math.min(level + 1, kLevels - 1)], kept);
    assert.ok(strength > 0.25 / kept * 2 / Math.PI, `${hz} Hz: partial ${kept} is there`);
    assert.equal(partialsOf(level) * hz / sr <= 0.5, true);
  }
  const sine = tables[WAVES.indexOf('sine')][choose(440 / sr).level];
  assert.ok(Math.abs(partial(sine, 1) - 1) < 1e-6 && partial(sine, 2) < 1e-6);
  assert.ok(tables.every(levels => levels[kLevels - 1].every(v => v === 0)), 'the last level is silence');
});

// The voice's filter as the worklet runs it: 128-sample blocks, the settings of each block
// reached at its end, the mode's weights and the damping gliding by `step` per block.
function filterRun({ hz, k, mode, sr = 48000 }, seconds, state, tone) {
  const mix = state.mix ?? [0, 1, 2].map(m => (m === mode ? 1 : 0));
  const kNow = state.k ?? [...k];
  let c0 = state.c;
  const out = [];
  const x = new Float64Array(128);
  for (let block = 0; block < Math.round(seconds * sr / 128); block++) {
    for (let m = 0; m < 3; m++) mix[m] += ((m === mode ? 1 : 0) - mix[m]) * 0.49;
    for (let s = 0; s < 2; s++) kNow[s] += (k[s] - kNow[s]) * 0.49;
    const c1 = svfSettings(hz, kNow, mix, sr, {});
    for (let i = 0; i < 128; i++) x[i] = 0.5 * Math.sin(2 * Math.PI * tone * (state.n + i) / sr);
    state.n += 128;
    svfCascade(c0 ?? c1, c1, state.s1, state.s2, x, 0, 128);
    c0 = c1;
    out.push(...x);
  }
  Object.assign(state, { c: c0, mix, k: kNow });
  return out;
}

const peakOf = xs => xs.reduce((p, v) => Math.max(p, Math.abs(v)), 0);

test('the voice filter has the browser biquads\' response at rest', () => {
  const sr = 48000;
  const cases = [
    // mode, cutoff, damping of the two sections, tone, expected gain (bilinear two-pole sections)
    { mode: 0, hz: 1000, k: [1, 1], tone: 1000, gain: 1 },
    { mode: 0, hz: 1000, k: [1, 10 ** (-12 / 20)], tone: 1000, gain: 10 ** (12 / 20) },
    { mode: 1, hz: 2000, k: [1 / 3.6, 1 / 3.6], tone: 2000, gain: 1 },
    { mode: 2, hz: 500, k: [1, 1], tone: 500, gain: 1 },
  ];
  for (const c of cases) {
    const state = { n: 0, s1: [0, 0], s2: [0, 0] };
    const out = filterRun(c, 0.3, state, c.tone);
    assert.ok(Math.abs(peakOf(out.slice(-4800)) / 0.5 - c.gain) < 0.01 * c.gain, JSON.stringify(c));
    // An octave pair away in the stop band: the two sections together fall by about 24 dB.
    if (c.mode !== 1) {
      const stop = { n: 0, s1: [0, 0], s2: [0, 0] };
      const far = filterRun(c, 0.3, stop, c.mode === 0 ? c.hz * 4 : c.hz / 4);
      assert.ok(peakOf(far.slice(-4800)) / 0.5 < 10 ** (-22 / 20), JSON.stringify(c));
    }
  }
});

test('the voice filter takes a jump of cutoff or mode on a sounding note without a swell or a step', () => {
  const tone = 261.63;
  const cases = [
    [{ hz: 18000, k: [1, 1], mode: 0 }, { hz: 300, k: [1, 1], mode: 0 }],
    [{ hz: 18000, k: [1, 1], mode: 0 }, { hz: 100, k: [1, 1], mode: 0 }],
    [{ hz: 300, k: [1, 0.8], mode: 0 }, { hz: 300, k: [1 / 1.1, 1 / 1.1], mode: 1 }],
    [{ hz: 300, k: [1 / 1.1, 1 / 1.1], mode: 1 }, { hz: 300, k: [1, 0.8], mode: 0 }],
    [{ hz: 4800, k: [1, 0.8], mode: 0 }, { hz: 4800, k: [1 / 1.1, 1 / 1.1], mode: 1 }],
  ];
  for (const [from, to] of cases) {
    const state = { n: 0, s1: [0, 0], s2: [0, 0] };
    const before = filterRun(from, 0.3, state, tone).slice(-4800);
    const last = before[before.length - 1];
    const after = filterRun(to, 0.3, state, tone);
    const steady = Math.max(peakOf(before), peakOf(after.slice(-4800)));
    const stepOf = xs => xs.reduce((p, v, i) => (i ? Math.max(p, Math.abs(v - xs[i - 1])) : p), 0);
    const steadyStep = Math.max(stepOf(before), stepOf(after.slice(-4800)));
    const label = `${JSON.stringify(from)} -> ${JSON.stringify(to)}`;
    assert.ok(peakOf(after) <= steady * 10 ** (1 / 20), `${label}: peak ${20 * Math.log10(peakOf(after) / steady)} dB`);
    assert.ok(stepOf([last, ...after]) <= steadyStep * 1.25, `${label}: step ${stepOf([last, ...after]) / steadyStep}x`);
  }
});
