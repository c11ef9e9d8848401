// The page's copies of the native tables, and the built page, must never drift from their sources.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as params from '../tools/gen-params.mjs';
import * as factory from '../tools/gen-factory.mjs';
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
