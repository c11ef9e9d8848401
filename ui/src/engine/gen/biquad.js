// The browser's biquads (its filter formulas: low- and high-pass resonance in dB, band-pass
// Q as a ratio), for the voice worklet: coefficients, and one section's step in direct form I.
const PASS = { b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 };
const MUTE = { b0: 0, b1: 0, b2: 0, a1: 0, a2: 0 };

export function lowPassCoefficients(hz, qDb, sr) {
  const f = hz / (sr / 2);
  if (!(f > 0)) return MUTE;
  if (f >= 1) return PASS;
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / 2 * 10 ** (-qDb / 20);
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  return { b0: (1 - cos) / 2 / a0, b1: (1 - cos) / a0, b2: (1 - cos) / 2 / a0, a1: -2 * cos / a0, a2: (1 - alpha) / a0 };
}

export function highPassCoefficients(hz, qDb, sr) {
  const f = hz / (sr / 2);
  if (!(f > 0)) return PASS;
  if (f >= 1) return MUTE;
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / 2 * 10 ** (-qDb / 20);
  const cos = Math.cos(w0);
  const a0 = 1 + alpha;
  return { b0: (1 + cos) / 2 / a0, b1: -(1 + cos) / a0, b2: (1 + cos) / 2 / a0, a1: -2 * cos / a0, a2: (1 - alpha) / a0 };
}

export function bandPassCoefficients(hz, q, sr) {
  const f = hz / (sr / 2);
  if (!(f > 0) || f >= 1) return MUTE;
  if (!(q > 0)) return PASS;
  const w0 = Math.PI * f;
  const alpha = Math.sin(w0) / (2 * q);
  const a0 = 1 + alpha;
  return { b0: alpha / a0, b1: 0, b2: -alpha / a0, a1: -2 * Math.cos(w0) / a0, a2: (1 - alpha) / a0 };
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
