// The browser's biquads (its filter formulas: low- and high-pass resonance in dB, band-pass
// Q as a ratio), for the voice worklet: coefficients, and one section's step in direct form I.
// The designs write into `c` when given one, so the audio thread redesigns without allocating.
function set(c, b0, b1, b2, a1, a2) {
  c.b0 = b0;
  c.b1 = b1;
  c.b2 = b2;
  c.a1 = a1;
  c.a2 = a2;
  return c;
}
const pass = c => set(c, 1, 0, 0, 0, 0);
const mute = c => set(c, 0, 0, 0, 0, 0);

export function lowPassCoefficients(hz, qDb, sr, c = {}) {
  const f = hz / (sr / 2);
  if (!(f > 0)) return mute(c);
  if (f >= 1) return pass(c);
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / 2 * 10 ** (-qDb / 20);
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  return set(c, (1 - cos) / 2 / a0, (1 - cos) / a0, (1 - cos) / 2 / a0, -2 * cos / a0, (1 - alpha) / a0);
}

export function highPassCoefficients(hz, qDb, sr, c = {}) {
  const f = hz / (sr / 2);
  if (!(f > 0)) return pass(c);
  if (f >= 1) return mute(c);
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / 2 * 10 ** (-qDb / 20);
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  return set(c, (1 + cos) / 2 / a0, -(1 + cos) / a0, (1 + cos) / 2 / a0, -2 * cos / a0, (1 - alpha) / a0);
}

export function bandPassCoefficients(hz, q, sr, c = {}) {
  const f = hz / (sr / 2);
  if (!(f > 0) || f >= 1) return mute(c);
  if (!(q > 0)) return pass(c);
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / (2 * q);
  const a0 = 1 + alpha;
  return set(c, alpha / a0, 0, -alpha / a0, -2 * Math.cos(w0) / a0, (1 - alpha) / a0);
}

// In the order of the voice's filter modes: low-pass, band-pass, high-pass.
export const FILTER_DESIGNS = [lowPassCoefficients, bandPassCoefficients, highPassCoefficients];

// State [x1, x2, y1, y2] of one section.
export function biquadStep(c, s, x) {
  const y = c.b0 * x + c.b1 * s[0] + c.b2 * s[1] - c.a1 * s[2] - c.a2 * s[3];
  s[1] = s[0];
  s[0] = x;
  s[3] = s[2];
  s[2] = y;
  return y;
}
