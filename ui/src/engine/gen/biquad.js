// The voice worklet's filters: the browser's low-pass biquad (its formula, resonance in dB) and
// one section's step in direct form I for the ring path, whose cutoffs glide slowly; and the
// settings of the main filter's state-variable sections. Both write into `c` when given one,
// so the audio thread redesigns without allocating.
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

// State [x1, x2, y1, y2] of one section.
export function biquadStep(c, s, x) {
  const y = c.b0 * x + c.b1 * s[0] + c.b2 * s[1] - c.a1 * s[2] - c.a2 * s[3];
  s[1] = s[0];
  s[0] = x;
  s[3] = s[2];
  s[2] = y;
  return y;
}

// The settings of the voice's two state-variable sections, which at rest have the browser's
// low-, band- and high-pass responses, into `c`: the integrator gain g = tan(pi f / sr) (f
// kept below Nyquist), each section's damping 1 / Q from `k`, and from `mix` the weights of
// the low, band and high outputs, so a change of mode can glide. The band-pass output is
// scaled to a 0 dB peak.
export function svfSettings(hz, k, mix, sr, c) {
  const f = Math.min(0.49 * sr, Math.max(10, hz));
  c.g = Math.tan(Math.PI * f / sr);
  c.k1 = k[0];
  c.k2 = k[1];
  c.low = mix[0];
  c.band = mix[1];
  c.high = mix[2];
  return c;
}

// The two sections over samples `from` to `n` - 1 of one channel, their states [band, low] in
// `s1` and `s2`. The integrators hold the signal itself, so a new cutoff, Q or mode on any
// sample moves the sound without the swell or the burst a direct-form biquad gets from new
// coefficients. Per sample, the integrator gain g and each section's damping k move in a
// straight line from the block's start `c0` to its end `c1`, as do the outputs' weights.
export function svfCascade(c0, c1, s1, s2, x, from, n) {
  let p1 = s1[0], p2 = s1[1], q1 = s2[0], q2 = s2[1];
  const dg = (c1.g - c0.g) / n;
  const dk1 = (c1.k1 - c0.k1) / n;
  const dk2 = (c1.k2 - c0.k2) / n;
  const dLow = (c1.low - c0.low) / n;
  const dBand = (c1.band - c0.band) / n;
  const dHigh = (c1.high - c0.high) / n;
  for (let i = from; i < n; i++) {
    const t = i + 1;
    const g = c0.g + dg * t;
    const k1 = c0.k1 + dk1 * t;
    const k2 = c0.k2 + dk2 * t;
    const low = c0.low + dLow * t;
    const band = c0.band + dBand * t;
    const high = c0.high + dHigh * t;
    // Stage one: v = the input less the low-pass state; band and low outputs, then the mix.
    let a1 = 1 / (1 + g * (g + k1));
    let a2 = g * a1;
    let a3 = g * a2;
    let v = x[i] - p2;
    let b = a1 * p1 + a2 * v;
    let l = p2 + a2 * p1 + a3 * v;
    p1 = 2 * b - p1;
    p2 = 2 * l - p2;
    const y = high * x[i] + k1 * (band - high) * b + (low - high) * l;
    a1 = 1 / (1 + g * (g + k2));
    a2 = g * a1;
    a3 = g * a2;
    v = y - q2;
    b = a1 * q1 + a2 * v;
    l = q2 + a2 * q1 + a3 * v;
    q1 = 2 * b - q1;
    q2 = 2 * l - q2;
    x[i] = high * y + k2 * (band - high) * b + (low - high) * l;
  }
  s1[0] = p1; s1[1] = p2;
  s2[0] = q1; s2[1] = q2;
}
