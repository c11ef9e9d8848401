// Band-limited single-cycle tables for the voice oscillators the worklet renders: the
// browser's own waveforms (the same Fourier series), in levels a quarter of an octave apart.
// Level j holds the partials that an increment of up to kFullestIncrement × 2^(j/4) cycles
// per sample still plays below half the rate, and the last level is silence. An oscillator
// reads the two levels around its increment and blends them by where the increment lies
// between their limits, so a partial fades out on its way to Nyquist instead of folding back
// or switching off at once. Every level holds at least sixteen points per cycle of its
// highest partial (4096 at the least), so linear interpolation between them leaves images
// near -76 dB. As the browser does, every table of a waveform is scaled by the peak of its
// fullest one.

export const WAVES = ['sawtooth', 'square', 'triangle', 'sine'];
// The fullest level reaches Nyquist from 43 Hz up at 44.1 kHz; lower notes lose their partials
// above 512 times their pitch (16.7 kHz at note 24), which keeps the tables small and quick to
// build.
const kMaxPartials = 512;
export const kLevelsPerOctave = 4;
export const kLevels = 9 * kLevelsPerOctave + 2;
export const kFullestIncrement = 0.5 / kMaxPartials;

// Sine coefficient of partial n (the series has no cosine terms).
function coefficient(wave, n) {
  switch (wave) {
    case 'sawtooth': return 2 / (n * Math.PI) * (n % 2 ? 1 : -1);
    case 'square': return n % 2 ? 4 / (n * Math.PI) : 0;
    case 'triangle': return n % 2 ? 8 / (n * n * Math.PI * Math.PI) * (n % 4 === 1 ? 1 : -1) : 0;
    default: return n === 1 ? 1 : 0;
  }
}

// Highest partial of a level: kMaxPartials × 2^(-level/4) rounded down, none in the last.
export function partialsOf(level) {
  if (level >= kLevels - 1) return 0;
  return Math.floor((kMaxPartials >> Math.floor(level / kLevelsPerOctave)) * 2 ** (-(level % kLevelsPerOctave) / kLevelsPerOctave) + 1e-9);
}

function pointsFor(partials) {
  let points = 4096;
  while (points < 16 * partials) points *= 2;
  return points;
}

// Where an increment (cycles per sample) lies in quarter octaves above the fullest level's
// limit; at and below -1 only the fullest level is read.
export function levelPosition(increment) {
  return Math.max(-1, Math.log2(increment / kFullestIncrement) * kLevelsPerOctave);
}

// The levels an increment reads: `level` and the next, weighted 1 - blend and blend.
export function choose(increment) {
  const x = levelPosition(increment);
  const below = Math.floor(x);
  const level = below + 1;
  return level >= kLevels - 1 ? { level: kLevels - 1, blend: 0 } : { level, blend: x - below };
}

// Inverse transform in place (unscaled), radix 2.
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
    const angle = 2 * Math.PI / len;
    for (let i = 0; i < n; i += len) {
      for (let k = 0; k < len / 2; k++) {
        const wr = Math.cos(angle * k);
        const wi = Math.sin(angle * k);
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

// One cycle of `points` points with partials 1..count; one extra point so interpolation
// never wraps.
function cycle(wave, count, points) {
  const re = new Float64Array(points);
  const im = new Float64Array(points);
  // sin(2πnt) is the inverse transform of -i/2 at bin n and +i/2 at bin N - n.
  for (let n = 1; n <= count; n++) {
    const b = coefficient(wave, n);
    im[n] = -b / 2;
    im[points - n] = b / 2;
  }
  inverseFft(re, im);
  const table = new Float32Array(points + 1);
  for (let i = 0; i < points; i++) table[i] = re[i];
  table[points] = table[0];
  return table;
}

const SILENCE = new Float32Array(2);

// Every waveform's levels, by wave index: arrays of kLevels tables, each table one cycle
// (its length less one) and the first point again.
export function makeTables() {
  return WAVES.map(wave => {
    const levels = [];
    for (let level = 0; level < kLevels - 1; level++) {
      const partials = wave === 'sine' ? Math.min(1, partialsOf(level)) : partialsOf(level);
      const same = level > 0 && (wave === 'sine' ? partials === Math.min(1, partialsOf(level - 1)) : partials === partialsOf(level - 1));
      levels.push(same ? levels[level - 1] : cycle(wave, partials, pointsFor(partials)));
    }
    levels.push(SILENCE);
    const peak = levels[0].reduce((m, v) => Math.max(m, Math.abs(v)), 0);
    for (const t of new Set(levels)) if (t !== SILENCE) for (let i = 0; i < t.length; i++) t[i] /= peak;
    return levels;
  });
}
