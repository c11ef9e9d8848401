import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KM, PROGS, demoPlan, joyReadout, keyLayout, keyVelocity } from '../src/perfmath.js';
import { ScopeModel, parseGrains, parseNotes, parsePoints, particleAlpha, statsText } from '../src/scopefeed.js';

const close = (a, b, msg) => assert.ok(Math.abs(a - b) < 1e-9, `${msg ?? ''} ${a} vs ${b}`);

test('the keyboard has 13 keys below 600 px and 25 from 600 px, from the octave\'s lowest C', () => {
  const cases = [
    [599, 3, 13, 8, 48, 'C3'], [600, 3, 25, 15, 48, 'C3'], [1200, 0, 25, 15, 12, 'C0'], [300, 6, 13, 8, 84, 'C6'],
  ];
  for (const [width, octave, count, whites, first, label] of cases) {
    const { keys, whites: c } = keyLayout(width, octave);
    assert.equal(keys.length, count, `${width} px`);
    assert.equal(c, whites);
    assert.equal(keys[0].note, first);
    assert.equal(keys[0].label, label);
    assert.equal(keys.at(-1).note, first + count - 1, 'ends on the top C');
    assert.equal(keys.filter(k => k.label).length, count === 13 ? 2 : 3, 'every C is labelled');
  }
  // a black key straddles its white neighbours: left (i - 0.31) / c, width 0.62 / c
  const { keys } = keyLayout(800, 3);
  const cSharp = keys.find(k => k.note === 49);
  close(cSharp.left, 0.69 / 15);
  close(cSharp.width, 0.62 / 15);
  const fSharp = keys.find(k => k.note === 54);
  close(fSharp.left, 3.69 / 15);
  assert.deepEqual(keys.filter(k => k.black).map(k => k.note % 12), [1, 3, 6, 8, 10, 1, 3, 6, 8, 10]);
});

test('velocity runs from 0.45 at a key\'s top edge to 1 at its bottom', () => {
  for (const [y, v] of [[100, 0.45], [150, 0.725], [200, 1], [80, 0.45], [260, 1]]) close(keyVelocity(y, 100, 100), v, `y ${y}`);
});

test('the computer-key map spans 17 semitones by physical key', () => {
  assert.equal(Object.keys(KM).length, 17);
  assert.deepEqual([KM.KeyA, KM.KeyW, KM.KeyK, KM.Semicolon], [0, 1, 12, 16]);
});

test('the demo takes the patch\'s phrase and chord time, phrase 0 and 7 s when it has none', () => {
  assert.deepEqual(demoPlan({ demo: 2, dd: 10 }), { phrase: PROGS[2], seconds: 10 });
  assert.deepEqual(demoPlan(null), { phrase: PROGS[0], seconds: 7 });
  assert.deepEqual(demoPlan({ demo: 9, dd: 'x' }), { phrase: PROGS[0], seconds: 7 });
  assert.ok(PROGS.every(p => p.length === 4 && p.every(chord => chord.every((n, i) => i === 0 || n > chord[i - 1]))));
});

test('the joystick readout gives the blend and the brightness', () => {
  const cases = [
    [0.5, 0.5, 'Synth 100 % · Grains 100 % · Bright 0 ct'],
    [0, 0, 'Synth 100 % · Grains 0 % · Bright +2400 ct'],
    [1, 1, 'Synth 0 % · Grains 100 % · Bright -2400 ct'],
    [0.75, 0.45, 'Synth 50 % · Grains 100 % · Bright +240 ct'],
    [0.1, 0.5001, 'Synth 100 % · Grains 20 % · Bright 0 ct'],
  ];
  for (const [x, y, text] of cases) assert.equal(joyReadout(x, y), text);
});

test('scope strings: pairs of points, grain triples and held notes', () => {
  const pts = parsePoints('1000,-1000,250,0,7,');
  assert.deepEqual([...pts.l], [1, 0.25]);
  assert.deepEqual([...pts.r], [-1, 0]);
  assert.equal(parsePoints('0,'.repeat(320)).l.length, 160);
  assert.equal(parsePoints('').l.length, 0);
  assert.equal(parsePoints(undefined).r.length, 0);
  // the compact form, as the processor writes it: full scale, beyond it, silence, a step below
  // it, an odd half pair dropped and a character outside the alphabet read as silence
  const compact = parsePoints('//AAgAfA' + 'g!gA' + 'gA');
  assert.deepEqual([...compact.l].map(v => Math.round(v * 2047)), [2047, 0, 0]);
  assert.deepEqual([...compact.r].map(v => Math.round(v * 2047)), [-2048, -64, 0]);
  assert.equal(parsePoints('gA'.repeat(320)).l.length, 160);

  assert.deepEqual(parseGrains('-100,0,160;25,112,40;;bad;1,2;'), [{ x: -1, y: 0, d: 0.16 }, { x: 0.25, y: 1.12, d: 0.04 }]);
  assert.deepEqual(parseGrains(''), []);
  assert.deepEqual([...parseNotes('48,60,127,128,-1,x,')], [48, 60, 127]);
  assert.equal(parseNotes('').size, 0);
});

test('a burst of 800 grains keeps at most 700 particles; only high grains may be highlighted', () => {
  const model = new ScopeModel();
  const g = Array.from({ length: 800 }, (_, i) => `0,${i % 2 ? 90 : 30},200;`).join('');
  const notes = model.ingest({ s: '', g, n: '60,', voices: '3', gps: 41 }, 5, () => 0.1);
  assert.equal(model.particles.length, 700);
  assert.deepEqual([...notes], [60]);
  assert.deepEqual([model.voices, model.gps], [3, 41]);
  assert.ok(model.particles.every(p => p.t === 5 && p.up === p.y > 0.6));
  model.ingest({ g: '0,90,200;' }, 6);
  assert.equal(model.particles.length, 700);
});

test('the peak follower widens at once and recovers by 1.5 % a frame, never below 0.03', () => {
  const model = new ScopeModel();
  assert.equal(model.follow(1), 1);
  close(model.follow(0), 0.985);
  for (let i = 0; i < 1000; i++) model.follow(0);
  assert.equal(model.gpk, 0.03);
});

test('correlation moves toward 1 for identical sides and -1 for opposite ones; silence keeps it', () => {
  const model = new ScopeModel();
  for (let i = 0; i < 200; i++) model.correlate(-1, 1, 1);
  assert.ok(model.corr < -0.99);
  const kept = model.corr;
  assert.equal(model.correlate(0, 0, 0), false);
  assert.equal(model.corr, kept);
  for (let i = 0; i < 200; i++) model.correlate(1, 1, 1);
  assert.ok(model.corr > 0.99);
  assert.equal(statsText(2, 40, 0.996, true), 'Voices 2/8 · Grains 40 /s · L/R correlation 1.00');
  assert.equal(statsText(0, 0, -0.001, true), 'Voices 0/8 · Grains 0 /s · L/R correlation 0.00');
  assert.equal(statsText(0, 0, 0.5, false), 'Voices 0/8 · Grains 0 /s · L/R correlation —');
});

test('a 160 ms grain peaks at 80 ms, glows faintly after, and is gone after 1.06 s', () => {
  assert.equal(particleAlpha(-0.01, 0.16), 0);
  close(particleAlpha(0.08, 0.16), 1);
  close(particleAlpha(0.16, 0.16), 0.2);
  close(particleAlpha(0.61, 0.16), 0.1);
  assert.ok(particleAlpha(1.06, 0.16) >= 0);
  assert.equal(particleAlpha(1.061, 0.16), null);
});
