// The page's reading of Scala files: the same tables and messages as the plug-in's reader.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { equalTemperedPitch, kTwelveToneScale, keyPitch, loadTuning, setKeyTable } from '../src/tuning.js';

const data = name => readFileSync(new URL(`../../tests/data/${name}`, import.meta.url), 'utf8');
const middleC = 440 * 2 ** (-9 / 12);

test('twelve equal steps from a file are the untuned pitches to the last bit', () => {
  const { table } = loadTuning(kTwelveToneScale);
  for (let note = 0; note < 128; note++) assert.deepEqual(table[note], equalTemperedPitch(note));
});

test('a scale and a mapping give the pitches of a table of keys, unmapped keys silent', () => {
  const edo = loadTuning(data('19-edo.scl')).table;
  const white = loadTuning(data('19-edo.scl'), data('white-keys.kbm')).table;
  const cases = [
    [edo, 60, middleC], [edo, 79, 2 * middleC], [edo, 61, middleC * 2 ** (1 / 19)], [edo, 41, middleC / 2],
    [white, 69, 440], [white, 60, 440 * 2 ** (-5 / 19)], [white, 62, 440 * 2 ** (-4 / 19)], [white, 72, 440 * 2 ** (2 / 19)],
  ];
  for (const [table, note, hz] of cases) {
    assert.ok(table[note].mapped, `key ${note}`);
    assert.ok(Math.abs(table[note].hz / hz - 1) < 1e-7, `key ${note}: ${table[note].hz} against ${hz}`);
  }
  for (const note of [61, 63, 66, 68, 70]) assert.equal(white[note].mapped, false, `key ${note}`);
  assert.ok(Math.abs(edo[79].semis - 12) < 1e-6, 'key tracking follows the tuned pitch');
});

test('bad files are refused with the message naming the file and the line', () => {
  const cases = [
    ['desc\n3\n100.0\n2/1\n', '', 'Scale file, line 2: announces 3 pitches but the file has 2'],
    ['desc\n2\n0/1\n2/1\n', '', 'Scale file, line 3: the ratio "0/1" is not above zero'],
    ['desc\n2\nabc\n2/1\n', '', 'Scale file, line 3: "abc" is not a ratio or a number of cents'],
    ['desc\n2\n12000.1\n2/1\n', '', 'Scale file, line 3: "12000.1" is more than ten octaves away from 1/1'],
    ['desc\n2\n3/2\n1/2\n', '', 'Scale file, line 4: the last pitch is the period the scale repeats at, and must be above 1/1'],
    ['desc\n2\n\u0001\n', '', 'Scale file, line 3: binary data, not text'],
    ['!'.repeat(64 * 1024 + 1), '', 'Scale file: larger than 64 KiB'],
    [kTwelveToneScale, '12\n0\n127\n60\n69\n0.0\n12\n', 'Keyboard mapping, line 6: the reference frequency "0.0" is not a number of Hz from 1 to 30000'],
    [kTwelveToneScale, '2\n0\n127\n60\n69\n440.0\n2\n0\n13\n', 'Keyboard mapping, line 9: degree 13 is beyond the scale\'s 12 degrees'],
    [kTwelveToneScale, '2\n0\n127\n60\n69\n440.0\n2\n0\n1\n1\n', 'Keyboard mapping, line 10: more entries than the map size 2'],
    [kTwelveToneScale, '12\n0\n127\n60\n', 'Keyboard mapping, line 4: the reference key is missing'],
  ];
  for (const [scl, kbm, message] of cases) assert.throws(() => loadTuning(scl, kbm), { message });
});

test('the engine plays the table it is given until it is reset', () => {
  setKeyTable(loadTuning(data('19-edo.scl')).table);
  assert.ok(Math.abs(keyPitch(79).hz / (2 * middleC) - 1) < 1e-7);
  setKeyTable(null);
  assert.deepEqual(keyPitch(79), equalTemperedPitch(79));
});
