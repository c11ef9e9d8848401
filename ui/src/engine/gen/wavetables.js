// Band-limited single-cycle tables for the voice oscillators the worklet renders: the
// browser's own waveforms (the same Fourier series), one table per third of an octave
// holding only the partials that stay below half the sample rate at the top of its range.
// As the browser does, every table of a waveform is scaled by the peak of its fullest one.

export const kTableSize = 4096;
const kRangesPerOctave = 3;
export const WAVES = ['sawtooth', 'square', 'triangle', 'sine'];

// Sine coefficient of partial n (the series has no cosine terms).
function coefficient(wave, n) {
  switch (wave) {
    case 'sawtooth': return 2 / (n * Math.PI) * (n % 2 ? 1 : -1);
    case 'square': return n % 2 ? 4 / (n * Math.PI) : 0;
    case 'triangle': return n % 2 ? 8 / (n * n * Math.PI * Math.PI) * (n % 4 === 1 ? 1 : -1) : 0;
    default: return n === 1 ? 1 : 0;
  }
}

// Inverse transform in place (unscaled), radix 2, of length kTableSize.
const TWIDDLE_COS = Float64Array.from({ length: kTableSize / 2 }, (_, k) => Math.cos(2 * Math.PI * k / kTableSize));
const TWIDDLE_SIN = Float64Array.from({ length: kTableSize / 2 }, (_, k) => Math.sin(2 * Math.PI * k / kTableSize));
function inverseFft(re, im) {
  const n = re.length;
  for (let i = 1, j = 0; i < n; i++) {
    let bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      const r = re[i];
      re[i] = re[j];
      re[j] = r;
      const m = im[i];
      im[i] = im[j];
      im[j] = m;
    }
  }
  for (let len = 2; len <= n; len <<= 1) {
    const stride = n / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = TWIDDLE_COS[k * stride];
        const wi = TWIDDLE_SIN[k * stride];
        const a = i + k;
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

// One cycle with partials 1..count; one extra point so interpolation never wraps.
function cycle(wave, count) {
  const re = new Float64Array(kTableSize);
  const im = new Float64Array(kTableSize);
  // sin(2πnt) is the inverse transform of -i/2 at bin n and +i/2 at bin N - n.
  for (let n = 1; n <= count; n++) {
    const b = coefficient(wave, n);
    im[n] = -b / 2;
    im[kTableSize - n] = b / 2;
  }
  inverseFft(re, im);
  const table = new Float32Array(kTableSize + 1);
  for (let i = 0; i < kTableSize; i++) table[i] = re[i];
  table[kTableSize] = table[0];
  return table;
}

// Tables for one sample rate: `pick(wave, hz)` gives the table to read at that frequency.
export function makeTables(sr) {
  const lowestHz = sr / kTableSize; // the fullest table reaches half the rate from here
  const maxPartials = kTableSize / 2;
  const ranges = Math.ceil(kRangesPerOctave * Math.log2(maxPartials)) + 1;
  const partials = Array.from({ length: ranges }, (_, r) => Math.max(1, Math.floor(maxPartials / 2 ** (r / kRangesPerOctave))));
  const byWave = WAVES.map(wave => {
    const sine = wave === 'sine' && cycle(wave, 1);
    const tables = partials.map(count => sine || cycle(wave, count));
    const peak = tables[0].reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    for (const t of new Set(tables)) for (let i = 0; i < t.length; i++) t[i] /= peak;
    return tables;
  });
  return {
    partials,
    // Range r serves fundamentals up to lowestHz × 2^(r/3), so its top partial stays below sr / 2.
    pick(wave, hz) {
      const r = Math.max(0, Math.ceil(kRangesPerOctave * Math.log2(Math.max(hz, 1e-3) / lowestHz)));
      return byWave[wave][Math.min(ranges - 1, r)];
    },
  };
}
