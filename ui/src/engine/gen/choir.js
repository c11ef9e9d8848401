// The three sung grain sources by formant synthesis: glottal pulses with vibrato,
// drift, jitter, shimmer and breath, through five resonators per section whose
// formants move from "u" to "i" along each 4-second rendering.
import { Random } from './random.js';
import { bufferLength } from './tiered.js';

const TWO_PI = 2 * Math.PI;
export const kSungPitches = 11;
// Middle pitches first, so a source is usable over most of the keyboard early.
export const SUNG_ORDER = [4, 5, 3, 6, 2, 7, 8, 1, 9, 0, 10];
export const sungPitch = k => Math.fround(55 * 2 ** (k / 2));

// Source index (the grain source choice), mode and seed of each sung source.
export const SUNG = [
  { index: 0, mode: 0, seed: 111 },
  { index: 1, mode: 1, seed: 222 },
  { index: 2, mode: 2, seed: 333 },
];

// Voice types bass, tenor, alto, soprano; vowels u, o, a, e, i; [F1..F5, B1..B5].
const FT = [
  [[350, 600, 2400, 2675, 2950, 40, 80, 100, 120, 120], [400, 750, 2400, 2600, 2900, 40, 80, 100, 120, 120],
    [600, 1040, 2250, 2450, 2750, 60, 70, 110, 120, 130], [400, 1620, 2400, 2800, 3100, 40, 80, 100, 120, 120],
    [250, 1750, 2600, 3050, 3340, 60, 90, 100, 120, 120]],
  [[350, 600, 2700, 2900, 3300, 40, 60, 100, 120, 120], [400, 800, 2600, 2800, 3000, 40, 80, 100, 120, 120],
    [650, 1080, 2650, 2900, 3250, 80, 90, 120, 130, 140], [400, 1700, 2600, 3200, 3580, 70, 80, 100, 120, 120],
    [290, 1870, 2800, 3250, 3540, 40, 90, 100, 120, 120]],
  [[325, 700, 2530, 3500, 4950, 50, 60, 170, 180, 200], [450, 800, 2830, 3500, 4950, 70, 80, 100, 130, 135],
    [800, 1150, 2800, 3500, 4950, 80, 90, 120, 130, 140], [400, 1600, 2700, 3300, 4950, 60, 80, 120, 150, 200],
    [350, 1700, 2700, 3700, 4950, 50, 100, 120, 150, 200]],
  [[325, 700, 2700, 3800, 4950, 50, 60, 170, 180, 200], [450, 800, 2830, 3800, 4950, 70, 80, 100, 130, 135],
    [800, 1150, 2900, 3900, 4950, 80, 90, 120, 130, 140], [350, 2000, 2800, 3600, 4950, 60, 100, 120, 150, 200],
    [270, 2140, 2950, 3900, 4950, 60, 90, 100, 120, 120]],
];

const MODES = [
  { sections: 4, singers: 3, open: 0.42, close: 0.19, breathDrawn: true, breath: 0, closingArg: Math.PI / 2, ensemble: true, vibrato: 0, drift: 18, wobble: 0.025 },
  { sections: 4, singers: 3, open: 0.5, close: 0.3, breathDrawn: false, breath: 0.9, closingArg: Math.PI, ensemble: true, vibrato: 0, drift: 18, wobble: 0.025 },
  { sections: 1, singers: 1, open: 0.42, close: 0.15, breathDrawn: false, breath: 0.06, closingArg: Math.PI / 2, ensemble: false, vibrato: 32, drift: 6, wobble: 0.015 },
];

// Five formant frequencies then five bandwidths, bilinear in voice type and vowel.
export function formantAt(type, vowel) {
  type = Math.min(3, Math.max(0, type));
  vowel = Math.min(1, Math.max(0, vowel));
  const ta = Math.min(2, Math.floor(type));
  const tf = type - ta;
  const x = 4 * vowel;
  const va = Math.min(3, Math.floor(x));
  const vf = x - va;
  const corners = [[ta, va, (1 - tf) * (1 - vf)], [ta, va + 1, (1 - tf) * vf], [ta + 1, va, tf * (1 - vf)], [ta + 1, va + 1, tf * vf]];
  const out = new Float64Array(10);
  for (let m = 0; m < 10; m++) for (const [t, v, w] of corners) out[m] += w * FT[t][v][m];
  return out;
}

function addSinger(src, md, f0, sr, rng) {
  const det = md.ensemble ? (rng.next() - 0.5) * 28 : 0;
  const vibRate = 4.5 + 1.4 * rng.next();
  const vibDepth = md.ensemble ? 14 + 24 * rng.next() : md.vibrato;
  const vibPhase = 6.28 * rng.next();
  const amp = 0.75 + 0.5 * rng.next();
  const breath = md.breathDrawn ? 0.12 + 0.08 * rng.next() : md.breath;
  const hold = Math.floor(sr * (0.18 + 0.3 * rng.next()));
  const q = md.open + (rng.next() - 0.5) * 0.06;
  const c = md.close + (rng.next() - 0.5) * 0.04;
  let ph = rng.next();

  let jit = 1;
  let shm = 1;
  let dt = f0 / sr;
  let drift = 0;
  let driftTarget = 0;
  const n = src.length;
  for (let i = 0; i < n; i++) {
    if (i % 16 === 0) {
      if (i % hold < 16) driftTarget = (rng.next() - 0.5) * md.drift;
      drift += (driftTarget - drift) * 0.01;
      const t = i / sr;
      const vibrato = vibDepth * Math.sin(TWO_PI * vibRate * t + vibPhase) * (0.65 + 0.35 * Math.sin(TWO_PI * 0.19 * t + vibPhase));
      dt = f0 * 2 ** ((det + drift + vibrato) / 1200) / sr;
    }
    ph += dt * jit;
    if (ph >= 1) {
      ph -= 1;
      jit = 1 + (rng.next() - 0.5) * 0.014;
      shm = 1 + (rng.next() - 0.5) * 0.16;
    }
    let g = 0;
    let open = 0;
    if (ph < q) {
      g = (Math.PI / 2) / q * Math.sin(Math.PI * ph / q);
      open = 1;
    } else if (ph < q + c) {
      const u = (ph - q) / c;
      g = -(Math.PI / 2) / c * Math.sin(md.closingArg * u);
      open = 1 - u;
    }
    src[i] += amp * shm * (0.25 * g + breath * (2 * rng.next() - 1) * (0.15 + 0.85 * open));
  }
}

function addTract(out, src, type, tractLength, wobbleRate, wobblePhase, wobbleDepth, sr) {
  const n = src.length;
  const kFormantPeriod = 128;
  const a = new Float64Array(5);
  const k = new Float64Array(5);
  const c = new Float64Array(5);
  const y1 = new Float64Array(5);
  const y2 = new Float64Array(5);
  for (let start = 0; start < n; start += kFormantPeriod) {
    const fm = formantAt(type, start / n);
    const wobble = 1 + wobbleDepth * Math.sin(TWO_PI * wobbleRate * start / sr + wobblePhase);
    for (let m = 0; m < 5; m++) {
      const f = Math.min(fm[m] * tractLength * (m < 2 ? wobble : 1), 0.45 * sr);
      const b = Math.max(60, 1.4 * fm[5 + m]);
      c[m] = -Math.exp(-TWO_PI * b / sr);
      k[m] = 2 * Math.exp(-Math.PI * b / sr) * Math.cos(TWO_PI * f / sr);
      a[m] = 1 - k[m] - c[m];
    }
    const end = Math.min(n, start + kFormantPeriod);
    for (let i = start; i < end; i++) {
      let x = src[i];
      for (let m = 0; m < 5; m++) {
        const y = a[m] * x + k[m] * y1[m] + c[m] * y2[m];
        y2[m] = y1[m];
        y1[m] = y;
        x = y;
      }
      out[i] += x;
    }
  }
}

function airLiftAndLowCut(out, sr) {
  const al = Math.exp(-TWO_PI * 4000 / sr);
  let l = 0;
  for (let i = 0; i < out.length; i++) {
    l = (1 - al) * out[i] + al * l;
    out[i] += 2.2 * (out[i] - l);
  }
  const a = Math.exp(-TWO_PI * 70 / sr);
  let x1 = 0;
  let yPrev = 0;
  for (let i = 0; i < out.length; i++) {
    const y = a * (yPrev + out[i] - x1);
    x1 = out[i];
    yPrev = y;
    out[i] = y;
  }
}

function normalise(out) {
  let peak = 0;
  for (let i = 0; i < out.length; i++) peak = Math.max(peak, Math.abs(out[i]));
  if (peak > 0) {
    const gain = 0.9 / peak;
    for (let i = 0; i < out.length; i++) out[i] *= gain;
  }
}

// One rendering of a sung source; rng runs on from one rendering to the next.
export function renderSung(mode, k, sr, rng) {
  const md = MODES[Math.min(2, Math.max(0, mode))];
  const n = bufferLength(sr);
  const f0 = sungPitch(k);
  const ti = Math.min(3, Math.max(0, Math.log2(f0 / 98)));
  const out = new Float32Array(n);
  const src = new Float32Array(n);
  for (let s = 0; s < md.sections; s++) {
    src.fill(0);
    const tractLength = md.ensemble ? 1 + (rng.next() - 0.5) * 0.12 : 1;
    const wobbleRate = 0.15 + 0.3 * rng.next();
    const wobblePhase = 6.28 * rng.next();
    const type = md.ensemble ? Math.min(3, Math.max(0, ti + (s - 1.5) * 0.25)) : ti;
    for (let p = 0; p < md.singers; p++) addSinger(src, md, f0, sr, rng);
    addTract(out, src, type, tractLength, wobbleRate, wobblePhase, md.wobble, sr);
  }
  airLiftAndLowCut(out, sr);
  normalise(out);
  return { data: out, f0, R: 1.5 };
}

// Every rendering of one sung source in the page's order, one at a time.
export function* sungRenderings(index, sr) {
  const { mode, seed } = SUNG.find(s => s.index === index);
  const rng = new Random(seed);
  for (const k of SUNG_ORDER) yield renderSung(mode, k, sr, rng);
}
