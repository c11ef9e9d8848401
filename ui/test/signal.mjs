// Small signal measures for the recorded output of the page's engine.
export function rms(x) {
  let sum = 0;
  for (const v of x) sum += v * v;
  return Math.sqrt(sum / Math.max(1, x.length));
}

// Magnitude of the Hann-windowed signal at hz.
export function magnitudeAt(x, sr, hz) {
  const w = 2 * Math.PI * hz / sr;
  let re = 0;
  let im = 0;
  const n = x.length;
  for (let i = 0; i < n; i++) {
    const v = x[i] * (0.5 - 0.5 * Math.cos(2 * Math.PI * i / (n - 1)));
    re += v * Math.cos(w * i);
    im -= v * Math.sin(w * i);
  }
  return Math.hypot(re, im);
}

// The frequency of the strongest component between lo and hi Hz: a 1 Hz scan, then
// a finer one around its peak.
export function strongestHz(x, sr, lo, hi) {
  let best = lo;
  let bestMag = -1;
  const scan = (from, to, step) => {
    for (let f = from; f <= to; f += step) {
      const m = magnitudeAt(x, sr, f);
      if (m > bestMag) {
        bestMag = m;
        best = f;
      }
    }
  };
  scan(lo, hi, 1);
  const coarse = best;
  scan(coarse - 1, coarse + 1, 0.02);
  return best;
}

// In-place forward transform of (re, im); the length is a power of two.
function transform(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      [re[i], re[j]] = [re[j], re[i]];
      [im[i], im[j]] = [im[j], im[i]];
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const angle = -2 * Math.PI / len;
    for (let start = 0; start < n; start += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
        const a = start + k;
        const b = a + len / 2;
        const tr = re[b] * wr - im[b] * wi;
        const ti = re[b] * wi + im[b] * wr;
        re[b] = re[a] - tr;
        im[b] = im[a] - ti;
        re[a] += tr;
        im[a] += ti;
      }
    }
  }
}

// The share of x's power (DC left out) that lies away from the harmonics of f0, under a
// four-term Blackman-Harris window: everything more than six bins from every k f0 below
// Nyquist. A pitch that swings by up to spreadCents either way at swingHz (vibrato) spreads
// each harmonic into side bands: its band is widened by half as much again as the swing and
// by ten times swingHz, where they have died away.
// The length of x is a power of two.
export function offHarmonicShare(x, f0, sr, spreadCents = 0, swingHz = 0) {
  const n = x.length;
  const re = new Float64Array(n);
  const im = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const p = 2 * Math.PI * i / n;
    re[i] = x[i] * (0.35875 - 0.48829 * Math.cos(p) + 0.14128 * Math.cos(2 * p) - 0.01168 * Math.cos(3 * p));
  }
  transform(re, im);
  const binHz = sr / n;
  const swing = 2 ** (1.5 * spreadCents / 1200);
  const lobe = 6;
  const harmonic = new Uint8Array(n / 2 + 1);
  for (let k = 1; k * f0 < sr / 2; k++) {
    const hi = (k * f0 * swing + 10 * swingHz) / binHz + lobe;
    const lo = (k * f0 / swing - 10 * swingHz) / binHz - lobe;
    for (let b = Math.max(0, Math.ceil(lo)); b <= hi && b <= n / 2; b++) harmonic[b] = 1;
  }
  let off = 0;
  let total = 0;
  for (let b = lobe + 1; b <= n / 2; b++) {
    const power = re[b] * re[b] + im[b] * im[b];
    total += power;
    if (!harmonic[b]) off += power;
  }
  return total > 0 ? off / total : 0;
}
