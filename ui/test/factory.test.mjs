// The factory bank has one source; its two copies (the native document and the page's
// records) must say the same about every patch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import * as factory from '../tools/gen-factory.mjs';
import { BANKS } from '../../tools/factory-bank.mjs';
import { BANK_NAMES, FACTORY } from '../src/generated/factory.js';

const documentText = readFileSync(factory.bankDocument, 'utf8');
const doc = JSON.parse(documentText);

test('the bank document is a fresh, compact expansion of the source', () => {
  assert.equal(documentText, factory.generateDocument(), 'run node tools/gen-factory.mjs to regenerate');
  assert.equal(documentText, JSON.stringify(doc));
  assert.deepEqual(Object.keys(doc), ['banks', 'patches']);
  assert.ok(/^[\x20-\x7e]*$/.test(documentText), 'pure ASCII');
});

test('the page copy expands to the bank document, value for value', () => {
  assert.deepEqual(BANK_NAMES, doc.banks);
  assert.equal(FACTORY.length, 100);
  FACTORY.forEach((record, i) => assert.deepEqual(factory.expandRecord(record), doc.patches[i], `program ${i}`));
});

test('the source refuses what the document may not hold', () => {
  const withPatch = values => BANKS.map((bank, b) => (b > 0 ? bank : {
    ...bank, patches: [['Probe', 0, 7, values], ...bank.patches.slice(1)],
  }));
  const cases = [
    [{ cutoff: 20000 }, /outside/],
    [{ unison: 2.5 }, /multiple/],
    [{ gSrc: 'piano' }, /no option/],
    [{ joyX: 0.2 }, /not a patch parameter/],
    [{ cutoff: NaN }, /not a number/],
  ];
  for (const [values, message] of cases)
    assert.throws(() => factory.bankDocumentFrom(withPatch(values)), message);
  assert.throws(() => factory.bankDocumentFrom(BANKS.slice(1)), /banks/);
});
