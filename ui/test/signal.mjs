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
