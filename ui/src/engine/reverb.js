// The reverb where the browser has audio worklets: a feedback delay network instead of a
// convolution with the impulse of gen/impulse.js, at a small part of the cost. The first
// reflections come after about the impulse's pre-delay (the shortest line is 19 ms), the
// same decay (60 dB over the reverb time), a tail that darkens as it decays, and the
// same energy as that impulse; not the same samples. Eight delay lines
// mixed through a Householder reflection; the left input feeds the even lines and the
// left output reads them, the right the odd ones, so the two sides stay apart as they
// do in the convolution's two channels.
const kLinesMs = [19.1, 23.3, 27.7, 29.9, 33.1, 37.9, 41.3, 45.7];
const kLines = kLinesMs.length;
const kMaxSeconds = 20;
// Output gain for the impulse's energy (the lines carry both inputs into each output, so
// a side's energy is what both inputs leave on it); short times lose a little more.
const kReverbGain = 0.0887;
const kShortSeconds = 0.06;
// Per-pass damping at a 1 s reverb time; longer times pass more often, so less each time.
const kDamping = 0.15;

export class FeedbackReverb {
  constructor(sr, seconds) {
    this.sr = sr;
    this.lengths = kLinesMs.map(ms => Math.round(ms * sr / 1000));
    this.lines = this.lengths.map(n => new Float32Array(n));
    this.at = new Int32Array(kLines);
    this.low = new Float64Array(kLines);
    this.gains = new Float64Array(kLines);
    this.read = new Float64Array(kLines);
    this.quiet = Infinity; // samples since the input or the tail last carried anything
    this.setSeconds(seconds);
  }

  setSeconds(seconds) {
    const t = Math.min(kMaxSeconds, Math.max(0.05, seconds));
    this.seconds = t;
    for (let i = 0; i < kLines; i++) this.gains[i] = 10 ** (-3 * this.lengths[i] / (t * this.sr));
    this.damp = Math.min(0.6, kDamping / t);
    this.scale = kReverbGain * t / (t + kShortSeconds);
    // Inaudible once the tail has fallen by far more than 60 dB.
    this.silentAfter = Math.ceil(2 * t * this.sr);
  }

  // Adds the reverb of inL/inR (null for silence) to outL/outR over n samples.
  process(inL, inR, outL, outR, n) {
    let silent = true;
    if (inL) for (let i = 0; i < n && silent; i++) silent = inL[i] === 0 && inR[i] === 0;
    if (silent) {
      if (this.quiet > this.silentAfter) return;
      this.quiet += n;
    } else {
      this.quiet = 0;
    }
    const { lines, lengths, at, low, gains, read } = this;
    const damp = this.damp;
    const keep = 1 - damp;
    const { scale } = this;
    for (let s = 0; s < n; s++) {
      const xl = inL ? inL[s] : 0;
      const xr = inR ? inR[s] : 0;
      let sum = 0;
      let left = 0;
      let right = 0;
      for (let i = 0; i < kLines; i++) {
        // Each line's output, low-passed (the tail darkens pass by pass) and decayed.
        const v = lines[i][at[i]];
        const y = low[i] = keep * v + damp * low[i];
        const w = y * gains[i];
        read[i] = w;
        sum += w;
        if (i & 1) right += v;
        else left += v;
      }
      // Householder reflection: every line gets minus twice the mean, plus itself.
      const mix = -2 * sum / kLines;
      for (let i = 0; i < kLines; i++) {
        const line = lines[i];
        const j = at[i];
        line[j] = read[i] + mix + (i & 1 ? xr : xl);
        at[i] = j + 1 === lengths[i] ? 0 : j + 1;
      }
      outL[s] += left * scale;
      outR[s] += right * scale;
    }
  }
}
