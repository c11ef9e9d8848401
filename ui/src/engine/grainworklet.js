// The grain player on the audio thread: every grain of every voice, rendered in one
// worklet instead of three nodes per grain. The page posts the source material once and
// then each grain with its start time; this loop reads, windows and pans them, and
// applies each voice's grain envelope with the same curves the page's automation uses.
//
// Messages (all times in seconds on the context clock):
//   { type: 'buffer', id, data }                  sample data of one rendering
//   { type: 'voice', id, t0, atk, dec, sus }      a voice's grain envelope starts
//   { type: 'fall', id, t, tau }                  from where it is toward 0 (release, stealing)
//   { type: 'end', id }                           the voice is gone
//   { type: 'grains', list: [{ voice, buf, start, offset, rate, dur, amp, pan }] }
import { envelopeAt, panGains } from './gen/grainmath.js';

const kQuantum = 128;
const kMaxGrains = 4096; // more than 8 voices can ever hold at the densest patch

class GrainPlayer extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buffers = new Map();
    this.voices = new Map();
    this.grains = [];
    this.port.onmessage = ({ data }) => this.receive(data);
  }

  receive(msg) {
    switch (msg.type) {
      case 'buffer': this.buffers.set(msg.id, msg.data); break;
      case 'voice': this.voices.set(msg.id, { t0: msg.t0, atk: msg.atk, dec: msg.dec, sus: msg.sus, fall: null, env: new Float32Array(kQuantum), envFrame: -1 }); break;
      case 'fall': {
        const v = this.voices.get(msg.id);
        // A fall that arrives after its moment starts from where the sound is now.
        const t = Math.max(msg.t, currentFrame / sampleRate);
        if (v) v.fall = { t, from: envelopeAt(v, t), tau: msg.tau };
        break;
      }
      case 'end':
        this.voices.delete(msg.id);
        this.grains = this.grains.filter(g => g.voice !== msg.id);
        break;
      case 'grains':
        for (const grain of msg.list) this.add(grain);
        break;
      default: break;
    }
  }

  add(grain) {
    const data = this.buffers.get(grain.buf);
    const voice = this.voices.get(grain.voice);
    if (!data || !voice || this.grains.length >= kMaxGrains) return;
    const [gl, gr] = panGains(grain.pan);
    this.grains.push({
      voice: grain.voice, env: voice, data,
      startFrame: grain.start * sampleRate, frames: grain.dur * sampleRate,
      offset: grain.offset * sampleRate, rate: grain.rate, amp: grain.amp, gl, gr,
    });
  }

  process(_inputs, outputs) {
    // Indices, not destructuring or for-of, on the audio thread's path (see oscworklet.js).
    const out = outputs[0];
    const left = out[0];
    const right = out[1];
    const first = currentFrame;
    const end = first + kQuantum;
    const { grains } = this;
    let kept = 0;
    for (let k = 0; k < grains.length; k++) {
      const g = grains[k];
      const stop = g.startFrame + g.frames;
      if (stop <= first) continue;
      grains[kept++] = g;
      if (g.startFrame >= end) continue;
      // The voice's envelope moves slowly: once per quantum per voice, shared by its grains
      // however they interleave with other voices' grains.
      if (g.env.envFrame !== first) this.fillEnvelope(g.env, first);
      this.render(g, first, left, right);
    }
    grains.length = kept;
    return true;
  }

  fillEnvelope(voice, first) {
    const a = envelopeAt(voice, first / sampleRate);
    const b = envelopeAt(voice, (first + kQuantum) / sampleRate);
    const step = (b - a) / kQuantum;
    for (let i = 0; i < kQuantum; i++) voice.env[i] = a + step * i;
    voice.envFrame = first;
  }

  // The sin² window as (1 - cos) / 2, the cosine by its two-term recurrence: no sine per sample.
  render(g, first, left, right) {
    const from = Math.max(0, Math.ceil(g.startFrame - first));
    const to = Math.min(kQuantum, Math.ceil(g.startFrame + g.frames - first));
    const { data, rate, frames } = g;
    const last = data.length - 1;
    const step = 2 * Math.PI / frames;
    const twoCos = 2 * Math.cos(step);
    const age = first + from - g.startFrame;
    let pos = g.offset + age * rate;
    let cosPrev = Math.cos(step * (age - 1));
    let cos = Math.cos(step * age);
    const gl = g.amp * g.gl * 0.5;
    const gr = g.amp * g.gr * 0.5;
    const env = g.env.env;
    for (let i = from; i < to; i++) {
      const i0 = pos | 0; // never negative: offsets and rates are
      if (i0 >= last) break;
      const sample = data[i0] + (pos - i0) * (data[i0 + 1] - data[i0]);
      const value = sample * (1 - cos) * env[i];
      left[i] += value * gl;
      right[i] += value * gr;
      const next = twoCos * cos - cosPrev;
      cosPrev = cos;
      cos = next;
      pos += rate;
    }
  }
}

registerProcessor('nvl-grains', GrainPlayer);
