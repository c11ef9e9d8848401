// The page's copies of the native tables, and the built page, must never drift from their sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as params from '../tools/gen-params.mjs';
import * as factory from '../tools/gen-factory.mjs';
import * as engineFacts from '../tools/gen-engine-facts.mjs';
import { buildPage, pageOut } from '../tools/build.mjs';
import { P } from '../src/generated/params.js';
import { BANK_NAMES, FACTORY } from '../src/generated/factory.js';

test('the generated parameter table matches source/engine/Params.h', () => {
  const fresh = params.generate(readFileSync(params.paramsHeader, 'utf8'));
  assert.equal(readFileSync(params.paramsOut, 'utf8'), fresh, 'run npm run build to regenerate');
});

test('the generated factory copy matches its source', () => {
  assert.equal(readFileSync(factory.factoryOut, 'utf8'), factory.generate(), 'run npm run build to regenerate');
});

test('the facts both engines hold are the native sources\' (voice limit, seed, chorus, demo, live parameters)', () => {
  assert.equal(readFileSync(engineFacts.factsOut, 'utf8'), engineFacts.generate(), 'run npm run build to regenerate');
  const f = engineFacts.facts(engineFacts.readNative());
  assert.equal(f.voiceLimit, 8);
  assert.deepEqual(f.chorusModes[0], [0.5, 0, 0.1, 0, 0]);
  assert.deepEqual(f.demoPhrases[1][0], [45, 57, 60, 64, 71]);
  assert.ok(f.liveParams.includes('cutoff') && !f.liveParams.includes('unison') && !f.liveParams.includes('aA'));
});

// A small native source set with one fact changed at a time.
const NATIVE = {
  'engine/Engine.h': 'struct Engine { static constexpr int kVoiceLimit = 8;\n static constexpr uint32_t kRandomSeed = 2024; };',
  'engine/Effects.h': 'inline constexpr float CHP[4][5] = {\n { 0.5f, 0.0f, 0.1f, 0.0f, 0.0f },\n { 0.45f, 0.0015f, 0.1f, 0.0f, 0.45f },\n'
    + ' { 0.8f, 0.0025f, 0.1f, 0.0f, 0.5f },\n { 0.33f, 0.0035f, 6.2f, 0.0004f, 0.6f },\n};',
  'Demo.h': `inline constexpr std::array<std::array<DemoChord, 4>, 4> kDemoPhrases { {\n${
    Array.from({ length: 4 }, () => '    { { { 38, 50, 57, -1, -1, -1 }, { 34, 46 }, { 41 }, { 36 } } },').join('\n')}\n} };`,
  'engine/Voice.cpp': [
    'float gainFor (const Snap& snap) noexcept { return snap[P::noise] * 0.5f; }',
    '// snap[P::detune] in a comment is no read',
    'void startVoice (Voice& v, const Snap& snap) noexcept\n{\n    v.unison = snap[P::unison];\n    if (v.unison) { v.a = snap[P::aA]; }\n}',
    'void controlStep (Voice& v, const Snap& snap) noexcept { v.c = snap[P::cutoff] + snap[P::noise]; }',
  ].join('\n'),
};
const files = (changes = {}) => Object.entries({ ...NATIVE, ...changes }).filter(([, text]) => text !== null).map(([path, text]) => ({ path, text }));

test('the engine facts come from their declarations wherever they live; a missing or doubled fact stops the generator', () => {
  const f = engineFacts.facts(files({ 'engine/Limits.h': NATIVE['engine/Engine.h'], 'engine/Engine.h': null }));
  assert.deepEqual(f.liveParams, ['noise', 'cutoff'], 'reads outside startVoice, in order, once each');
  assert.deepEqual(f.demoPhrases[0], [[38, 50, 57], [34, 46], [41], [36]]);
  assert.deepEqual(f.chorusModes[3], [0.33, 0.0035, 6.2, 0.0004, 0.6]);
  for (const [changes, error] of [
    [{ 'engine/Engine.h': 'static constexpr uint32_t kRandomSeed = 2024;' }, /no declaration of kVoiceLimit/],
    [{ 'engine/Other.h': 'constexpr int kVoiceLimit = 16;' }, /kVoiceLimit is declared 2 times/],
    [{ 'engine/Effects.h': 'inline constexpr float CHP[4][5] = { { 0.5f } };' }, /chorus table holds 1 numbers/],
    [{ 'Demo.h': 'kDemoPhrases { { { { { 1 } } } } };' }, /not four phrases/],
    [{ 'engine/Voice.cpp': 'void controlStep (const Snap& snap) { x = snap[P::cutoff]; }' }, /0 files start voices/],
  ]) assert.throws(() => engineFacts.facts(files(changes)), error);
});

test('the committed page is a fresh build of the sources', async () => {
  assert.ok(readFileSync(pageOut, 'utf8') === await buildPage(), 'resources/ui.html is stale: run npm run build');
});

test('the page table holds the 59 patch parameters with their groups and option keys', () => {
  assert.equal(P.length, 59);
  assert.equal(P[0].id, 'oscAWave');
  assert.equal(P[58].id, 'volume');
  assert.ok(!P.some(p => p.id === 'joyX' || p.id === 'joyY'));
  const groups = new Set(P.map(p => p.group));
  assert.deepEqual([...groups], ['osc', 'ring', 'filt', 'amp', 'mod', 'gr', 'fx']);
  const fType = P.find(p => p.id === 'fType');
  assert.deepEqual(fType.options.map(o => o.value), ['lowpass', 'bandpass', 'highpass']);
  assert.equal(fType.options[0].label, 'Low-pass 24 dB');
  assert.equal(P.find(p => p.id === 'gSize').log, true);
  assert.equal(P.find(p => p.id === 'dTime').log, false);
});

test('a row that is not on one line is refused rather than skipped', () => {
  const header = readFileSync(params.paramsHeader, 'utf8').replace('"Osc A level",', '"Osc A level",\n');
  assert.throws(() => params.generate(header), /one-line form/);
});

test('a native bank document becomes page records of the values away from the defaults', () => {
  const doc = {
    banks: BANK_NAMES,
    patches: [{ name: 'Probe', demo: 3, dd: 7, params: { ...Object.fromEntries(P.map(p => [p.id, p.kind === 'choice' ? p.options.findIndex(o => o.value === p.def) : p.def])), oscBWave: 1, cutoff: 3000, gSrc: 3, joyX: 0.2 } }],
  };
  const { records } = factory.pageBank(doc);
  assert.deepEqual(records[0], { n: 'Probe', demo: 3, dd: 7, p: { oscBWave: 'square', cutoff: 3000, gSrc: 'glass' } });
  assert.equal(FACTORY.length, 100);
  assert.equal(FACTORY[99].n, 'Feedback Cathedral');
  assert.equal(FACTORY[22].n, 'Eight Voice Strings');
});
