// The reverb's impulse response (exponentially decaying noise that darkens with
// time, after an 18 ms pre-delay) and the output stage's soft-clipper curve.
import { Random } from './random.js';

export const kReverbSeed = 77;
export const preDelaySamples = sr => Math.trunc(18 * sr / 1000); // 18 ms, so 48 kHz gives 864

// The convolver's own normalisation, done here so every browser hears the same level.
const kGainCalibration = 0.00125;
const kGainCalibrationRate = 44100;
const kMinPower = 0.000125;

export function reverbImpulse(seconds, sr) {
  const pre = preDelaySamples(sr);
  const len = Math.trunc(seconds * sr);
  const channels = [new Float32Array(pre + len), new Float32Array(pre + len)];
  const fadeInSamples = 0.01 * sr;
  const rng = new Random(kReverbSeed); // runs on from the left channel into the right
  let sumSquares = 0;
  for (const out of channels) {
    let y = 0;
    for (let v = 0; v < len; v++) {
      const x = 2 * rng.next() - 1;
      const t = v / sr;
      const a = Math.min(0.92, 0.1 + 0.8 * t / seconds);
      y = a * y + (1 - a) * x * 10 ** (-3 * t / seconds);
      const s = Math.fround(Math.min(1, v / fadeInSamples) * y);
      out[pre + v] = s;
      sumSquares += s * s;
    }
  }
  const power = Math.max(kMinPower, Math.sqrt(sumSquares / (2 * (pre + len))));
  const scale = Math.fround(kGainCalibration * (kGainCalibrationRate / sr) / power);
  for (const out of channels) for (let i = 0; i < out.length; i++) out[i] *= scale;
  return channels;
}

// Soft clip above 0.8 toward 1; the curve spans inputs -2..2, so the stage in front
// halves the signal and the two cancel.
export const kCurvePoints = 4096;
export function softClip(u) {
  const a = Math.abs(u);
  return a < 0.8 ? u : Math.sign(u) * (0.8 + 0.2 * Math.tanh((a - 0.8) / 0.2));
}

export function shaperCurve() {
  const curve = new Float32Array(kCurvePoints);
  for (let i = 0; i < kCurvePoints; i++) curve[i] = softClip(-2 + 4 * i / (kCurvePoints - 1));
  return curve;
}
