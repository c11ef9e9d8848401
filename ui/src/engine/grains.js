// Grain scheduling: every 50 ms (and at its note-on) each voice looks 0.15 s ahead and
// starts the grains that fall into that window. Where the browser has audio worklets, one grain player
// renders them all on the audio thread (player.js); elsewhere each grain is a
// buffer player with a sin² gain curve and a stereo panner, feeding the voice's grain
// envelope.

// Twenty runs a second: each run costs the page's thread and a message to the audio thread,
// and the look-ahead leaves 100 ms for a late timer.
export const kSchedulerMs = 50;
export const kLookAhead = 0.15;
const kMaxAttempts = 40;
const kCurvePoints = 64;

const WINDOW = Float32Array.from({ length: kCurvePoints }, (_, i) => Math.sin(Math.PI * i / (kCurvePoints - 1)) ** 2);

// The buffer of a source for a grain at fT Hz, and its playback ratio; null when none fits.
export function chooseBuffer(source, fT) {
  if (source.multi) {
    let best = null;
    let bestDistance = Infinity;
    for (const buf of source.bufs) {
      const distance = Math.abs(Math.log(fT / buf.f0));
      if (distance < bestDistance) {
        best = buf;
        bestDistance = distance;
      }
    }
    return best && { buf: best, ratio: fT / best.f0 };
  }
  const ratio = fT / 220;
  const buf = source.bufs.find(b => ratio <= b.R);
  return buf ? { buf, ratio } : null;
}

// Starts the voice's grains up to `until`; returns how many were started.
export function scheduleGrains(env, voice, p, until) {
  const { ctx, rng, sources } = env;
  const now = ctx.currentTime;
  if (p.gMix <= 0.001) {
    voice.nextGrainTime = until;
    return 0;
  }
  if (voice.stolen || (voice.released && now > voice.grainStopTime)) return 0;
  if (voice.nextGrainTime < now) voice.nextGrainTime = now;
  let started = 0;
  for (let attempt = 0; attempt < kMaxAttempts && voice.nextGrainTime < until; attempt++) {
    const S = voice.nextGrainTime;
    if (voice.released && S > voice.grainStopTime) break;
    const source = sources.get(Math.min(6, Math.max(0, Math.round(p.gSrc))));
    if (source?.bufs.length) {
      if (startGrain(env, voice, p, source, S)) started++;
    }
    voice.nextGrainTime += (0.4 + 1.2 * rng.next()) / Math.max(1, p.gDens);
  }
  return started;
}

function startGrain(env, voice, p, source, S) {
  const { ctx, rng } = env;
  if (!env.player.worklet && !voice.grainEnv) return false; // started before the worklet failed to load
  const dur = p.gSize / 1000 * (0.75 + 0.5 * rng.next());
  let fT = voice.noteHz * 2 ** (((2 * rng.next() - 1) * p.gJit + env.graph.bendCents) / 1200);
  const up = p.gShim > rng.next();
  if (up) fT *= 2;
  const choice = chooseBuffer(source, fT);
  if (!choice) return false;
  const { buf, ratio } = choice;
  const bufDur = buf.length / ctx.sampleRate;
  if (dur * ratio > 0.9 * bufDur) return false;
  const scan = 0.45 * p.gScan * Math.sin(0.42 * (S - voice.startTime) + voice.scanPhase);
  const pos = Math.min(1, Math.max(0, p.gPos + scan + (2 * rng.next() - 1) * p.gSpray * 0.5));
  const amp = 0.13 / Math.sqrt(Math.max(1, p.gDens * dur)) * (up ? 0.6 : 1);
  const pan = (2 * rng.next() - 1) * p.gWidth;
  const offset = (bufDur - dur * ratio) * pos;
  if (env.player.worklet) {
    env.player.addGrain({ voice: voice.id, buf: buf.id, start: S, offset, rate: ratio, dur, amp, pan });
  } else {
    startBufferGrain(ctx, voice, buf.buffer, { S, offset, ratio, dur, amp, pan });
  }
  env.onGrain({ x: pan, y: (Math.log2(fT) - Math.log2(55)) / 7, t: S, d: dur, up });
  return true;
}

function startBufferGrain(ctx, voice, buffer, { S, offset, ratio, dur, amp, pan }) {
  const player = new AudioBufferSourceNode(ctx, { buffer, playbackRate: ratio });
  const shape = new GainNode(ctx, { gain: 0 });
  const panner = new StereoPannerNode(ctx, { pan });
  panner.pan.automationRate = 'k-rate';
  player.connect(shape).connect(panner).connect(voice.grainEnv);
  shape.gain.setValueCurveAtTime(WINDOW.map(w => w * amp), S, dur);
  player.start(S, offset);
  player.stop(S + dur);
  player.onended = () => {
    player.disconnect();
    shape.disconnect();
    panner.disconnect();
  };
}
