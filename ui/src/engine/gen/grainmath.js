// The worklets' arithmetic, shared with the tests: a voice's envelopes (amplifier, filter,
// grains) as the page's parameter automation draws them, and the stereo panner's law.

// Linear rise over `atk`, then toward `sus` with time constant `dec` / 3; once `fall`
// is set, from its value toward 0 with its time constant.
export function envelopeAt(v, t) {
  if (v.fall && t >= v.fall.t) return v.fall.from * Math.exp(-(t - v.fall.t) / v.fall.tau);
  const age = t - v.t0;
  if (age <= 0) return 0;
  if (age < v.atk) return age / v.atk;
  return v.sus + (1 - v.sus) * Math.exp(-(age - v.atk) / Math.max(1e-4, v.dec / 3));
}

// Equal power, as a stereo panner treats a mono input: [left, right] gains for pan -1..1.
export function panGains(pan) {
  const x = (Math.min(1, Math.max(-1, pan)) + 1) / 2;
  return [Math.cos(x * Math.PI / 2), Math.sin(x * Math.PI / 2)];
}
