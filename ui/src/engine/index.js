// The page's own instrument for an ordinary browser: Web Audio nodes driven by the
// same controls as the plug-in, with Web MIDI input (listened to from the page's start).
// No sound runs until the first note, demo start or panic, because browsers only let audio
// start from a gesture; a MIDI note before one is reported (needsGesture).
// It knows nothing of the page's views: what it needs and what it reports go through
// the callbacks it is given (REPORTS below lists them).
import { P, byId } from '../params.js';
import { fromNorm, toNative } from '../format.js';
import { joyMix } from '../perfmath.js';
import { LIVE_PARAMS, kRandomSeed, kVoiceLimit } from '../generated/engine.js';
import { Random } from './gen/random.js';
import { Graph, kScopeFrame } from './graph.js';
import { Voice } from './voice.js';
import { keyPitch } from '../tuning.js';
import { kLookAhead, kSchedulerMs, scheduleGrains } from './grains.js';
import { SourceBank } from './sources.js';
import { GrainPlayer } from './player.js';
import { startMidi } from './midi.js';

const kStatsMs = 500;
const kGestureCheckMs = 250; // how long a resumed context may take to run
const kScopePoints = 160; // as many as the plug-in's feed, spread over the analysers' frames
const kSilent = 1e-4;
// A context left running renders its effects and modulators forever: after this long
// without sound it is suspended, and the next note resumes it.
const kSuspendMs = 10000;
// Asked of the browser: a little above its interactive latency (Chromium's 10 ms render
// buffer becomes 14.5 ms, its output latency 32 ms becomes 40 ms) for a third fewer
// wake-ups of the audio threads, which cost as much as a voice, and more room before an
// underrun on a busy machine.
const kLatencySeconds = 0.012;

// Parameters a sounding voice follows (as the native voice does); every other voice
// parameter waits for the next note.
const LIVE = new Set(LIVE_PARAMS);
const GLOBAL = new Set(['gMix', 'gTone', 'chorus', 'rMix', 'rSize', 'dMix', 'dTime', 'dFb', 'width', 'volume', 'vibRate', 'vibDepth', 'lfoRate', 'lfoDepth', 'ringSweep']);

// What the engine asks of the page and tells it; every one may be left out.
const REPORTS = {
  values: null, // the patch's values in the store's form, read once (null: the defaults)
  joystick: () => ({ x: 0.5, y: 0.5 }), // the stick's position when audio starts
  noAudio() {}, // a note was tried in a browser without Web Audio
  midiInputs(text) {}, // the MIDI inputs' label changed
  needsGesture() {}, // a MIDI note came while the browser holds the audio until a gesture
  noteOn(note, velocity) {}, // MIDI input, to go the way of the page's own notes
  noteOff(note) {},
  pedal(down) {},
  param(id, value) {}, // a learnt controller moved a parameter (value in the store's form)
  started(clock) {}, // audio runs; clock() is the context's time in seconds
  scopeFrame(left, right) {}, // the latest output points (the two arrays are reused)
  grain(g) {}, // a grain started
  stats({ voices, grainsPerSecond }) {}, // twice a second
};

export class BrowserEngine {
  constructor(reports = {}, nav = globalThis.navigator) {
    this.report = { ...REPORTS, ...reports };
    this.nav = nav;
    this.ctx = null;
    this.failed = false;
    this.started = false;
    this.voices = [];
    this.noteVoice = new Map();
    this.rng = new Random(kRandomSeed);
    const values = this.report.values;
    this.p = Object.fromEntries(P.map(p => [p.id, toNative(p, values?.[p.id] ?? p.def)]));
    this.grainCount = 0;
    this.grainsBySource = {};
    this.lastStats = 0;
    this.scopeFrames = [0, 1].map(() => [new Float32Array(kScopePoints), new Float32Array(kScopePoints)]);
    this.scopeFlip = 0;
    this.raw = new Float32Array(kScopeFrame);
    this.audible = false;
    this.lastSound = 0;
    this.firstSound = null; // context time of the first note, for the benchmark
    this.bendCents = 0;
    this.listening = false;
    this.checking = 0;
  }

  // Web MIDI, asked for once: the inputs are listed (and the browser's question asked) as
  // the page stands, not at the first note.
  listen() {
    if (this.listening) return;
    this.listening = true;
    startMidi(this.nav, { label: text => this.report.midiInputs(text), handle: msg => this.midi(msg) });
  }

  // Creates the audio context and everything on it; false when there is no Web Audio.
  // The context and the whole graph are built as soon as the page has loaded, then held
  // suspended: the first note only resumes it, so its sound is not kept waiting for the
  // device, the graph, the worklet and the sources. A suspended context costs nothing.
  prepare({ hold = false } = {}) {
    if (this.ctx || this.failed) return Boolean(this.ctx);
    const AC = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    try {
      if (AC) this.ctx = new AC({ latencyHint: kLatencySeconds });
    } catch {
      this.ctx = null;
    }
    if (!this.ctx) {
      this.failed = true;
      return false;
    }
    const { ctx } = this;
    if (hold) ctx.suspend();
    this.graph = new Graph(ctx, this.rng);
    this.graph.held = hold;
    this.player = new GrainPlayer(ctx, this.graph.grainBus);
    this.player.onLoad = () => this.graph.useWorkletReverb();
    this.sources = new SourceBank(ctx, this.player);
    this.env = { ctx, graph: this.graph, rng: this.rng, sources: this.sources, player: this.player, onGrain: g => this.grainStarted(g) };
    this.graph.apply(this.p);
    this.graph.setBend(this.bendCents);
    this.sources.startTiered();
    this.sources.want(Math.round(this.p.gSrc));
    return true;
  }

  // Starts audio at the first note, demo start or panic; later calls resume a suspended context.
  ensure() {
    if (!this.prepare()) {
      // Every note tried without audio says so again; the page goes on as an editor.
      this.report.noAudio();
      return false;
    }
    const { ctx } = this;
    // Always resumed: a suspension asked for a moment ago may not show in `state` yet. The
    // silence before the context is suspended again counts from here.
    ctx.resume();
    this.lastSound = performance.now();
    if (this.started) return true;
    this.started = true;
    this.graph.release();
    if (this.nav?.audioSession) this.nav.audioSession.type = 'playback';
    this.timer = setInterval(() => this.tick(), kSchedulerMs);
    this.listen();
    const { x, y } = this.report.joystick();
    this.setJoystick({ x, y, ...joyMix(x, y) });
    this.report.started(() => ctx.currentTime);
    return true;
  }

  start() {
    this.ensure();
  }

  noteOn(note, velocity) {
    if (!keyPitch(note).mapped) return; // the tuning leaves this key silent
    if (!this.ensure()) return;
    const old = this.noteVoice.get(note);
    if (old) {
      old.release(this.p);
      this.noteVoice.delete(note);
    }
    const counted = this.voices.filter(v => !v.stolen && !v.finished);
    if (counted.length >= kVoiceLimit) {
      const victim = counted.find(v => v.released) ?? counted[0];
      for (const [n, v] of this.noteVoice) if (v === victim) this.noteVoice.delete(n);
      victim.kill();
    }
    const voice = new Voice(this.env, note, velocity, this.p);
    voice.onRemoved = v => {
      this.voices = this.voices.filter(x => x !== v);
    };
    this.voices.push(voice);
    this.noteVoice.set(note, voice);
    // Its first grains now, not at the scheduler's next run.
    scheduleGrains(this.env, voice, this.p, this.ctx.currentTime + kLookAhead);
    this.player.flush();
    this.firstSound ??= voice.startTime;
    this.wakeScope();
  }

  noteOff(note) {
    const voice = this.noteVoice.get(note);
    if (!voice) return;
    voice.release(this.p);
    this.noteVoice.delete(note);
  }

  panic() {
    if (!this.ensure()) return;
    for (const v of this.voices) if (!v.finished) v.kill();
    this.noteVoice.clear();
  }

  setParam(id, value) {
    if (!(id in this.p)) return;
    this.p[id] = toNative(byId[id], value);
    if (!this.ctx) return;
    if (GLOBAL.has(id)) this.graph.apply(this.p);
    if (LIVE.has(id)) for (const v of this.voices) if (!v.finished) v.update(this.p);
    if (id === 'gSrc') this.sources.want(Math.round(this.p.gSrc));
  }

  setJoystick(j) {
    this.joy = j;
    this.graph?.setJoystick(j);
  }

  tick() {
    const until = this.ctx.currentTime + kLookAhead;
    for (const v of this.voices) if (!v.finished) scheduleGrains(this.env, v, this.p, until);
    this.player.flush();
    this.feedScope();
    const ms = performance.now();
    if (!this.audible && this.ctx.state === 'running' && ms - this.lastSound > kSuspendMs) this.ctx.suspend();
    if (ms - this.lastStats >= kStatsMs) {
      const voices = this.voices.filter(v => !v.released && !v.finished).length;
      const grainsPerSecond = 2 * this.grainCount;
      this.grainCount = 0;
      this.lastStats = ms;
      this.report.stats({ voices, grainsPerSecond });
    }
  }

  grainStarted(g) {
    this.grainCount++;
    const src = Math.round(this.p.gSrc);
    this.grainsBySource[src] = (this.grainsBySource[src] ?? 0) + 1;
    this.report.grain(g);
  }

  wakeScope() {
    this.audible = true;
    this.lastSound = performance.now();
  }

  // New points while anything sounds; once silent the picture stands and the scope sleeps.
  feedScope() {
    if (!this.audible) return;
    const frame = this.scopeFrames[this.scopeFlip];
    this.scopeFlip ^= 1;
    let peak = 0;
    for (let ch = 0; ch < 2; ch++) {
      this.graph.analysers[ch].getFloatTimeDomainData(this.raw);
      const out = frame[ch];
      for (let i = 0; i < kScopePoints; i++) {
        const v = this.raw[Math.floor(i * kScopeFrame / kScopePoints)];
        out[i] = v;
        peak = Math.max(peak, Math.abs(v));
      }
    }
    this.report.scopeFrame(frame[0], frame[1]);
    if (peak >= kSilent || this.voices.some(v => !v.finished)) this.lastSound = performance.now();
    else this.audible = false;
  }

  midi(msg) {
    const { report } = this;
    switch (msg.type) {
      case 'noteOn':
        report.noteOn(msg.note, msg.velocity);
        this.checkRunning();
        break;
      case 'noteOff': report.noteOff(msg.note); break;
      case 'pedal': report.pedal(msg.down); break;
      case 'param': report.param(msg.id, fromNorm(byId[msg.id], msg.position)); break;
      case 'bend': this.setBend(msg.cents); break;
      default: break;
    }
  }

  setBend(cents) {
    this.bendCents = cents;
    this.graph?.setBend(cents);
  }

  // A note from MIDI asked the context to resume; the browser lets it only after the user's
  // first click or key press, and until then the page says so.
  checkRunning() {
    const { ctx } = this;
    if (!ctx || ctx.state === 'running' || this.checking) return;
    this.checking = setTimeout(() => {
      this.checking = 0;
      if (ctx.state !== 'running') this.report.needsGesture();
    }, kGestureCheckMs);
  }

  // For the tests and the benchmark.
  stats() {
    return {
      state: this.ctx?.state ?? 'none',
      sampleRate: this.ctx?.sampleRate ?? 0,
      voices: this.voices.filter(v => !v.finished).length,
      sounding: this.voices.filter(v => !v.released && !v.finished).map(v => v.note),
      stolen: this.voices.filter(v => v.stolen && !v.finished).map(v => v.note),
      sourceBytes: this.sources?.bytes() ?? 0,
      sources: Object.fromEntries([...(this.sources?.sources ?? new Map())].map(([i, s]) => [i, s.bufs.map(b => b.f0)])),
      grains: { ...this.grainsBySource },
      firstSound: this.firstSound,
    };
  }
}
