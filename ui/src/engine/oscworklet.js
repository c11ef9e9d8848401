// A voice's two unison oscillator banks on the audio thread: one node instead of an
// oscillator, a gain and a stereo panner per unison oscillator. Each oscillator reads a
// band-limited table of the browser's waveform; its pitch follows the voice's drift and
// the engine's vibrato, which arrive summed on the node's input in cents and are read once
// per render quantum, as the browser's oscillators read their detune. Level and pan glide
// to new values with the time constants of the page's automation.
//
// The ring modulator, when the voice has one, lives here too: its oscillator (detuned by
// the engine's slow sweep, the node's second input) twice low-passed and faded in, times a
// twice low-passed copy of each A oscillator, added to that oscillator's own output.
//
// Then the voice's two filter sections, with the noise (fourth input) added in front and
// their cutoff detuned by the third input (filter envelope, LFO and joystick brightness).
//
// processorOptions: { t0, oscs: [{ wave, hz, cents, phase, level, pan, ring }],
//                     ring: { wave, hz, depth, oscCut, pathCut, fadeSeconds } or null,
//                     filter: { mode, base, q: [q1, q2] } }
// Messages: { type: 'mix', levels, pans }; { type: 'ring', depth, hz, oscCut, pathCut };
//           { type: 'filter', mode, base, q }; { type: 'stop', t }.
import { makeTables, kTableSize } from './gen/wavetables.js';
import { panGains } from './gen/grainmath.js';
import { FILTER_DESIGNS, biquadStep, lowPassCoefficients } from './gen/biquad.js';

const kQuantum = 128;
const kLevelTau = 0.03;
const kPanTau = 0.05;
const kRingTau = 0.05;
const tables = makeTables(sampleRate);

class Oscillators extends AudioWorkletProcessor {
  constructor({ processorOptions: { t0, oscs, ring, filter } }) {
    super();
    this.startFrame = t0 * sampleRate;
    this.stopFrame = Infinity;
    this.oscs = oscs.map(o => ({ ...o, phase: o.phase * kTableSize, levelTo: o.level, panTo: o.pan, path: [[0, 0, 0, 0], [0, 0, 0, 0]] }));
    const block = kQuantum / sampleRate;
    this.levelStep = 1 - Math.exp(-block / kLevelTau);
    this.panStep = 1 - Math.exp(-block / kPanTau);
    this.ringStep = 1 - Math.exp(-block / kRingTau);
    this.ring = ring && { ...ring, to: { ...ring }, phase: 0, states: [[0, 0, 0, 0], [0, 0, 0, 0]], signal: new Float32Array(kQuantum) };
    this.filter = { ...filter, q: [...filter.q], to: { base: filter.base, q: [...filter.q] }, states: [0, 1, 2, 3].map(() => [0, 0, 0, 0]) };
    this.port.onmessage = ({ data }) => {
      if (data.type === 'filter') {
        this.filter.mode = data.mode;
        this.filter.to = { base: data.base, q: data.q };
      } else if (data.type === 'ring' && this.ring) {
        Object.assign(this.ring.to, data);
      } else if (data.type === 'mix') {
        this.oscs.forEach((o, i) => {
          o.levelTo = data.levels[i];
          o.panTo = data.pans[i];
        });
      } else if (data.type === 'stop') {
        this.stopFrame = data.t * sampleRate;
      }
    };
  }

  process(inputs, outputs) {
    if (currentFrame >= this.stopFrame) return false;
    const [left, right] = outputs[0];
    const from = Math.max(0, Math.ceil(this.startFrame - currentFrame));
    if (from >= kQuantum) return true;
    const modulation = inputs[0]?.[0];
    const modCents = modulation?.length ? modulation[0] : 0;
    const ring = this.ring && this.ringSignal(inputs[1]?.[0], from);
    for (const o of this.oscs) {
      o.level += (o.levelTo - o.level) * this.levelStep;
      o.pan += (o.panTo - o.pan) * this.panStep;
      const [gl, gr] = panGains(o.pan);
      const hz = o.hz * 2 ** ((o.cents + modCents) / 1200);
      const table = tables.pick(o.wave, hz);
      const step = hz * kTableSize / sampleRate;
      const l = o.level * gl;
      const r = o.level * gr;
      const ringed = ring && o.ring;
      const [s1, s2] = o.path;
      let { phase } = o;
      for (let i = from; i < kQuantum; i++) {
        const i0 = phase | 0;
        const v = table[i0] + (phase - i0) * (table[i0 + 1] - table[i0]);
        // The ring product bypasses the oscillator's level, as it does in the node graph.
        const product = ringed ? biquadStep(ring.path, s2, biquadStep(ring.path, s1, v)) * ring.signal[i] : 0;
        left[i] += v * l + product * gl;
        right[i] += v * r + product * gr;
        phase += step;
        if (phase >= kTableSize) phase -= kTableSize * Math.floor(phase / kTableSize);
      }
      o.phase = phase;
    }
    this.filterBlock(inputs[2]?.[0], inputs[3], left, right);
    return true;
  }

  filterBlock(detune, noise, left, right) {
    const flt = this.filter;
    if (noise?.length) {
      const [nl, nr = nl] = noise;
      for (let i = 0; i < kQuantum; i++) {
        left[i] += nl[i];
        right[i] += nr[i];
      }
    }
    flt.base += (flt.to.base - flt.base) * this.levelStep;
    const cents = detune?.length ? detune[0] : 0;
    const hz = Math.min(sampleRate / 2, flt.base * 2 ** (cents / 1200));
    const design = FILTER_DESIGNS[flt.mode] ?? FILTER_DESIGNS[0];
    for (let section = 0; section < 2; section++) {
      flt.q[section] += (flt.to.q[section] - flt.q[section]) * this.levelStep;
      const c = design(hz, flt.q[section], sampleRate);
      const sl = flt.states[2 * section];
      const sr = flt.states[2 * section + 1];
      for (let i = 0; i < kQuantum; i++) {
        left[i] = biquadStep(c, sl, left[i]);
        right[i] = biquadStep(c, sr, right[i]);
      }
    }
  }

  // The ring oscillator's block, filtered, faded in and scaled; its settings glide per block.
  ringSignal(sweep, from) {
    const ring = this.ring;
    for (const key of ['depth', 'hz', 'oscCut', 'pathCut']) {
      ring[key] += (ring.to[key] - ring[key]) * (key === 'depth' ? this.levelStep : this.ringStep);
    }
    const sweepCents = sweep?.length ? sweep[0] : 0;
    const hz = ring.hz * 2 ** (sweepCents / 1200);
    const table = tables.pick(ring.wave, hz);
    const step = hz * kTableSize / sampleRate;
    const osc = lowPassCoefficients(ring.oscCut, 0, sampleRate);
    ring.path = lowPassCoefficients(ring.pathCut, 0, sampleRate);
    const [s1, s2] = ring.states;
    const fadeFrames = Math.max(0.001, ring.fadeSeconds) * sampleRate;
    let { phase } = ring;
    for (let i = from; i < kQuantum; i++) {
      const i0 = phase | 0;
      const v = table[i0] + (phase - i0) * (table[i0 + 1] - table[i0]);
      const fade = Math.min(1, (currentFrame + i - this.startFrame) / fadeFrames);
      ring.signal[i] = biquadStep(osc, s2, biquadStep(osc, s1, v)) * fade * ring.depth;
      phase += step;
      if (phase >= kTableSize) phase -= kTableSize * Math.floor(phase / kTableSize);
    }
    ring.phase = phase;
    return ring;
  }
}

registerProcessor('nvl-oscillators', Oscillators);
