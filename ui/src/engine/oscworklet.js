// A voice's two unison oscillator banks on the audio thread: one node instead of an
// oscillator, a gain and a stereo panner per unison oscillator. Each oscillator reads a
// band-limited table of the browser's waveform; its pitch follows the voice's drift and
// the engine's vibrato, which arrive summed on the node's input in cents and are read once
// per render quantum, as the browser's oscillators read their detune. Level and pan glide
// to new values with the time constants of the page's automation.
//
// processorOptions: { t0, oscs: [{ wave, hz, cents, phase, level, pan }] }
// Messages: { type: 'mix', levels, pans }; { type: 'stop', t }.
import { makeTables, kTableSize } from './gen/wavetables.js';
import { panGains } from './gen/grainmath.js';

const kQuantum = 128;
const kLevelTau = 0.03;
const kPanTau = 0.05;
const tables = makeTables(sampleRate);

class Oscillators extends AudioWorkletProcessor {
  constructor({ processorOptions: { t0, oscs } }) {
    super();
    this.startFrame = t0 * sampleRate;
    this.stopFrame = Infinity;
    this.oscs = oscs.map(o => ({ ...o, phase: o.phase * kTableSize, levelTo: o.level, panTo: o.pan }));
    const block = kQuantum / sampleRate;
    this.levelStep = 1 - Math.exp(-block / kLevelTau);
    this.panStep = 1 - Math.exp(-block / kPanTau);
    this.port.onmessage = ({ data }) => {
      if (data.type === 'mix') {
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
    for (const o of this.oscs) {
      o.level += (o.levelTo - o.level) * this.levelStep;
      o.pan += (o.panTo - o.pan) * this.panStep;
      const [gl, gr] = panGains(o.pan);
      const hz = o.hz * 2 ** ((o.cents + modCents) / 1200);
      const table = tables.pick(o.wave, hz);
      const step = hz * kTableSize / sampleRate;
      const l = o.level * gl;
      const r = o.level * gr;
      let { phase } = o;
      for (let i = from; i < kQuantum; i++) {
        const i0 = phase | 0;
        const v = table[i0] + (phase - i0) * (table[i0 + 1] - table[i0]);
        left[i] += v * l;
        right[i] += v * r;
        phase += step;
        if (phase >= kTableSize) phase -= kTableSize * Math.floor(phase / kTableSize);
      }
      o.phase = phase;
    }
    return true;
  }
}

registerProcessor('nvl-oscillators', Oscillators);
