// One sounding note: two unison oscillator banks, the ring modulator on bank A, noise, a
// two-stage filter, amplifier and filter envelopes, and a slow drift of pitch and pan. Where
// the browser has audio worklets it is one worklet node (oscworklet.js); elsewhere the
// browser's nodes with envelopes as parameter automation. Its grains live in grains.js.
import { keyPitch } from '../tuning.js';

export const kLead = 0.005; // a note starts this far ahead of the context's clock
const kFastRelease = 0.015;
const kFastRemove = 0.15;
const kGlideSlow = 0.05;
const WAVES = ['sawtooth', 'square', 'triangle', 'sine'];
const RING_WAVES = ['sine', 'triangle', 'square'];
const FILTERS = ['lowpass', 'bandpass', 'highpass'];

export const noteHz = note => keyPitch(note).hz;
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const pick = (list, v) => list[Math.round(v)] ?? list[0];
const glide = (ctx, param, value, tau = 0.03) => param.setTargetAtTime(value, ctx.currentTime, tau);

// Pitch, cutoff and pan modulation is read once per render quantum (128 samples), like the
// native engine's control periods; a-rate inputs would redesign filters and recompute
// frequencies every sample.
function controlRate(...params) {
  for (const param of params) param.automationRate = 'k-rate';
}

export function baseCutoff(p, note) {
  return clamp(p.cutoff * 2 ** (p.keytrack * keyPitch(note).semis / 12), 20, 20000);
}

// Low-pass cutoffs of the ring oscillator and of bank A's ring path.
export function ringCutoffs(p, note, sr) {
  const fm = p.ringRatio * noteHz(note);
  const sineRing = Math.round(p.ringWave) === 0;
  const top = sineRing ? fm : Math.min(7 * fm, 0.23 * sr);
  return { osc: sineRing ? 0.45 * sr : top, path: Math.max(300, 0.47 * sr - 1.08 * top) };
}

// Everything a voice needs from the engine: the context, the global graph and the random stream.
export class Voice {
  constructor(env, note, velocity, p) {
    const { ctx, graph, rng } = env;
    this.ctx = ctx;
    this.note = note;
    this.released = false;
    this.stolen = false;
    this.finished = false;
    this.sources = [];
    this.nodes = [];
    const t0 = ctx.currentTime + kLead;
    this.startTime = t0;
    const f = noteHz(note);
    this.noteHz = f;
    const U = clamp(Math.round(p.unison), 1, 4);
    this.unison = U;

    // Oscillator banks; a random start inside the first period stands for a random phase.
    // The random stream is drawn in the native voice's order: the banks' phases and
    // detunes, the drift's rate, the scan's phase, then the noise.
    const s = this.gains(p);
    this.bankA = [];
    this.bankB = [];
    const oscs = [];
    for (const [bank, wave, freq, list] of [['A', p.oscAWave, f * 2 ** p.oscAOct, this.bankA], ['B', p.oscBWave, f * 2 ** (p.oscBOct + p.oscBSemi / 12), this.bankB]]) {
      for (let k = 0; k < U; k++) {
        const c = U === 1 ? 0 : 2 * k / (U - 1) - 1;
        const phase = rng.next();
        const cents = c * p.detune * 0.5 + (bank === 'B' ? p.oscBFine : 0) + (rng.next() - 0.5) * 4;
        const level = bank === 'A' ? s.dryA : s.gainB;
        const pan = clamp((bank === 'A' ? c : -0.8 * c) * p.spread, -1, 1);
        oscs.push({ wave: pick(WAVES, wave), hz: freq, cents, phase, level, pan, ring: bank === 'A', list, c });
      }
    }
    const driftHz = 0.04 + 0.2 * rng.next();
    this.scanPhase = 6.28 * rng.next();
    const noiseStart = p.noise > 0 ? rng.next() : null;
    const ringed = s.ring > 1e-5; // only a voice that starts with ring amount and osc A level has one
    const peak = 0.16 * (0.45 + 0.55 * velocity);
    this.player = env.player;

    // Once the worklet module is there, the whole voice is one worklet node; before that,
    // and without worklets, the browser's nodes.
    if (env.player.node) {
      this.buildWorklet(env, p, { t0, oscs, ringed, driftHz, noiseStart, peak });
    } else {
      this.buildNodes(env, p, { t0, oscs, ringed, driftHz, noiseStart, peak });
    }
    if (this.player.worklet) {
      this.id = this.player.startVoice(t0, p);
    } else {
      this.grainEnv = this.node(new GainNode(ctx, { gain: 0 }));
      this.grainEnv.connect(graph.grainBus);
      const g = this.grainEnv.gain;
      g.setValueAtTime(0, t0);
      g.linearRampToValueAtTime(1, t0 + p.gAtk);
      g.setTargetAtTime(p.gSus, t0 + p.gAtk, Math.max(1e-4, p.gDec / 3));
    }

    // Grain schedule (grains.js).
    this.nextGrainTime = t0;
    this.grainStopTime = Infinity;
  }

  node(n) {
    this.nodes.push(n);
    return n;
  }

  buildWorklet(env, p, { t0, oscs, ringed, driftHz, noiseStart, peak }) {
    const { ctx, graph } = env;
    const s = this.gains(p);
    for (const o of oscs) o.list.push({ c: o.c });
    const ring = ringed ? { wave: WAVES.indexOf(pick(RING_WAVES, p.ringWave)), depth: s.ring, fadeSeconds: p.ringAtk, ...this.ringTargets(p, ctx.sampleRate) } : null;
    // Inputs: pitch cents (vibrato), ring sweep cents, filter cents (LFO and brightness).
    this.banks = this.node(new AudioWorkletNode(ctx, 'nvl-oscillators', {
      numberOfInputs: 3, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: {
        t0,
        oscs: oscs.map(({ wave, hz, cents, phase, level, pan, ring: r }) => ({ wave: WAVES.indexOf(wave), hz, cents, phase: (1 - phase) % 1, level, pan, ring: r })),
        ring,
        filter: this.filterSettings(p),
        amp: { peak, atk: p.aA, dec: p.aD, sus: p.aS },
        filterEnv: { cents: p.fEnv * 6000, atk: p.fA, dec: p.fD, sus: p.fS },
        drift: { hz: driftHz, cents: 10 * p.drift, pan: 0.7 * p.panMove },
        noise: { level: 0.5 * p.noise, seed: noiseStart ?? 0.5 },
      },
    }));
    graph.vibrato.connect(this.banks, 0, 0);
    graph.bend.connect(this.banks, 0, 0);
    if (ring) graph.sweep.connect(this.banks, 0, 1);
    for (const cents of [graph.filterLfo, graph.bright]) cents.connect(this.banks, 0, 2);
    this.banks.connect(graph.voiceBus);
    this.ringInBanks = Boolean(ring);
  }

  buildNodes(env, p, { t0, oscs, ringed, driftHz, noiseStart, peak }) {
    const { ctx, graph } = env;
    const node = n => this.node(n);
    const source = n => {
      this.sources.push(n);
      return node(n);
    };
    const gain = value => node(new GainNode(ctx, { gain: value }));

    // Filter, amplifier and pan motion, from the end of the chain back.
    this.pan = node(new StereoPannerNode(ctx, { pan: 0 }));
    controlRate(this.pan.pan);
    this.pan.connect(graph.voiceBus);
    this.amp = gain(0);
    this.amp.connect(this.pan);
    this.filterEnv = source(new ConstantSourceNode(ctx, { offset: 0 }));
    // Always stereo: on a busy page, where the sources start late, a filter left to count its
    // input's channels stayed at one, and the centred tone came out 3 dB down on each side.
    this.filters = [0, 1].map(() => node(new BiquadFilterNode(ctx, {
      frequency: baseCutoff(p, this.note), channelCount: 2, channelCountMode: 'explicit',
    })));
    for (const flt of this.filters) controlRate(flt.frequency, flt.detune, flt.Q, flt.gain);
    this.filters[0].connect(this.filters[1]).connect(this.amp);
    this.setFilter(p, true);
    for (const flt of this.filters) {
      this.filterEnv.connect(flt.detune);
      graph.filterLfo.connect(flt.detune);
      graph.bright.connect(flt.detune);
    }
    this.pre = this.filters[0];

    // Drift: one slow sine per voice into every oscillator's detune and into the pan.
    this.drift = source(new OscillatorNode(ctx, { type: 'sine', frequency: driftHz }));
    this.driftCents = gain(10 * p.drift);
    this.driftPan = gain(0.7 * p.panMove);
    this.drift.connect(this.driftCents);
    this.drift.connect(this.driftPan).connect(this.pan.pan);

    for (const { wave, hz, cents, phase, level, pan, list, c } of oscs) {
      const osc = source(new OscillatorNode(ctx, { type: wave, frequency: hz, detune: cents }));
      controlRate(osc.frequency, osc.detune);
      const levelNode = gain(level);
      const panner = node(new StereoPannerNode(ctx, { pan }));
      controlRate(panner.pan);
      osc.connect(levelNode).connect(panner).connect(this.pre);
      this.driftCents.connect(osc.detune);
      graph.vibrato.connect(osc.detune);
      graph.bend.connect(osc.detune);
      osc.start(t0 + phase / hz);
      list.push({ osc, level: levelNode, panner, c });
    }
    this.drift.start(t0);
    if (ringed) this.buildRing(env, p, t0, this.gains(p).ring);

    if (noiseStart !== null) {
      const noise = source(new AudioBufferSourceNode(ctx, { buffer: graph.noise, loop: true }));
      this.noiseGain = gain(0.5 * p.noise);
      noise.connect(this.noiseGain).connect(this.pre);
      noise.start(t0, noiseStart * graph.noise.duration);
    }

    // Envelopes. Automation whose attack is already being rendered when it reaches the audio
    // thread can be skipped, leaving the level creeping up at the decay's pace: they start
    // beyond the render buffer from the clock as it is once the nodes are built.
    const te = Math.max(t0, ctx.currentTime + (ctx.baseLatency || 0) + kLead);
    const a = this.amp.gain;
    a.setValueAtTime(0, te);
    a.linearRampToValueAtTime(peak, te + p.aA);
    a.setTargetAtTime(peak * p.aS, te + p.aA, Math.max(1e-4, p.aD / 3));
    const fe = this.filterEnv.offset;
    const cents = p.fEnv * 6000;
    fe.setValueAtTime(0, te);
    fe.linearRampToValueAtTime(cents, te + p.fA);
    fe.setTargetAtTime(cents * p.fS, te + p.fA, Math.max(1e-4, p.fD / 3));
    this.filterEnv.start(t0);
  }

  buildRing(env, p, t0, depth) {
    const { ctx, graph } = env;
    const node = n => this.node(n);
    const cut = ringCutoffs(p, this.note, ctx.sampleRate);
    this.ringOsc = node(new OscillatorNode(ctx, { type: pick(RING_WAVES, p.ringWave), frequency: p.ringRatio * this.noteHz }));
    controlRate(this.ringOsc.frequency, this.ringOsc.detune);
    this.sources.push(this.ringOsc);
    graph.sweep.connect(this.ringOsc.detune);
    this.ringLP = [0, 1].map(() => node(new BiquadFilterNode(ctx, { type: 'lowpass', Q: 0, frequency: cut.osc })));
    for (const lp of this.ringLP) controlRate(lp.frequency, lp.detune, lp.Q, lp.gain);
    const fade = node(new GainNode(ctx, { gain: 0 }));
    fade.gain.setValueAtTime(0, t0);
    fade.gain.linearRampToValueAtTime(1, t0 + Math.max(0.001, p.ringAtk));
    this.ringDepth = node(new GainNode(ctx, { gain: depth }));
    this.ringOsc.connect(this.ringLP[0]).connect(this.ringLP[1]).connect(fade).connect(this.ringDepth);
    this.ringPath = [];
    for (const { osc, panner } of this.bankA) {
      const lp = [0, 1].map(() => node(new BiquadFilterNode(ctx, { type: 'lowpass', Q: 0, frequency: cut.path })));
      for (const f of lp) controlRate(f.frequency, f.detune, f.Q, f.gain);
      const product = node(new GainNode(ctx, { gain: 0 }));
      this.ringDepth.connect(product.gain);
      osc.connect(lp[0]).connect(lp[1]).connect(product).connect(panner);
      this.ringPath.push(...lp);
    }
    this.ringOsc.start(t0);
  }

  ringTargets(p, sr) {
    const cut = ringCutoffs(p, this.note, sr);
    return { hz: p.ringRatio * this.noteHz, oscCut: cut.osc, pathCut: cut.path };
  }

  gains(p) {
    const g = 1 / Math.sqrt(this.unison);
    return { dryA: p.oscALvl * g * (1 - 0.75 * p.ringAmt), gainB: p.oscBLvl * g, ring: p.ringAmt * p.oscALvl * g * 1.4 };
  }

  // Mode (index into the browser's filter types), base cutoff and the two sections' damping
  // (1 / Q): Q 1 and the resonance in dB for low- and high-pass, 0.6 + 0.25 per dB for both
  // band-pass sections.
  filterSettings(p) {
    const type = pick(FILTERS, p.fType);
    const k = [0, 1].map(i => (type === 'bandpass' ? 1 / (0.6 + 0.25 * p.reso) : i === 0 ? 1 : 10 ** (-p.reso / 20)));
    return { mode: FILTERS.indexOf(type), base: baseCutoff(p, this.note), k };
  }

  setFilter(p, immediate = false) {
    if (this.banks) {
      this.banks.port.postMessage({ type: 'filter', ...this.filterSettings(p) });
      return;
    }
    if (!this.filters) return;
    const type = pick(FILTERS, p.fType);
    const base = baseCutoff(p, this.note);
    this.filters.forEach((flt, i) => {
      flt.type = type;
      const q = type === 'bandpass' ? 0.6 + 0.25 * p.reso : i === 0 ? 0 : p.reso;
      if (immediate) {
        flt.Q.value = q;
        flt.frequency.value = base;
      } else {
        glide(this.ctx, flt.Q, q);
        glide(this.ctx, flt.frequency, base);
      }
    });
  }

  // The parameters a sounding voice follows.
  update(p) {
    const { ctx } = this;
    this.setFilter(p);
    const s = this.gains(p);
    if (this.banks) {
      const levels = [...this.bankA.map(() => s.dryA), ...this.bankB.map(() => s.gainB)];
      const pans = [...this.bankA.map(({ c }) => clamp(c * p.spread, -1, 1)), ...this.bankB.map(({ c }) => clamp(-0.8 * c * p.spread, -1, 1))];
      this.banks.port.postMessage({ type: 'mix', levels, pans, driftCents: 10 * p.drift, driftPan: 0.7 * p.panMove, noise: 0.5 * p.noise });
      if (this.ringInBanks) this.banks.port.postMessage({ type: 'ring', depth: s.ring, ...this.ringTargets(p, ctx.sampleRate) });
      return;
    }
    for (const { level, panner, c } of this.bankA) {
      glide(ctx, level.gain, s.dryA);
      glide(ctx, panner.pan, clamp(c * p.spread, -1, 1), kGlideSlow);
    }
    for (const { level, panner, c } of this.bankB) {
      glide(ctx, level.gain, s.gainB);
      glide(ctx, panner.pan, clamp(-0.8 * c * p.spread, -1, 1), kGlideSlow);
    }
    if (this.ringDepth) {
      glide(ctx, this.ringDepth.gain, s.ring);
      const cut = ringCutoffs(p, this.note, ctx.sampleRate);
      glide(ctx, this.ringOsc.frequency, p.ringRatio * this.noteHz, kGlideSlow);
      for (const lp of this.ringLP) glide(ctx, lp.frequency, cut.osc, kGlideSlow);
      for (const lp of this.ringPath) glide(ctx, lp.frequency, cut.path, kGlideSlow);
    }
    if (this.noiseGain) glide(ctx, this.noiseGain.gain, 0.5 * p.noise);
    glide(ctx, this.driftCents.gain, 10 * p.drift, kGlideSlow);
    glide(ctx, this.driftPan.gain, 0.7 * p.panMove, kGlideSlow);
  }

  // Every envelope falls from where it is; sources stop once the longest tail is over.
  release(p) {
    if (this.released) return;
    this.released = true;
    const t = this.ctx.currentTime;
    const fall = (param, seconds) => {
      param.cancelAndHoldAtTime(t);
      param.setTargetAtTime(0, t, Math.max(1e-4, seconds / 4));
    };
    if (this.banks) {
      this.banks.port.postMessage({ type: 'release', t, ampTau: Math.max(1e-4, p.aR / 4), filterTau: Math.max(1e-4, p.fR / 4) });
    } else {
      fall(this.amp.gain, p.aR);
      fall(this.filterEnv.offset, p.fR);
    }
    if (this.grainEnv) fall(this.grainEnv.gain, p.gRel);
    else this.player.post({ type: 'fall', id: this.id, t, tau: Math.max(1e-4, p.gRel / 4) });
    this.grainStopTime = t + 1.3 * p.gRel;
    this.end(t + Math.max(p.aR, p.gMix > 0 ? p.gRel : 0, 0.1) * 1.4 + 0.3, 0.3);
  }

  // Stealing and panic: a 15 ms fall, gone after 150 ms.
  kill() {
    const t = this.ctx.currentTime;
    const wasReleased = this.released;
    this.released = true;
    this.stolen = true;
    this.grainStopTime = 0;
    this.banks?.port.postMessage({ type: 'release', t, ampTau: kFastRelease, filterTau: null });
    for (const param of [this.amp?.gain, this.grainEnv?.gain].filter(Boolean)) {
      param.cancelAndHoldAtTime(t);
      param.setTargetAtTime(0, t, kFastRelease);
    }
    if (!this.grainEnv) this.player.post({ type: 'fall', id: this.id, t, tau: kFastRelease });
    if (!wasReleased || t + kFastRemove < this.stopAt) this.end(t + kFastRemove, 0);
  }

  end(stopAt, removeAfter) {
    this.stopAt = stopAt;
    this.banks?.port.postMessage({ type: 'stop', t: stopAt });
    for (const src of this.sources) {
      try {
        src.stop(stopAt);
      } catch {
        // a source that never started has nothing to stop
      }
    }
    clearTimeout(this.removeTimer);
    const ms = (stopAt + removeAfter - this.ctx.currentTime) * 1000;
    this.removeTimer = setTimeout(() => this.remove(), Math.max(0, ms));
  }

  remove() {
    if (this.finished) return;
    this.finished = true;
    for (const n of this.nodes) n.disconnect();
    if (!this.grainEnv) this.player.post({ type: 'end', id: this.id });
    this.onRemoved?.(this);
  }
}
