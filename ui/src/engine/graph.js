// The global graph: voice and grain buses, joystick blend, chorus, ping-pong echo,
// reverb (a worklet once the module is there, a convolver before and without), stereo width, volume, compressor and soft clipper, plus the
// engine-wide modulators every voice plugs into. Built once per audio context.
import { reverbImpulse, shaperCurve } from './gen/impulse.js';
import { CHORUS_MODES } from '../generated/engine.js';

export const kGlide = 0.03; // time constant of every parameter change, seconds
const kChorusGlide = 0.05;
const kNoiseSeconds = 3;
export const kScopeFrame = 1024;


const glide = (ctx, param, value, tau = kGlide) => param.setTargetAtTime(value, ctx.currentTime, tau);

// The echo's feedback low-pass is resonant (about +2 dB near its cutoff): feedback is capped
// so one round trip never gains at any frequency, else the echo would run away.
const kMaxEchoLoopGain = 0.98;
function stableFeedbackLimit(lowPass, sr) {
  const steps = 2048;
  const hz = Float32Array.from({ length: steps - 1 }, (_, i) => (i + 1) * sr / 2 / steps);
  const magnitude = new Float32Array(hz.length);
  lowPass.getFrequencyResponse(hz, magnitude, new Float32Array(hz.length));
  return kMaxEchoLoopGain / Math.max(1, ...magnitude);
}

function sine(ctx, hz) {
  const osc = new OscillatorNode(ctx, { type: 'sine', frequency: hz });
  osc.start();
  return osc;
}

export class Graph {
  constructor(ctx, rng) {
    this.ctx = ctx;
    const gain = (value = 1, opts = {}) => new GainNode(ctx, { gain: value, ...opts });

    // 1. Buses and the joystick blend.
    this.voiceBus = gain();
    this.grainBus = gain();
    this.synthGain = gain();
    this.grainJoy = gain();
    this.tone = new BiquadFilterNode(ctx, { type: 'lowpass', Q: 0, frequency: 9000 });
    this.tone.frequency.automationRate = 'k-rate'; // no filter redesign per sample while it glides
    this.preMix = gain();
    // A ring modulator's products and some grain sources carry a little DC: the buses lose it
    // before the effects, a few hertz below anything played.
    this.lowCut = new BiquadFilterNode(ctx, { type: 'highpass', frequency: 5, Q: -3.01 });
    this.lowCut.connect(this.preMix);
    this.voiceBus.connect(this.synthGain).connect(this.lowCut);
    this.grainBus.connect(this.tone).connect(this.grainJoy).connect(this.lowCut);
    this.bright = new ConstantSourceNode(ctx, { offset: 0 });
    this.bright.start();

    // 2. Chorus: two delays whose times two sine LFOs push apart.
    this.chorusOut = gain();
    this.chorusDry = gain();
    this.chorusWet = gain(0);
    this.preMix.connect(this.chorusDry).connect(this.chorusOut);
    const split = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
    const merge = new ChannelMergerNode(ctx, { numberOfInputs: 2 });
    this.chorusL = new DelayNode(ctx, { maxDelayTime: 0.1, delayTime: 0.008 });
    this.chorusR = new DelayNode(ctx, { maxDelayTime: 0.1, delayTime: 0.011 });
    this.preMix.connect(split);
    split.connect(this.chorusL, 0).connect(merge, 0, 0);
    split.connect(this.chorusR, 1).connect(merge, 0, 1);
    merge.connect(this.chorusWet).connect(this.chorusOut);
    this.chorusLfo = [sine(ctx, 0.5), sine(ctx, 0.1)];
    this.chorusDepth = [gain(0), gain(0)];
    for (let i = 0; i < 2; i++) {
      const minus = gain(-1);
      this.chorusLfo[i].connect(this.chorusDepth[i]);
      this.chorusDepth[i].connect(this.chorusL.delayTime);
      this.chorusDepth[i].connect(minus).connect(this.chorusR.delayTime);
    }

    // 3. to 5. Dry path, ping-pong echo and reverb into the sum.
    this.sum = gain();
    this.reverbDry = gain();
    this.chorusOut.connect(this.reverbDry).connect(this.sum);
    this.echoSend = gain(0, { channelCount: 1, channelCountMode: 'explicit', channelInterpretation: 'speakers' });
    this.echoL = new DelayNode(ctx, { maxDelayTime: 3, delayTime: 0.4 });
    this.echoR = new DelayNode(ctx, { maxDelayTime: 3, delayTime: 0.4 });
    this.echoLP = new BiquadFilterNode(ctx, { type: 'lowpass', frequency: 3500, Q: 1 });
    this.echoFeedbackLimit = stableFeedbackLimit(this.echoLP, ctx.sampleRate);
    this.echoFb = gain(0);
    const echoReturn = new ChannelMergerNode(ctx, { numberOfInputs: 2 });
    this.chorusOut.connect(this.echoSend).connect(this.echoL).connect(this.echoR);
    this.echoR.connect(this.echoLP).connect(this.echoFb).connect(this.echoL);
    this.echoL.connect(echoReturn, 0, 0);
    this.echoR.connect(echoReturn, 0, 1);
    echoReturn.connect(this.sum);
    this.reverbSend = gain(0);
    this.convolver = new ConvolverNode(ctx, { disableNormalization: true });
    this.chorusOut.connect(this.reverbSend);
    echoReturn.connect(this.reverbSend);
    this.reverbSend.connect(this.convolver).connect(this.sum);
    this.reverb = null;
    this.reverbSeconds = 0;
    this.impulseSeconds = -1;
    this.impulseTimer = 0;
    this.held = false;
    this.heldImpulse = null;

    // 6. Width: left = mid + side, right = mid - side, as four cross gains.
    const wSplit = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
    const wMerge = new ChannelMergerNode(ctx, { numberOfInputs: 2 });
    this.sum.connect(wSplit);
    this.same = [gain(0.5), gain(0.5)];
    this.cross = [gain(0.5), gain(0.5)];
    wSplit.connect(this.same[0], 0).connect(wMerge, 0, 0);
    wSplit.connect(this.cross[0], 0).connect(wMerge, 0, 1);
    wSplit.connect(this.same[1], 1).connect(wMerge, 0, 1);
    wSplit.connect(this.cross[1], 1).connect(wMerge, 0, 0);

    // 7. Output stage and the scope's taps.
    this.volume = gain(0.7);
    this.compressor = new DynamicsCompressorNode(ctx, { threshold: -16, knee: 12, ratio: 3, attack: 0.02, release: 0.4 });
    this.clipper = new WaveShaperNode(ctx, { curve: shaperCurve(), oversample: '2x' }); // as the native clipper
    wMerge.connect(this.volume).connect(this.compressor).connect(gain(0.5)).connect(this.clipper).connect(ctx.destination);
    const scopeSplit = new ChannelSplitterNode(ctx, { numberOfOutputs: 2 });
    this.clipper.connect(scopeSplit);
    this.analysers = [0, 1].map(ch => {
      const a = new AnalyserNode(ctx, { fftSize: kScopeFrame, smoothingTimeConstant: 0 });
      scopeSplit.connect(a, ch);
      return a;
    });

    // 8. Engine-wide modulators: vibrato, filter LFO and the ring's slow sweep.
    this.vibrato = gain(0);
    this.vibLfo = sine(ctx, 5);
    this.vibLfo.connect(this.vibrato);
    // Pitch bend in cents, into every oscillator beside the vibrato (grains read bendCents).
    this.bend = new ConstantSourceNode(ctx, { offset: 0 });
    this.bend.start();
    this.bendCents = 0;
    this.filterLfo = gain(0);
    this.filterLfoOsc = sine(ctx, 0.2);
    this.filterLfoOsc.connect(this.filterLfo);
    this.sweep = gain(0);
    sine(ctx, 0.06).connect(this.sweep);

    this.rng = rng;
    this.noiseBuffer = null;
  }

  // One 3-second stereo white noise every voice loops from its own offset, made when a
  // note first needs it so the first note is not kept waiting.
  get noise() {
    if (!this.noiseBuffer) {
      const frames = Math.floor(kNoiseSeconds * this.ctx.sampleRate);
      this.noiseBuffer = this.ctx.createBuffer(2, frames, this.ctx.sampleRate);
      for (let ch = 0; ch < 2; ch++) {
        const data = this.noiseBuffer.getChannelData(ch);
        for (let i = 0; i < frames; i++) data[i] = 2 * this.rng.next() - 1;
      }
    }
    return this.noiseBuffer;
  }

  // Native parameter values (choices as indices) of the whole patch.
  setBend(cents) {
    this.bendCents = cents;
    this.bend.offset.setTargetAtTime(cents, this.ctx.currentTime, 0.005);
  }

  apply(p) {
    const { ctx } = this;
    glide(ctx, this.grainBus.gain, p.gMix * 1.2);
    glide(ctx, this.tone.frequency, Math.min(p.gTone, 0.49 * ctx.sampleRate));
    const [rate1, depth1, rate2, depth2, wet] = CHORUS_MODES[Math.min(3, Math.max(0, Math.round(p.chorus)))];
    this.chorusLfo[0].frequency.setValueAtTime(rate1, ctx.currentTime);
    this.chorusLfo[1].frequency.setValueAtTime(rate2, ctx.currentTime);
    glide(ctx, this.chorusDepth[0].gain, depth1, kChorusGlide);
    glide(ctx, this.chorusDepth[1].gain, depth2, kChorusGlide);
    glide(ctx, this.chorusWet.gain, wet, kChorusGlide);
    glide(ctx, this.chorusDry.gain, 1 - 0.3 * wet, kChorusGlide);
    glide(ctx, this.reverbDry.gain, 1 - 0.45 * p.rMix);
    glide(ctx, this.reverbSend.gain, 1.2 * p.rMix);
    glide(ctx, this.echoSend.gain, p.dMix);
    glide(ctx, this.echoL.delayTime, p.dTime);
    glide(ctx, this.echoR.delayTime, p.dTime);
    glide(ctx, this.echoFb.gain, Math.min(p.dFb, this.echoFeedbackLimit));
    const side = 0.5 * 0.72 * p.width;
    for (const g of this.same) glide(ctx, g.gain, 0.5 + side);
    for (const g of this.cross) glide(ctx, g.gain, 0.5 - side);
    glide(ctx, this.volume.gain, p.volume);
    this.vibLfo.frequency.setValueAtTime(p.vibRate, ctx.currentTime);
    glide(ctx, this.vibrato.gain, p.vibDepth);
    this.filterLfoOsc.frequency.setValueAtTime(p.lfoRate, ctx.currentTime);
    glide(ctx, this.filterLfo.gain, p.lfoDepth);
    glide(ctx, this.sweep.gain, 1200 * p.ringSweep);
    this.scheduleImpulse(p.rSize);
  }

  // Audio starts: the reverb time chosen while held takes effect.
  release() {
    this.held = false;
    if (this.heldImpulse !== null) this.scheduleImpulse(this.heldImpulse, 0);
    this.heldImpulse = null;
  }

  // The worklet reverb takes over from the convolver: far cheaper on the audio thread, and
  // a new reverb time needs no impulse computed on the page's thread.
  useWorkletReverb() {
    this.reverb = new AudioWorkletNode(this.ctx, 'nvl-reverb', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { seconds: this.reverbSeconds },
    });
    clearTimeout(this.impulseTimer);
    this.heldImpulse = null;
    this.reverbSend.disconnect(this.convolver);
    this.convolver.disconnect();
    this.convolver = null;
    this.reverbSend.connect(this.reverb).connect(this.sum);
  }

  setJoystick({ synth, grains, y }) {
    glide(this.ctx, this.synthGain.gain, synth);
    glide(this.ctx, this.grainJoy.gain, grains);
    glide(this.ctx, this.bright.offset, (0.5 - y) * 4800);
  }

  // The impulse is rebuilt a moment after the reverb time stops moving. While the graph is
  // held before audio starts, only the first one is built: browsing patches in silence
  // should not keep the page's thread computing impulses nobody hears.
  scheduleImpulse(seconds, delayMs = 250) {
    this.reverbSeconds = seconds;
    if (this.reverb) {
      this.reverb.port.postMessage({ type: 'size', seconds });
      return;
    }
    if (this.held && this.impulseSeconds !== -1) {
      this.heldImpulse = seconds;
      return;
    }
    if (seconds === this.impulseSeconds) return;
    this.impulseSeconds = seconds;
    clearTimeout(this.impulseTimer);
    this.impulseTimer = setTimeout(() => {
      const sr = this.ctx.sampleRate;
      const [l, r] = reverbImpulse(seconds, sr);
      const buffer = this.ctx.createBuffer(2, l.length, sr);
      buffer.copyToChannel(l, 0);
      buffer.copyToChannel(r, 1);
      this.convolver.buffer = buffer;
    }, delayMs);
  }
}
