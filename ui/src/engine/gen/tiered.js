// The four tiered grain sources: single 4-second renderings at 220 Hz, stored as
// four low-passed copies so the grain player can read them up to 12 times faster.
// Plain arithmetic only, so the same code runs in the page, a worker and Node.
export const kTierRatios = [1.5, 3, 6, 12];
export const kTieredF0 = 220;
export const bufferLength = sr => Math.floor(4 * sr);
export const kTieredSeed = 12345;

const TWO_PI = 2 * Math.PI;
const f32 = Math.fround;
const GLASS = [[1, 1], [2, 0.45], [2.76, 0.32], [4, 0.25], [5.4, 0.2], [6.8, 0.13], [8.93, 0.1], [11.2, 0.06]];
const STRINGS_CENTS = [-17, -11, -5, 0, 6, 12, 18];

// Transposed direct form II with coefficients and state in single precision.
function runBiquad(c, x, y) {
  let z1 = 0;
  let z2 = 0;
  for (let i = 0; i < x.length; i++) {
    const v = x[i];
    const out = f32(f32(c.b0 * v) + z1);
    z1 = f32(f32(f32(c.b1 * v) - f32(c.a1 * out)) + z2);
    z2 = f32(f32(c.b2 * v) - f32(c.a2 * out));
    y[i] = out;
  }
  return y;
}

export function lpSteep(x, cutoffHz, sr) {
  const f = Math.max(10, Math.min(cutoffHz, 0.49 * sr));
  const w = TWO_PI * f / sr;
  const cosW = Math.cos(w);
  const alpha = Math.sin(w) / 1.4142;
  const a0 = 1 + alpha;
  const c = {
    b0: f32((1 - cosW) / 2 / a0), b1: f32((1 - cosW) / a0), b2: f32((1 - cosW) / 2 / a0),
    a1: f32(-2 * cosW / a0), a2: f32((1 - alpha) / a0),
  };
  const y = new Float32Array(x);
  for (let pass = 0; pass < 4; pass++) runBiquad(c, y, y);
  return y;
}

// The breath's body is low-passed noise, which reaches down to DC; a grain reading a short
// stretch of it turns what lies there into an offset. Below the lowest partial nothing of it
// is heard: two Butterworth high-pass passes at 40 Hz, then the mean that is left is taken away.
function cutLowEnd(x, sr) {
  const w = TWO_PI * 40 / sr;
  const cosW = Math.cos(w);
  const alpha = Math.sin(w) / 1.4142;
  const a0 = 1 + alpha;
  const c = {
    b0: f32((1 + cosW) / 2 / a0), b1: f32(-(1 + cosW) / a0), b2: f32((1 + cosW) / 2 / a0),
    a1: f32(-2 * cosW / a0), a2: f32((1 - alpha) / a0),
  };
  for (let pass = 0; pass < 2; pass++) runBiquad(c, x, x);
  let sum = 0;
  for (let i = 0; i < x.length; i++) sum += x[i];
  const mean = x.length ? sum / x.length : 0;
  for (let i = 0; i < x.length; i++) x[i] = x[i] - mean;
}

function peakOf(x) {
  let peak = 0;
  for (let i = 0; i < x.length; i++) peak = Math.max(peak, Math.abs(x[i]));
  return peak;
}

// Normalises the rendering and returns its four tiers, lowest ratio first.
export function makeTiered(x, sr) {
  const peak = peakOf(x);
  if (peak > 0) {
    const gain = 0.9 / peak;
    for (let i = 0; i < x.length; i++) x[i] *= gain;
  }
  return kTierRatios.map(R => ({ data: lpSteep(x, 0.45 * sr / R, sr), f0: kTieredF0, R }));
}

export function renderGlass(n, sr, rng) {
  const o = new Float32Array(n);
  GLASS.forEach(([r, a], k) => {
    const m = TWO_PI * (0.11 + 0.09 * k) / sr;
    const ph0 = 6.28 * rng.next();
    const ph1 = 6.28 * rng.next();
    const w0 = TWO_PI * (220 * r) / sr;
    const w1 = TWO_PI * (220 * r + (0.6 + 0.13 * k)) / sr;
    for (let i = 0; i < n; i++) {
      const modulation = 0.55 + 0.45 * Math.sin(m * i + k);
      o[i] += a * 0.5 * Math.sin(w0 * i + ph0) * modulation;
      o[i] += a * 0.5 * Math.sin(w1 * i + ph1) * modulation;
    }
  });
  return o;
}

export function renderBreath(n, sr, rng) {
  const noise = new Float32Array(n);
  for (let i = 0; i < n; i++) noise[i] = f32(2 * rng.next() - 1);
  const o = new Float32Array(n);
  const band = new Float32Array(n);
  for (let h = 1; h <= 9; h++) {
    const f = Math.min(220 * h, 0.49 * sr);
    const w = TWO_PI * f / sr;
    const alpha = Math.sin(w) / 70;
    const a0 = 1 + alpha;
    const c = { b0: f32(alpha / a0), b1: 0, b2: f32(-alpha / a0), a1: f32(-2 * Math.cos(w) / a0), a2: f32((1 - alpha) / a0) };
    runBiquad(c, noise, band);
    const gain = 1 / Math.sqrt(h);
    for (let i = 0; i < n; i++) o[i] += band[i] * gain;
  }
  let body = 0;
  for (let i = 0; i < n; i++) {
    body += 0.05 * (noise[i] - body);
    o[i] = (o[i] + 0.25 * body) * (0.7 + 0.3 * Math.sin(TWO_PI * 0.3 * i / sr));
  }
  cutLowEnd(o, sr);
  return o;
}

export function renderStrings(n, sr) {
  const o = new Float32Array(n);
  STRINGS_CENTS.forEach((cents, j) => {
    const vibRate = 5.3 + 0.17 * j;
    const vibPhase = 9 * 0.13 * j;
    let ph = 0.13 * j;
    for (let i = 0; i < n; i++) {
      const dt = 220 * 2 ** ((cents + 7 * Math.sin(TWO_PI * vibRate * i / sr + vibPhase)) / 1200) / sr;
      ph = ph + dt - Math.floor(ph + dt);
      let s = 2 * ph - 1;
      // Two-sample polynomial step correction around the wrap.
      if (ph < dt) {
        const t = ph / dt;
        s -= 2 * t - t * t - 1;
      } else if (ph > 1 - dt) {
        const t = (ph - 1) / dt;
        s -= t * t + 2 * t + 1;
      }
      o[i] += 0.15 * s;
    }
  });
  const g = Math.exp(-TWO_PI * 4200 / sr);
  for (let pass = 0; pass < 2; pass++) {
    let y = 0;
    for (let i = 0; i < n; i++) {
      y = g * y + (1 - g) * o[i];
      o[i] = y;
    }
  }
  return o;
}

export function renderSpectre(n, sr, rng) {
  const o = new Float32Array(n);
  for (let k = 1; k <= 18; k++) {
    const w = TWO_PI * 220 * k / sr;
    const m = TWO_PI * (0.07 + 0.035 * k) / sr;
    const ph = 6.28 * rng.next();
    const norm = Math.sqrt(k);
    let level = 0;
    for (let i = 0; i < n; i++) {
      if (i % 64 === 0) {
        const e = 0.5 + 0.5 * Math.sin(m * i + 1.7 * ph);
        level = e * e / norm;
      }
      o[i] += level * Math.sin(w * i + ph);
    }
  }
  return o;
}

// Source index (the grain source choice) and renderer, in the order they are built;
// the shared random stream runs through them in this order.
export const TIERED = [
  [3, (n, sr, rng) => renderGlass(n, sr, rng)],
  [4, (n, sr, rng) => renderBreath(n, sr, rng)],
  [5, (n, sr) => renderStrings(n, sr)],
  [6, (n, sr, rng) => renderSpectre(n, sr, rng)],
];
