// A whole voice on the audio thread: one node instead of an oscillator, a gain and a
// stereo panner per unison oscillator, a filter pair, an envelope source, an amplifier, a
// drift oscillator and a panner. Each oscillator reads band-limited tables of the browser's
// waveform (gen/wavetables.js); its pitch follows the voice's drift and the engine's vibrato
// (the node's first input, in cents), read once per render quantum as the browser's
// oscillators read their detune, and moves in a straight line across the quantum to it.
// Level and pan glide to new values with the time constants of the page's automation.
//
// The ring modulator, when the voice has one, lives here too: its oscillator (detuned by
// the engine's slow sweep, the node's second input) twice low-passed and faded in, times a
// twice low-passed copy of each A oscillator, added to that oscillator's own output.
//
// Then white noise, the voice's two filter sections (their cutoff detuned by the filter
// envelope plus the third input: the filter LFO and the joystick's brightness), the
// amplifier envelope and the drift's pan. The envelopes are computed from the note's start
// frame, not scheduled as automation: a node that begins late, because the page's thread
// was busy, joins its envelopes where they are by then instead of missing their attack.
//
// processorOptions: { t0, oscs: [{ wave, hz, cents, phase, level, pan, ring }],
//                     ring: { wave, hz, depth, oscCut, pathCut, fadeSeconds } or null,
//                     filter: { mode, base, k: [k1, k2] },
//                     amp: { peak, atk, dec, sus }, filterEnv: { cents, atk, dec, sus },
//                     drift: { hz, cents, pan }, noise: { level, seed } }
// Messages: { type: 'mix', levels, pans, driftCents, driftPan, noise };
//           { type: 'ring', depth, hz, oscCut, pathCut }; { type: 'filter', mode, base, k };
//           { type: 'release', t, ampTau, filterTau (or null: the filter envelope goes on) };
//           { type: 'stop', t }.
//
// The render path reads arrays by index and loops over them by index: array destructuring
// and for-of there made the engine box a number per sample, kilobytes per call and a
// collection pause on the audio thread every few tens of milliseconds.
import { makeTables, kFullestIncrement, kLevels, kLevelsPerOctave } from './gen/wavetables.js';
import { envelopeAt } from './gen/grainmath.js';
import { biquadStep, lowPassCoefficients, svfCascade, svfSettings } from './gen/biquad.js';

const kQuantum = 128;
const kLevelTau = 0.03;
const kPanTau = 0.05;
const kRingTau = 0.05;
const kDriftTau = 0.05;
const kHalfPi = Math.PI / 2;
const kNoisePole = Math.exp(-2 * Math.PI * 20 / sampleRate);
const tables = makeTables();

const kFilterTau = 0.004; // the filter's mode and Q glide within a few quanta
const glideStep = tau => 1 - Math.exp(-kQuantum / sampleRate / tau);
const coefficients = () => ({ b0: 1, b1: 0, b2: 0, a1: 0, a2: 0 });
const filterSettings = () => ({ g: 0, k1: 1, k2: 1, low: 1, band: 0, high: 0 });

// Where an oscillator reads for one quantum: the two table levels around the larger of its
// increments, and the increment and the blend of the levels in straight lines from the last
// quantum's values to this one's (a pitch or a blend that stepped once per quantum would ring
// with side bands at its rate).
const read = { a: null, b: null, na: 0, nb: 0, blend: 0, blendRamp: 0, inc: 0, ramp: 0 };
function prepareRead(levels, fromInc, toInc) {
  const top = Math.max(fromInc, toInc);
  // The levels' positions as levelPosition gives them, written out: a call here would box
  // the number it returns.
  const x = Math.max(-1, Math.log2(top / kFullestIncrement) * kLevelsPerOctave);
  const below = Math.floor(x);
  const level = Math.min(below + 1, kLevels - 1);
  const blend = level >= kLevels - 1 ? 0 : x - below;
  read.a = levels[level];
  read.b = levels[Math.min(level + 1, kLevels - 1)];
  read.na = read.a.length - 1;
  read.nb = read.b.length - 1;
  // The smaller increment's blend on the same pair of levels, where they still serve it.
  const y = Math.max(-1, Math.log2(Math.min(fromInc, toInc) / kFullestIncrement) * kLevelsPerOctave);
  const low = level >= kLevels - 1 ? 0 : Math.max(0, blend - (x - y));
  const first = fromInc <= toInc ? low : blend;
  read.blend = first;
  read.blendRamp = ((fromInc <= toInc ? blend : low) - first) / kQuantum;
  read.inc = fromInc;
  read.ramp = (toInc - fromInc) / kQuantum;
  return read;
}

// The blended tables at phase p (cycles, 0 <= p < 1), each read with linear interpolation.
function waveAt(a, na, b, nb, blend, p) {
  const x = p * na;
  const i = x | 0;
  const u = a[i] + (x - i) * (a[i + 1] - a[i]);
  const y = p * nb;
  const j = y | 0;
  const w = b[j] + (y - j) * (b[j + 1] - b[j]);
  return u + blend * (w - u);
}

// One table oscillator added into both channels; returns the phase it ends at.
function addOscillator(rd, phase, l, r, left, right, from) {
  const a = rd.a, b = rd.b, na = rd.na, nb = rd.nb, ramp = rd.ramp, blendRamp = rd.blendRamp;
  let inc = rd.inc + ramp * from;
  let blend = rd.blend + blendRamp * from;
  for (let i = from; i < kQuantum; i++) {
    const v = waveAt(a, na, b, nb, blend, phase);
    blend += blendRamp;
    left[i] += v * l;
    right[i] += v * r;
    inc += ramp;
    phase += inc;
    if (phase >= 1) phase -= Math.floor(phase);
  }
  return phase;
}

class Voice extends AudioWorkletProcessor {
  constructor({ processorOptions: { t0, oscs, ring, filter, amp, filterEnv, drift, noise } }) {
    super();
    this.startFrame = t0 * sampleRate;
    this.stopFrame = Infinity;
    this.oscs = oscs.map(o => ({ ...o, inc: -1, levelTo: o.level, panTo: o.pan, path: [[0, 0, 0, 0], [0, 0, 0, 0]] }));
    this.levelStep = glideStep(kLevelTau);
    this.panStep = glideStep(kPanTau);
    this.ringStep = glideStep(kRingTau);
    this.driftStep = glideStep(kDriftTau);
    this.ring = ring && {
      ...ring, to: { ...ring }, phase: 0, inc: -1, states: [[0, 0, 0, 0], [0, 0, 0, 0]], signal: new Float32Array(kQuantum),
      osc: coefficients(), path: coefficients(),
    };
    // `c` holds the settings the last quantum ended at and `next` those this one ends at;
    // `mix` the outputs' weights, gliding from one mode to another.
    const mix = [0, 1, 2].map(m => (m === filter.mode ? 1 : 0));
    this.filter = {
      ...filter, k: [...filter.k], mix, to: { base: filter.base, k: [...filter.k], mode: filter.mode },
      states: [0, 1, 2, 3].map(() => [0, 0]), c: filterSettings(), next: filterSettings(), started: false,
    };
    this.filterStep = glideStep(kFilterTau);
    this.amp = { t0, ...amp, fall: null };
    this.filterEnv = { t0, ...filterEnv, fall: null };
    this.drift = { w: 2 * Math.PI * drift.hz / sampleRate, cents: drift.cents, centsTo: drift.cents, pan: drift.pan, panTo: drift.pan };
    this.noise = { level: noise.level, to: noise.level, seed: (noise.seed * 0x7fffffff) | 1, xl: 0, yl: 0, xr: 0, yr: 0 };
    this.gain = new Float32Array(kQuantum);
    this.port.onmessage = ({ data }) => this.receive(data);
  }

  receive(data) {
    if (data.type === 'filter') {
      this.filter.to = { base: data.base, k: data.k, mode: data.mode };
    } else if (data.type === 'ring' && this.ring) {
      Object.assign(this.ring.to, data);
    } else if (data.type === 'mix') {
      this.oscs.forEach((o, i) => {
        o.levelTo = data.levels[i];
        o.panTo = data.pans[i];
      });
      this.drift.centsTo = data.driftCents;
      this.drift.panTo = data.driftPan;
      this.noise.to = data.noise;
    } else if (data.type === 'release') {
      // From the value reached at that moment, as cancelAndHoldAtTime would hold it; a
      // message that arrives after its moment falls from where the sound is now, rather than
      // cutting to where the fall would have brought it.
      const t = Math.max(data.t, currentFrame / sampleRate);
      const fall = (env, tau) => ({ t, from: envelopeAt(env, t), tau });
      this.amp.fall = fall(this.amp, data.ampTau);
      if (data.filterTau !== null) this.filterEnv.fall = fall(this.filterEnv, data.filterTau);
    } else if (data.type === 'stop') {
      this.stopFrame = data.t * sampleRate;
    }
  }

  process(inputs, outputs) {
    if (currentFrame >= this.stopFrame) return false;
    const out = outputs[0];
    const left = out[0];
    const right = out[1];
    const from = Math.max(0, Math.ceil(this.startFrame - currentFrame));
    if (from >= kQuantum) return true;
    // The drift is a sine started with the note, read once per quantum like the k-rate
    // detune and pan it fed.
    const drift = this.drift;
    drift.cents += (drift.centsTo - drift.cents) * this.driftStep;
    drift.pan += (drift.panTo - drift.pan) * this.driftStep;
    const wobble = Math.sin(drift.w * Math.max(0, currentFrame - this.startFrame));
    const vibrato = inputs[0]?.[0];
    const modCents = (vibrato?.length ? vibrato[0] : 0) + drift.cents * wobble;
    const ring = this.ring && this.ringSignal(inputs[1]?.[0], from);
    for (let k = 0; k < this.oscs.length; k++) {
      const o = this.oscs[k];
      o.level += (o.levelTo - o.level) * this.levelStep;
      o.pan += (o.panTo - o.pan) * this.panStep;
      const x = (Math.min(1, Math.max(-1, o.pan)) + 1) * kHalfPi / 2;
      const gl = Math.cos(x);
      const gr = Math.sin(x);
      const inc = o.hz * 2 ** ((o.cents + modCents) / 1200) / sampleRate;
      const rd = prepareRead(tables[o.wave], o.inc < 0 ? inc : o.inc, inc);
      o.inc = inc;
      const l = o.level * gl;
      const r = o.level * gr;
      let phase = o.phase;
      if (ring && o.ring) {
        const s1 = o.path[0];
        const s2 = o.path[1];
        const { b0, b1, b2, a1, a2 } = ring.path;
        const { signal } = ring;
        let x1 = s1[0], x2 = s1[1], y1 = s1[2], y2 = s1[3];
        let u1 = s2[0], u2 = s2[1], w1 = s2[2], w2 = s2[3];
        const ta = rd.a, tb = rd.b, na = rd.na, nb = rd.nb, ramp = rd.ramp, blendRamp = rd.blendRamp;
        let step = rd.inc + ramp * from;
        let blend = rd.blend + blendRamp * from;
        for (let i = from; i < kQuantum; i++) {
          const v = waveAt(ta, na, tb, nb, blend, phase);
          blend += blendRamp;
          // The ring path's two low-pass sections, then the product, which bypasses the
          // oscillator's level as it does in the node graph.
          const y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
          x2 = x1;
          x1 = v;
          y2 = y1;
          y1 = y;
          const w = b0 * y + b1 * u1 + b2 * u2 - a1 * w1 - a2 * w2;
          u2 = u1;
          u1 = y;
          w2 = w1;
          w1 = w;
          const product = w * signal[i];
          left[i] += v * l + product * gl;
          right[i] += v * r + product * gr;
          step += ramp;
          phase += step;
          if (phase >= 1) phase -= Math.floor(phase);
        }
        s1[0] = x1; s1[1] = x2; s1[2] = y1; s1[3] = y2;
        s2[0] = u1; s2[1] = u2; s2[2] = w1; s2[3] = w2;
      } else {
        phase = addOscillator(rd, phase, l, r, left, right, from);
      }
      o.phase = phase;
    }
    this.addNoise(left, right, from);
    this.filterBlock(inputs[2]?.[0], left, right, from);
    this.amplify(left, right, from);
    this.pan(drift.pan * wobble, left, right, from);
    return true;
  }

  // White noise, uniform in [-1, 1) on each side, from a 32-bit xorshift; a first-order
  // high-pass at 20 Hz cuts its slow wander about zero, so that it leaves no offset.
  addNoise(left, right, from) {
    const noise = this.noise;
    noise.level += (noise.to - noise.level) * this.levelStep;
    if (noise.level <= 0) return;
    const scale = 2 * noise.level / 4294967296;
    let s = noise.seed;
    let xl = noise.xl, yl = noise.yl, xr = noise.xr, yr = noise.yr;
    for (let i = from; i < kQuantum; i++) {
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      const l = (s >>> 0) * scale - noise.level;
      yl = kNoisePole * (yl + l - xl);
      xl = l;
      left[i] += yl;
      s ^= s << 13; s ^= s >>> 17; s ^= s << 5;
      const r = (s >>> 0) * scale - noise.level;
      yr = kNoisePole * (yr + r - xr);
      xr = r;
      right[i] += yr;
    }
    noise.seed = s;
    noise.xl = xl; noise.yl = yl; noise.xr = xr; noise.yr = yr;
  }

  filterBlock(detune, left, right, from) {
    const flt = this.filter;
    const step = this.filterStep;
    flt.base += (flt.to.base - flt.base) * this.levelStep;
    for (let m = 0; m < 3; m++) flt.mix[m] += ((m === flt.to.mode ? 1 : 0) - flt.mix[m]) * step;
    for (let section = 0; section < 2; section++) flt.k[section] += (flt.to.k[section] - flt.k[section]) * step;
    const envelope = this.filterEnv.cents * envelopeAt(this.filterEnv, currentFrame / sampleRate);
    const cents = (detune?.length ? detune[0] : 0) + envelope;
    const hz = flt.base * 2 ** (cents / 1200);
    svfSettings(hz, flt.k, flt.mix, sampleRate, flt.next);
    // The first quantum starts where it ends; later ones from where the last one ended.
    const c0 = flt.started ? flt.c : flt.next;
    const st = flt.states;
    svfCascade(c0, flt.next, st[0], st[2], left, from, kQuantum);
    svfCascade(c0, flt.next, st[1], st[3], right, from, kQuantum);
    flt.started = true;
    const done = flt.c;
    flt.c = flt.next;
    flt.next = done;
  }

  // The amplifier envelope, exact at each quantum's ends and straight between them.
  amplify(left, right, from) {
    const a = this.amp.peak * envelopeAt(this.amp, currentFrame / sampleRate);
    const b = this.amp.peak * envelopeAt(this.amp, (currentFrame + kQuantum) / sampleRate);
    const step = (b - a) / kQuantum;
    for (let i = from; i < kQuantum; i++) {
      const g = a + step * i;
      left[i] *= g;
      right[i] *= g;
    }
  }

  // The stereo panner's law for a stereo input: one side folds into the other.
  pan(pan, left, right, from) {
    if (pan === 0) return;
    const x = (pan <= 0 ? Math.max(-1, pan) + 1 : Math.min(1, pan)) * kHalfPi;
    const gl = Math.cos(x);
    const gr = Math.sin(x);
    if (pan <= 0) {
      for (let i = from; i < kQuantum; i++) {
        left[i] += right[i] * gl;
        right[i] *= gr;
      }
    } else {
      for (let i = from; i < kQuantum; i++) {
        right[i] += left[i] * gr;
        left[i] *= gl;
      }
    }
  }

  // The ring oscillator's block, filtered, faded in and scaled; its settings glide per block.
  ringSignal(sweep, from) {
    const ring = this.ring;
    ring.depth += (ring.to.depth - ring.depth) * this.levelStep;
    ring.hz += (ring.to.hz - ring.hz) * this.ringStep;
    ring.oscCut += (ring.to.oscCut - ring.oscCut) * this.ringStep;
    ring.pathCut += (ring.to.pathCut - ring.pathCut) * this.ringStep;
    const sweepCents = sweep?.length ? sweep[0] : 0;
    const inc = ring.hz * 2 ** (sweepCents / 1200) / sampleRate;
    const rd = prepareRead(tables[ring.wave], ring.inc < 0 ? inc : ring.inc, inc);
    ring.inc = inc;
    const ta = rd.a, tb = rd.b, na = rd.na, nb = rd.nb, ramp = rd.ramp, blendRamp = rd.blendRamp;
    let step = rd.inc + ramp * from;
    let blend = rd.blend + blendRamp * from;
    const osc = lowPassCoefficients(ring.oscCut, 0, sampleRate, ring.osc);
    lowPassCoefficients(ring.pathCut, 0, sampleRate, ring.path);
    const s1 = ring.states[0];
    const s2 = ring.states[1];
    const fadeFrames = Math.max(0.001, ring.fadeSeconds) * sampleRate;
    let { phase } = ring;
    for (let i = from; i < kQuantum; i++) {
      const v = waveAt(ta, na, tb, nb, blend, phase);
      blend += blendRamp;
      const fade = Math.min(1, (currentFrame + i - this.startFrame) / fadeFrames);
      ring.signal[i] = biquadStep(osc, s2, biquadStep(osc, s1, v)) * fade * ring.depth;
      step += ramp;
      phase += step;
      if (phase >= 1) phase -= Math.floor(phase);
    }
    ring.phase = phase;
    return ring;
  }
}

registerProcessor('nvl-oscillators', Voice);
