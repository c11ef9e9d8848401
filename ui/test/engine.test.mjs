// The page's own engine in a real Chromium with real Web Audio: what comes out of the
// output stage is recorded in the page and analysed here. Autoplay is allowed so the
// tests need no gesture; the page itself starts audio on the first key press.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage } from './browser.mjs';
import { magnitudeAt, strongestHz, rms } from './signal.mjs';

let browser;
// The machine running the tests may be busy: pages get more time than the usual 5 s.
before(async () => {
  browser = await openBrowser({ args: ['--autoplay-policy=no-user-gesture-required'] });
  browser.context.setDefaultTimeout(30000);
});
after(async () => { await browser?.close(); });

// In the page before its scripts: a Web MIDI stand-in (or none) and a recorder of the output.
const SETUP = ({ midi, audio, worklet, noteSoon, gestureRule }) => {
  // The browser's rule, kept even where this headless set-up already counts as a gesture:
  // audio resumes only after a real click or key press.
  if (gestureRule) {
    let gestured = false;
    for (const type of ['pointerdown', 'keydown'])
      window.addEventListener(type, e => { if (e.isTrusted) gestured = true; }, true);
    const resume = AudioContext.prototype.resume;
    AudioContext.prototype.resume = function () { return gestured ? resume.call(this) : Promise.resolve(); };
  }
  if (audio === false) {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  }
  // The recorder keeps its own worklet node when the page is to do without them.
  const TapNode = window.AudioWorkletNode;
  if (worklet === false) delete window.AudioWorkletNode;
  if (midi === 'none') {
    delete Navigator.prototype.requestMIDIAccess;
  } else if (midi === 'blocked') {
    navigator.requestMIDIAccess = () => Promise.reject(new DOMException('refused', 'SecurityError'));
  } else {
    const inputs = new Map();
    for (let i = 0; i < midi; i++) inputs.set(`in${i}`, { id: `in${i}`, onmidimessage: null });
    const access = { inputs, outputs: new Map(), onstatechange: null };
    window.__midi = {
      send: bytes => [...inputs.values()][0].onmidimessage?.({ data: new Uint8Array(bytes) }),
      plug: () => {
        inputs.set('late', { id: 'late', onmidimessage: null });
        access.onstatechange?.({ port: {} });
      },
    };
    navigator.requestMIDIAccess = () => Promise.resolve(access);
    // A note from the keyboard a moment after load, with no gesture of the test's (an
    // evaluate from the test counts as one).
    if (noteSoon) setTimeout(() => window.__midi.send([0x90, 60, 100]), 1500);
  }
  // Left channel of the output stage for `seconds`, as a plain array. Taken on the audio
  // thread by a worklet, so the samples are contiguous even when the page's main thread
  // falls behind (a script processor drops buffers then, and a dropped buffer bends pitch).
  const TAP = `registerProcessor('nvl-test-tap', class extends AudioWorkletProcessor {
    constructor(options) {
      super();
      this.out = new Float32Array(options.processorOptions.total);
      this.n = 0;
    }
    process(inputs) {
      const input = inputs[0][0];
      if (this.n < this.out.length && input) {
        const take = Math.min(input.length, this.out.length - this.n);
        this.out.set(input.subarray(0, take), this.n);
        this.n += take;
        if (this.n === this.out.length) this.port.postMessage(this.out);
      }
      return this.n < this.out.length;
    }
  });`;
  let tapModule = null;
  window.__record = async seconds => {
    const { ctx, graph } = window.nvlEngine;
    tapModule ??= ctx.audioWorklet.addModule(`data:text/javascript,${encodeURIComponent(TAP)}`);
    await tapModule;
    const total = Math.round(seconds * ctx.sampleRate);
    const tap = new TapNode(ctx, 'nvl-test-tap', {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1], processorOptions: { total },
    });
    const done = new Promise(resolve => { tap.port.onmessage = e => resolve(e.data); });
    graph.clipper.connect(tap);
    tap.connect(ctx.destination);
    const out = await done;
    graph.clipper.disconnect(tap);
    tap.disconnect();
    return { sr: ctx.sampleRate, samples: Array.from(out) };
  };
};

const open = (opts = {}) => openPage(browser, { init: [SETUP, { midi: 1, audio: true, ...opts }] });
const stats = page => page.evaluate(() => nvlEngine.stats());
const midi = (page, bytes) => page.evaluate(b => window.__midi.send(b), bytes);
const record = async (page, seconds) => page.evaluate(s => window.__record(s), seconds);
const engineParams = (page, values) => page.evaluate(v => {
  for (const [id, value] of Object.entries(v)) nvlEngine.setParam(id, value);
}, values);
const cents = (hz, ref) => 1200 * Math.log2(hz / ref);
// Until the newest voice has sounded this long on the audio clock (a busy machine may take a while to resume).
const sounding = (page, seconds) => page.waitForFunction(s => nvlEngine.ctx.currentTime > nvlEngine.voices.at(-1).startTime + s, seconds);

// A bare sine on osc A: no unison, modulation, grains or effects.
const PLAIN = {
  oscAWave: 'sine', oscALvl: 0.7, oscBLvl: 0, unison: 1, noise: 0, ringAmt: 0, drift: 0, panMove: 0,
  vibDepth: 0, lfoDepth: 0, fEnv: 0, cutoff: 20000, keytrack: 0, aA: 0.01, aS: 1, gMix: 0,
  chorus: '0', rMix: 0, dMix: 0, dFb: 0, width: 1, volume: 0.7,
};

test('the first key press starts audio, and then the scope draws', async () => {
  const page = await open();
  // Built at load and held, so the key press has only to resume it.
  await page.waitForFunction(() => nvlEngine.ctx?.state === 'suspended');
  const idle = await page.locator('#stats').innerText();
  await page.keyboard.down('KeyA');
  await page.waitForFunction(() => nvlEngine.ctx?.state === 'running');
  await page.waitForFunction(() => /^Voices 1\/8 · Grains \d+ \/s · L\/R correlation -?\d\.\d\d$/.test(document.getElementById('stats').textContent));
  await page.waitForFunction(() => Number(document.getElementById('stats').dataset.particles) > 0);
  assert.notEqual(await page.locator('#stats').innerText(), idle);
  assert.deepEqual((await stats(page)).sounding, [48]);
  await page.keyboard.up('KeyA');
  assert.deepEqual((await stats(page)).sounding, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Pitch bend reaches ±2 semitones, as in the plug-in, and comes back to the note's pitch.
test('pitch bend bends a held note by up to 2 semitones, and its level follows velocity', async () => {
  const page = await open();
  await page.evaluate(() => nvlEngine.start());
  await engineParams(page, PLAIN);
  const pitch = async (hz, low, high) => {
    await page.waitForTimeout(300);
    const { sr, samples } = await record(page, 1);
    return { measured: strongestHz(samples, sr, low * hz, high * hz), level: rms(samples) };
  };
  const levels = [];
  for (const [note, velocity] of [[69, 1], [57, 0.3]]) {
    await page.evaluate(([n, v]) => nvlEngine.noteOn(n, v), [note, velocity]);
    const hz = 440 * 2 ** ((note - 69) / 12);
    const plain = await pitch(hz, 0.9, 1.1);
    assert.ok(Math.abs(cents(plain.measured, hz)) < 4, `note ${note}: ${plain.measured.toFixed(2)} Hz`);
    levels.push(plain.level);
    if (note === 69) {
      for (const [bytes, bent] of [[[0xe0, 127, 127], 199.98], [[0xe0, 0, 0], -200], [[0xe0, 0, 64], 0]]) {
        await midi(page, bytes);
        const { measured } = await pitch(hz * 2 ** (bent / 1200), 0.95, 1.05);
        assert.ok(Math.abs(cents(measured, hz) - bent) < 5, `bend ${bytes}: ${cents(measured, hz).toFixed(1)} cents`);
      }
    }
    await page.evaluate(n => nvlEngine.panic(), note);
    await page.waitForTimeout(300);
  }
  const expected = (0.45 + 0.55 * 1) / (0.45 + 0.55 * 0.3);
  assert.ok(Math.abs(levels[0] / levels[1] / expected - 1) < 0.05, `level ratio ${levels[0] / levels[1]}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A busy page thread hands the audio thread a note after its start time: its attack lies
// partly or wholly in the past by then. Such notes were heard at a fraction of their level,
// creeping up at the decay's pace. Here the engine reads the clock 0 to 79 ms late in steps
// of a millisecond, eight notes of different pitches at a time, and each must come out
// at the level of the others.
test('notes whose start has passed when they reach the audio thread still sound at their level', async () => {
  const page = await open();
  await page.evaluate(() => nvlEngine.start());
  await page.waitForFunction(() => Boolean(nvlEngine.player.node));
  await engineParams(page, { ...PLAIN, aD: 6 });
  const notes = [60, 61, 62, 63, 64, 65, 66, 67];
  for (let round = 0; round < 10; round++) {
    await page.evaluate(([list, first]) => {
      const { ctx } = nvlEngine;
      const clock = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime').get;
      list.forEach((note, i) => {
        const lag = (first + i) / 1000;
        Object.defineProperty(ctx, 'currentTime', { configurable: true, get: () => clock.call(ctx) - lag });
        nvlEngine.noteOn(note, 1);
      });
      delete ctx.currentTime;
    }, [notes, round * notes.length]);
    await page.waitForFunction(() => nvlEngine.ctx.currentTime > nvlEngine.voices[0].startTime + 0.3);
    const { sr, samples } = await record(page, 0.25);
    const levels = notes.map(n => magnitudeAt(samples, sr, 440 * 2 ** ((n - 69) / 12)));
    const loudest = Math.max(...levels);
    levels.forEach((level, i) => {
      assert.ok(20 * Math.log10(level / loudest) > -1.5, `clock ${round * notes.length + i} ms late: ${(20 * Math.log10(level / loudest)).toFixed(1)} dB`);
    });
    await page.evaluate(() => nvlEngine.panic());
    await page.waitForTimeout(300);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Each of the browser's waveforms, a ring-modulated voice, and each filter mode.
const TONES = {
  sawtooth: { oscAWave: 'sawtooth' },
  square: { oscAWave: 'square' },
  triangle: { oscAWave: 'triangle' },
  sine: { oscAWave: 'sine' },
  ring: { oscAWave: 'sawtooth', ringAmt: 0.8, ringRatio: 1.5, ringAtk: 0.01, ringWave: 'triangle' },
  'low-pass with its envelope': { cutoff: 600, reso: 8, fEnv: 0.3, fA: 0.01, fD: 0.1, fS: 0.5 },
  'band-pass': { fType: 'bandpass', cutoff: 1200, reso: 4 },
  'high-pass and noise': { fType: 'highpass', cutoff: 1500, reso: 6, noise: 0.5 },
};

test('the worklet\'s oscillators, ring modulator and filter sound like the browser\'s nodes', async () => {
  const measure = async worklet => {
    const page = await open({ worklet });
    await page.evaluate(() => nvlEngine.start());
    await page.waitForFunction(w => Boolean(nvlEngine.player.node) === w, worklet);
    // A note played and let go first keeps the page's first-note delays out of this
    // comparison; a plain one, since the two sides' reverbs differ and a tail would count.
    await engineParams(page, PLAIN);
    await page.evaluate(() => nvlEngine.noteOn(57, 1));
    await sounding(page, 0.4);
    await page.evaluate(() => nvlEngine.panic());
    await page.waitForTimeout(300);
    const out = {};
    for (const [name, tone] of Object.entries(TONES)) {
      // A short decay: should a loaded page's attack ramp reach the audio thread late, the
      // level still settles long before the recording, which compares the tones alone.
      await engineParams(page, { ...PLAIN, oscAWave: 'sawtooth', fType: 'lowpass', reso: 0, aD: 0.02, ...tone });
      await page.evaluate(() => nvlEngine.noteOn(57, 1));
      await sounding(page, 0.4);
      assert.equal(await page.evaluate(() => Boolean(nvlEngine.voices.at(-1).banks)), worklet);
      const { sr, samples } = await record(page, 0.6);
      out[name] = { hz: strongestHz(samples, sr, 200, 240), level: rms(samples) };
      await page.evaluate(() => nvlEngine.panic());
      await page.waitForTimeout(300);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
    return out;
  };
  const banks = await measure(true);
  const browserOscillators = await measure(false);
  for (const [name, { hz, level }] of Object.entries(banks)) {
    const ref = browserOscillators[name];
    // The ring's level depends on where the two oscillators' random start phases fall
    // against each other, so it gets a little more room.
    const dB = name === 'ring' ? 0.5 : 0.2;
    assert.ok(Math.abs(cents(hz, 220)) < 4, `${name}: ${hz.toFixed(2)} Hz`);
    assert.ok(Math.abs(20 * Math.log10(level / ref.level)) < dB, `${name}: ${level} against ${ref.level}`);
  }
});

test('a pasted scale retunes the notes, a mapping silences its unmapped keys, and Reset brings 12-TET back', async () => {
  const page = await open();
  await page.evaluate(() => nvlEngine.start());
  await engineParams(page, PLAIN);
  const paste = (text, button) => page.evaluate(([t, b]) => {
    document.getElementById('tuneTxt').value = t;
    document.getElementById(b).click();
  }, [text, button]);
  const steps = Array.from({ length: 19 }, (_, i) => (1200 * (i + 1) / 19).toFixed(5)).join('\n');
  await paste(`19 equal steps\n19\n${steps}\n`, 'tunePasteScl');
  assert.equal(await page.locator('#tuneDesc').textContent(), '19 equal steps');
  assert.equal(await page.locator('#tuneMsg').textContent(), '');
  const middleC = 440 * 2 ** (-9 / 12);
  for (const [note, hz] of [[79, 2 * middleC], [63, middleC * 2 ** (3 / 19)]]) {
    await page.evaluate(n => nvlEngine.noteOn(n, 1), note);
    await page.waitForTimeout(400);
    const { sr, samples } = await record(page, 1);
    const measured = strongestHz(samples, sr, 0.9 * hz, 1.1 * hz);
    assert.ok(Math.abs(cents(measured, hz)) < 4, `note ${note}: ${measured.toFixed(2)} Hz against ${hz.toFixed(2)}`);
    await page.evaluate(() => nvlEngine.panic());
  }

  await paste('12\n0\n127\n60\n60\n261.6256\n12\n0\nx\n', 'tunePasteKbm');
  await page.evaluate(() => { nvlEngine.noteOn(61, 1); nvlEngine.noteOn(60, 1); });
  assert.deepEqual((await stats(page)).sounding, [60]);
  await page.evaluate(() => nvlEngine.panic());

  await paste('broken\n2\n0/1\n2/1\n', 'tunePasteScl');
  assert.equal(await page.locator('#tuneMsg').textContent(), 'Scale file, line 3: the ratio "0/1" is not above zero');
  assert.equal(await page.locator('#tuneDesc').textContent(), '19 equal steps', 'the refused file leaves the tuning as it was');

  await page.evaluate(() => document.getElementById('tuneReset').click());
  assert.equal(await page.locator('#tuneName').textContent(), '12-TET');
  await page.evaluate(() => nvlEngine.noteOn(61, 1));
  assert.deepEqual((await stats(page)).sounding, [61]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the echo at its highest feedback dies away instead of running away', async () => {
  const page = await open();
  await page.evaluate(() => nvlEngine.start());
  await engineParams(page, { ...PLAIN, oscAWave: 'sawtooth', dMix: 1, dFb: 0.9, dTime: 0.05, aR: 0.05 });
  await page.evaluate(() => nvlEngine.noteOn(60, 1));
  await page.waitForTimeout(300);
  await page.evaluate(() => nvlEngine.noteOff(60));
  await page.waitForTimeout(1000);
  const early = rms((await record(page, 0.5)).samples);
  await page.waitForTimeout(3000);
  const late = rms((await record(page, 0.5)).samples);
  assert.ok(early > 1e-3 && late < early / 2, `${early} then ${late}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the ninth note steals the first released voice, else the oldest', async () => {
  const page = await open();
  const [ninth, tenth] = await page.evaluate(() => {
    for (const n of [60, 61, 62, 63, 64, 65, 66, 67]) nvlEngine.noteOn(n, 0.8);
    nvlEngine.noteOff(62);
    nvlEngine.noteOn(68, 0.8);
    const afterNinth = nvlEngine.stats();
    nvlEngine.noteOn(69, 0.8);
    return [afterNinth, nvlEngine.stats()];
  });
  assert.deepEqual(ninth.stolen, [62]);
  assert.deepEqual(ninth.sounding, [60, 61, 63, 64, 65, 66, 67, 68]);
  assert.deepEqual(tenth.stolen.sort(), [60, 62]);
  assert.deepEqual(tenth.sounding, [61, 63, 64, 65, 66, 67, 68, 69]);
  await page.waitForFunction(() => nvlEngine.stats().stolen.length === 0);
  assert.equal((await stats(page)).voices, 8);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('hold and the sustain pedal keep released notes sounding until they let go', async () => {
  const page = await open();
  await page.click('#hold');
  await page.keyboard.press('KeyA');
  await page.keyboard.press('KeyD');
  assert.deepEqual((await stats(page)).sounding, [48, 52]);
  await page.click('#hold');
  assert.deepEqual((await stats(page)).sounding, []);

  await page.waitForFunction(() => document.getElementById('midi').textContent === 'MIDI: 1 input');
  await midi(page, [0xb0, 64, 127]);
  await midi(page, [0x90, 60, 100]);
  await midi(page, [0x80, 60, 0]);
  await midi(page, [0x91, 64, 90]);
  await midi(page, [0x91, 64, 0]); // note on with velocity 0 is a note off
  assert.deepEqual((await stats(page)).sounding, [60, 64]);
  await midi(page, [0xb0, 64, 0]);
  assert.deepEqual((await stats(page)).sounding, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a grain source plays through the grain bus at the note\'s pitch, with or without audio worklets', async () => {
  const levels = [];
  for (const worklet of [true, false]) {
    const page = await open({ worklet });
    await page.evaluate(() => nvlEngine.start());
    await engineParams(page, {
      ...PLAIN, oscALvl: 0, gSrc: 'glass', gMix: 1, gDens: 20, gSize: 200, gJit: 0, gShim: 0, gSpray: 0, gScan: 0,
      gPos: 0.3, gAtk: 0.01, gSus: 1, gWidth: 0, gTone: 18000,
    });
    await page.evaluate(() => nvlEngine.setJoystick({ x: 1, y: 0.5, synth: 0, grains: 1 }));
    await page.waitForFunction(() => nvlEngine.stats().sources[3]?.length === 4);
    await page.evaluate(() => nvlEngine.noteOn(69, 1));
    await sounding(page, 0.5);
    const { sr, samples } = await record(page, 2.5);
    const measured = strongestHz(samples, sr, 400, 480);
    assert.ok(Math.abs(cents(measured, 440)) < 10, `${measured.toFixed(2)} Hz`);
    assert.equal(await page.evaluate(() => nvlEngine.player.worklet), worklet);
    const grainLevel = rms(samples);
    assert.ok(grainLevel > 1e-3, `grain level ${grainLevel}`);
    levels.push(grainLevel);

    await engineParams(page, { gMix: 0 });
    await page.waitForTimeout(800);
    const silent = await record(page, 0.5);
    assert.ok(rms(silent.samples) < grainLevel / 100, 'no grains, no sound: the synth bus is closed');
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  assert.ok(Math.abs(levels[0] / levels[1] - 1) < 0.3, `the worklet's grains as loud as the buffer players': ${levels}`);
});

test('a sung source selected the first time gives grains once its first rendering arrives, middle pitches first', async () => {
  const page = await open();
  await page.keyboard.down('KeyA');
  await page.click('[data-tab="grain"]');
  await page.click('[data-id="gSrc"] [data-value="choirB"]');
  const seen = [];
  for (let i = 0; i < 1000; i++) {
    const s = await stats(page);
    seen.push([s.sources[1]?.length ?? 0, s.grains[1] ?? 0]);
    if (s.grains[1] > 0 && s.sources[1].length >= 2) break;
    await page.waitForTimeout(20);
  }
  assert.ok(seen.every(([buffers, grains]) => buffers > 0 || grains === 0), 'no grains before the first rendering');
  assert.ok(seen.at(-1)[1] > 0, 'grains once it has arrived');
  assert.deepEqual((await stats(page)).sources[1].slice(0, 2).map(Math.round), [220, 311]);
  await page.keyboard.up('KeyA');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A controller moves its knob as the wheel does: a burst of moves is one undo step and
// marks the patch edited.
test('controller 74 moves the cutoff knob and controller 1 the LFO depth, a burst one undo step; 120 and 123 do nothing', async () => {
  const page = await open();
  await page.keyboard.down('KeyA');
  await page.waitForFunction(() => document.getElementById('midi').textContent === 'MIDI: 1 input');
  const knob = id => page.locator(`#pane-perform [data-id="${id}"] .kvalue`).innerText();
  const before = await knob('cutoff');
  for (const value of [100, 120, 127]) await midi(page, [0xb3, 74, value]);
  assert.equal(await knob('cutoff'), '18 kHz');
  assert.match(await page.locator('#l1').innerText(), /^B1·P01\* /, 'the edited mark');
  await page.waitForTimeout(700);
  await midi(page, [0xb0, 74, 0]);
  assert.equal(await knob('cutoff'), '40 Hz');
  assert.equal(await page.evaluate(() => nvlEngine.p.cutoff), 40);
  await page.waitForTimeout(700);
  await page.click('#undo');
  assert.equal(await knob('cutoff'), '18 kHz', 'the second burst undone');
  await page.click('#undo');
  assert.equal(await knob('cutoff'), before, 'the first burst undone in one step');
  assert.equal(await page.isDisabled('#undo'), true);
  await midi(page, [0xb0, 1, 127]);
  assert.equal(await page.evaluate(() => nvlEngine.p.lfoDepth), 4800);
  const was = await stats(page);
  for (const bytes of [[0xb0, 120, 0], [0xb0, 123, 0], [0xb0, 7, 0]]) await midi(page, bytes);
  const after = await stats(page);
  assert.deepEqual(after.sounding, was.sounding);
  assert.deepEqual(after.stolen, []);
  await page.keyboard.up('KeyA');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the MIDI labels say what the browser offers', async () => {
  for (const [midiCase, label] of [
    ['none', 'MIDI: not available in this browser'],
    ['blocked', 'MIDI: blocked here'],
    [0, 'MIDI: no input'],
    [1, 'MIDI: 1 input'],
    [2, 'MIDI: 2 inputs'],
  ]) {
    const page = await open({ midi: midiCase });
    // Asked at load: the inputs are listed before any key or click.
    await page.waitForFunction(l => document.getElementById('midi').textContent === l, label);
    assert.equal(await page.evaluate(() => document.getElementById('midi2').textContent), label);
    if (midiCase === 2) {
      await page.evaluate(() => window.__midi.plug());
      assert.equal(await page.locator('#midi').innerText(), 'MIDI: 3 inputs');
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// Without the test's autoplay switch the browser holds audio until the user's first gesture:
// a MIDI note before it says how to start the sound, and a click anywhere starts it. (This
// headless set-up already counts as the user's activation, so the page gets the rule from the
// set-up script as well.)
test('a MIDI note before the first click or key asks for one, and a click starts the sound', async () => {
  const strict = await openBrowser({ args: ['--autoplay-policy=user-gesture-required'] });
  strict.context.setDefaultTimeout(30000);
  try {
    const page = await openPage(strict, { init: [SETUP, { midi: 1, audio: true, noteSoon: true, gestureRule: true }] });
    await page.locator('#midi', { hasText: 'MIDI: 1 input' }).waitFor();
    await page.locator('#l2', { hasText: 'Click or press a key' }).waitFor();
    assert.equal(await page.locator('#l2 .l2-right').textContent(), 'to start the sound');
    assert.equal(await page.evaluate(() => nvlEngine.ctx.state), 'suspended');
    await page.click('#l1');
    await page.waitForFunction(() => nvlEngine.ctx.state === 'running');
    await midi(page, [0x80, 60, 0]);
    await midi(page, [0x90, 64, 100]);
    assert.deepEqual((await stats(page)).sounding, [64]);
    await page.waitForTimeout(400);
    assert.notEqual(await page.locator('#l2 .l2-left').textContent(), 'Click or press a key');
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await strict.close();
  }
});

test('without Web Audio the page says so and still edits', async () => {
  const page = await open({ audio: false });
  await page.keyboard.press('KeyA');
  await page.waitForFunction(() => document.querySelector('#l2 .l2-left').textContent === 'No Web Audio');
  const cutoff = page.locator('#pane-perform [data-id="cutoff"]');
  const was = await cutoff.locator('.kvalue').innerText();
  await cutoff.press('ArrowUp');
  assert.notEqual(await cutoff.locator('.kvalue').innerText(), was);
  assert.equal(await page.evaluate(() => nvlEngine.ctx), null);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The one long test: playing for a while (NVL_SOAK_SECONDS, a minute by default).
test('a minute of playing logs no console error', async () => {
  const seconds = Number(process.env.NVL_SOAK_SECONDS ?? 60);
  const page = await open();
  const consoleErrors = [];
  page.on('console', m => { if (m.type() === 'error') consoleErrors.push(m.text()); });
  await page.click('#demo');
  const keys = ['KeyA', 'KeyG', 'KeyK', 'KeyE', 'KeyT'];
  const sourceChoices = ['solo', 'strings', 'choir', 'spectre', 'breath'];
  const end = Date.now() + seconds * 1000;
  for (let i = 0; Date.now() < end; i++) {
    await page.keyboard.down(keys[i % keys.length]);
    await page.waitForTimeout(350);
    await page.keyboard.up(keys[i % keys.length]);
    if (i % 6 === 0) await page.click(i % 12 === 0 ? '#next' : '#prev');
    if (i % 9 === 0) await page.evaluate(v => nvlEngine.setParam('gSrc', v), sourceChoices[(i / 9) % sourceChoices.length]);
    if (i % 7 === 0) await page.locator('#pane-perform [data-id="cutoff"]').press('ArrowDown');
  }
  await page.click('#panic');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(consoleErrors, []);
  await page.close();
});
