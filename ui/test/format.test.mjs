import { test } from 'node:test';
import assert from 'node:assert/strict';
import { P } from '../src/generated/params.js';
import { arcPath, formatRange, fromNative, fromNorm, legal, parseValue, textValue, toNative, toNorm } from '../src/format.js';

const byId = Object.fromEntries(P.map(p => [p.id, p]));

test('display texts follow the unit rules, halves up', () => {
  const cases = [
    ['cutoff', 1800, '1.8 kHz'], ['cutoff', 999.6, '1000 Hz'], ['cutoff', 1000, '1.0 kHz'],
    ['cutoff', 9999, '10.0 kHz'], ['cutoff', 10000, '10 kHz'], ['cutoff', 12000, '12 kHz'],
    ['cutoff', 12345, '12 kHz'], ['cutoff', 440, '440 Hz'], ['vibRate', 4.5, '4.50 Hz'],
    ['aA', 0.5, '500 ms'], ['aA', 0.9996, '1000 ms'], ['aA', 1, '1.0 s'], ['aA', 1.2, '1.2 s'],
    ['aA', 9.96, '10.0 s'], ['aA', 12, '12 s'], ['aA', 12.5, '13 s'], ['lfoRate', 0.12, '0.12 Hz'],
    ['fEnv', -0.25, '-25 %'], ['fEnv', 0.4, '+40 %'], ['fEnv', 0, '0 %'], ['fEnv', -0.004, '0 %'],
    ['oscBSemi', 7, '+7 st'], ['oscBSemi', 0, '0 st'], ['oscBSemi', -12, '-12 st'],
    ['oscAOct', 1, '+1'], ['oscAOct', 0, '0'], ['oscAOct', -2, '-2'],
    ['ringRatio', 1.5, '×1.50'], ['oscBFine', 6.5, '7 ct'], ['oscBFine', -6.5, '-6 ct'],
    ['gSize', 160, '160 ms'], ['gDens', 5, '5.0 /s'], ['gDens', 9.99, '10.0 /s'], ['gDens', 14.5, '15 /s'],
    ['reso', 2, '2.0 dB'], ['oscALvl', 0.7, '70 %'], ['width', 1.3, '130 %'], ['unison', 3, '3'],
    // values as the processor reports them: single-precision floats widened to double
    ['oscALvl', Math.fround(0.7), '70 %'], ['dFb', Math.fround(0.45), '45 %'], ['lfoRate', Math.fround(0.12), '0.12 Hz'],
  ];
  for (const [id, v, text] of cases) assert.equal(formatRange(byId[id], v), text, `${id} ${v}`);
});

test('normalised positions map back onto stepped, clamped values', () => {
  const { cutoff, unison, oscBSemi, reso } = byId;
  assert.ok(Math.abs(fromNorm(cutoff, 0.5) - 848.53) < 0.01);
  assert.ok(Math.abs(toNorm(cutoff, 1800) - 0.6231) < 1e-4);
  assert.equal(fromNorm(unison, 0.5), 3); // 2.5 goes up
  assert.equal(fromNorm(oscBSemi, 0.52), 0);
  assert.equal(fromNorm(reso, 1.4), 18);
  assert.equal(fromNorm(reso, -0.3), 0);
  for (const p of P.filter(q => q.kind === 'range')) {
    assert.ok(Math.abs(fromNorm(p, toNorm(p, p.def)) - p.def) < 1e-9 * Math.max(1, p.max), p.id);
  }
  assert.equal(legal(reso, 25), 18);
  assert.equal(legal(byId.aA, 0), 0.001);
  assert.equal(legal(unison, 2.6), 3);
});

test('choices travel as option indices and come back as option keys', () => {
  const { fType, gSrc, chorus } = byId;
  assert.equal(fromNative(fType, 2), 'highpass');
  assert.equal(fromNative(fType, 0.6), 'bandpass');
  assert.equal(fromNative(gSrc, 7), 'choir');
  assert.equal(fromNative(gSrc, -1), 'choir');
  assert.equal(toNative(fType, 'bandpass'), 1);
  assert.equal(toNative(fType, 'nonsense'), 0);
  assert.equal(chorus.def, '2');
  assert.equal(toNative(chorus, chorus.def), 2);
  assert.equal(toNative(byId.cutoff, 900), 900);
});

test('the knob arc keeps a sliver at the minimum and switches to the large arc only past two thirds', () => {
  assert.match(arcPath(0), /^M 12\.91 51\.09 A 27 27 0 0 1 12\.\d\d 50\.\d\d$/);
  assert.equal(arcPath(2 / 3), 'M 12.91 51.09 A 27 27 0 0 1 51.09 12.91');
  assert.match(arcPath(0.7), / 0 1 1 /);
  assert.equal(arcPath(1), 'M 12.91 51.09 A 27 27 0 1 1 51.09 51.09');
});

test('a typed value is read with or without its unit, clamped and stepped; nonsense reads as nothing', () => {
  const cases = [
    ['cutoff', '2.5k', 2500], ['cutoff', '2500 Hz', 2500], ['cutoff', '2.5 kHz', 2500], ['cutoff', '2,5k', 2500],
    ['cutoff', '99999', 18000], ['cutoff', '1e3', 1000], ['reso', '-6', 0], ['reso', '6 dB', 6],
    ['keytrack', '30 %', 0.3], ['keytrack', '30', 0.3], ['fEnv', '-25', -0.25], ['fEnv', '−25 %', -0.25],
    ['aA', '120 ms', 0.12], ['aA', '2', 2], ['aA', '2 s', 2], ['gSize', '0.2 s', 200], ['gSize', '120', 120],
    ['ringRatio', '×1.5', 1.5], ['ringRatio', 'x2', 2], ['oscBSemi', '+7 st', 7], ['unison', '2.6', 3],
    ['fType', 'hp', 'highpass'], ['fType', 'LP 24', 'lowpass'], ['fType', 'band', 'bandpass'],
    ['gSrc', 'glass', 'glass'], ['chorus', 'iii', '3'], ['chorus', 'i', '1'],
    ['cutoff', 'abc', null], ['cutoff', '', null], ['cutoff', '12 ms', null], ['keytrack', 'x30', null],
    ['fType', 'pass', null], ['cutoff', 'Infinity', null],
  ];
  const shortForms = { fType: ['LP 24', 'BP', 'HP 24'] };
  for (const [id, typed, want] of cases) {
    const got = parseValue(byId[id], typed, shortForms[id]);
    if (typeof want === 'number') assert.ok(Math.abs(got - want) < 1e-9, `${id} "${typed}": ${got}`);
    else assert.equal(got, want, `${id} "${typed}"`);
  }
});

test('the patch text shows single-precision values as they were set, stepped ones in their steps', () => {
  const f = Math.fround;
  const cases = [
    ['oscALvl', f(0.7), 0.7], ['cutoff', f(1234.5), 1234.5], ['aA', f(0.012), 0.012], ['fEnv', f(-0.25), -0.25],
    ['unison', 3, 3], ['oscBSemi', f(-7), -7], ['lfoRate', f(0.12), 0.12], ['fType', 'bandpass', 'bandpass'],
  ];
  for (const [id, value, shown] of cases) assert.equal(textValue(byId[id], value), shown, id);
  assert.equal(textValue(null, f(0.55)), 0.55, 'the joystick');
});
