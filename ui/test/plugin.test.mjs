// The page inside the editor: everything goes through the bridge, and the page shows
// what the processor reports.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { P } from '../src/generated/params.js';
import { fromNorm, toNorm } from '../src/format.js';
import { openBrowser, openPage, sent, fire, fullState, lcd, text, answer } from './browser.mjs';

const byId = Object.fromEntries(P.map(p => [p.id, p]));
let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const params = events => events.filter(e => e.type === 'param');
const center = async locator => {
  const box = await locator.boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
};

test('the page announces itself, ignores loads before the first state, then shows the full state', async () => {
  const page = await openPage(browser, { plugin: true });
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'ready' }]);
  assert.ok(await page.evaluate(() => document.body.classList.contains('plugin')));
  assert.equal(await text(page, '#midi'), 'MIDI: from host');

  await page.click('#slots button >> nth=2');
  await page.click('#next');
  assert.deepEqual(await sent(page), [], 'no load before the page is ready');

  await fullState(page, {
    program: 23,
    values: { cutoff: 3000, fType: 2, gSrc: 7, unison: 2, joyX: 0.25, joyY: 0.75 },
    names: { 23: 'My <b>pad</b>', 22: 'Eight Voice Strings' },
    user: [23],
  });
  assert.deepEqual(await sent(page), [], 'reported values are not echoed');
  assert.deepEqual(await lcd(page), ['B3·P04 MY <B>PAD</B>', 'ANALOG', '8 VOICES']);
  assert.equal(await page.locator('#banks button[aria-pressed=true]').innerText(), '3');
  assert.equal(await page.locator('#slots button[aria-pressed=true]').innerText(), '4');
  assert.equal(await page.locator('#slots button >> nth=3').getAttribute('aria-label'), 'Patch 4: My <b>pad</b>');
  assert.equal(await page.inputValue('#pname'), 'My <b>pad</b>');
  assert.equal(await page.isEnabled('#restore'), true);

  await page.click('[data-tab="filt"]');
  assert.equal(await page.locator('[data-id="fType"] [aria-pressed=true]').getAttribute('aria-label'), 'HP 24: High-pass 24 dB');
  assert.equal(await page.locator('#pane-filt [data-id="cutoff"] .kvalue').innerText(), '3.0 kHz');
  await page.click('[data-tab="grain"]');
  assert.equal(await page.locator('[data-id="gSrc"] [aria-pressed=true]').getAttribute('aria-label'), 'SATB choir');
  const dot = await page.evaluate(() => [document.getElementById('jdot').style.left, document.getElementById('jdot').style.top]);
  assert.deepEqual(dot, ['25%', '25%']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a knob drag sends one gesture around raw values that follow the pointer', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { values: { cutoff: 1000 } });
  await sent(page);
  const cutoffKnob = page.locator('#pane-perform [data-id="cutoff"]');
  const [x, y] = await center(cutoffKnob);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - 40, { steps: 4 });
  await page.mouse.move(x + 64, y - 40, { steps: 2 });
  await page.mouse.up();
  const events = await sent(page);
  assert.deepEqual(events[0], { event: 'nvl', type: 'gesture', id: 'cutoff', on: true });
  assert.deepEqual(events.at(-1), { event: 'nvl', type: 'gesture', id: 'cutoff', on: false });
  const values = params(events).map(e => e.value);
  assert.ok(values.length >= 5);
  const n0 = toNorm(byId.cutoff, 1000);
  assert.ok(Math.abs(values.at(-1) - fromNorm(byId.cutoff, n0 + 40 / 160 + 64 / 320)) < 1e-6);
  assert.ok(values.every((v, i) => i === 0 || v >= values[i - 1]), 'an upward drag only raises');
  assert.match((await lcd(page))[1], /^CUTOFF$/);

  // a stepped knob moves in whole steps and stops at its end
  await page.click('[data-tab="osc"]');
  const voices = page.locator('[data-id="unison"]');
  const [ux, uy] = await center(voices);
  await page.mouse.move(ux, uy);
  await page.mouse.down();
  await page.mouse.move(ux, uy - 400, { steps: 10 });
  await page.mouse.up();
  const unison = params(await sent(page)).map(e => e.value);
  assert.deepEqual(unison, [4], 'from 3, one step up and then held at the end');
  assert.equal(await voices.locator('.kvalue').innerText(), '4');

  // Shift makes the vertical travel finer
  await fullState(page, { values: { cutoff: 1000 } });
  await sent(page);
  await page.click('[data-tab="perform"]');
  await page.mouse.move(x, y);
  await page.keyboard.down('Shift');
  await page.mouse.down();
  await page.mouse.move(x, y - 60, { steps: 3 });
  await page.mouse.up();
  await page.keyboard.up('Shift');
  const fine = params(await sent(page)).at(-1).value;
  assert.ok(Math.abs(fine - fromNorm(byId.cutoff, n0 + 60 / 600)) < 1e-6);
  await page.close();
});

test('wheel, arrow keys and Alt-click change the value and report it', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { values: { rMix: 0.5 } });
  await page.click('[data-tab="fx"]');
  const knob = page.locator('#pane-fx [data-id="rMix"]');
  await knob.hover();
  await page.mouse.wheel(0, -100);
  await page.mouse.wheel(0, -100);
  await knob.press('ArrowDown');
  await knob.press('ArrowLeft');
  await knob.press('ArrowLeft');
  const values = params(await sent(page)).map(e => e.value);
  const expected = [0.52, 0.54, 0.52, 0.5, 0.48];
  assert.equal(values.length, expected.length);
  values.forEach((v, i) => assert.ok(Math.abs(v - expected[i]) < 1e-9, `${v} vs ${expected[i]}`));
  assert.ok(await page.evaluate(() => scrollY === 0), 'the wheel does not scroll the page');

  await knob.click({ modifiers: ['Alt'] });
  assert.deepEqual(params(await sent(page)).at(-1), { event: 'nvl', type: 'param', id: 'rMix', value: 0.5 });
  assert.deepEqual((await lcd(page)).slice(1), ['REVERB MIX', '50 %']);

  // an octave knob, whose steps are wider than the nudge, still moves a step per key
  await page.click('[data-tab="osc"]');
  await page.locator('[data-id="oscBOct"]').press('ArrowUp');
  assert.deepEqual(params(await sent(page)).map(e => e.value), [1]);
  await page.close();
});

test('switches send the option index; the LCD names parameters, vowels and options', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { values: { gSrc: 3, gPos: 0.5 } });
  await sent(page);
  await page.click('[data-tab="filt"]');
  await page.click('[data-id="fType"] [data-value="bandpass"]');
  assert.deepEqual(params(await sent(page)), [{ event: 'nvl', type: 'param', id: 'fType', value: 1 }]);
  assert.deepEqual((await lcd(page)).slice(1), ['FILTER MODE', 'BAND-PASS']);
  assert.equal(await page.locator('[data-id="fType"] [data-value="bandpass"] .swtext').innerText(), 'BP');

  await page.click('[data-tab="grain"]');
  await page.locator('[data-id="gPos"]').press('ArrowUp');
  assert.deepEqual((await lcd(page)).slice(1), ['POSITION / VOWEL', '52 %']);
  await page.click('[data-id="gSrc"] [data-value="choir"]');
  await page.locator('[data-id="gPos"]').press('ArrowDown');
  assert.deepEqual((await lcd(page)).slice(1), ['VOWEL', 'AH']);

  // a report from the processor replaces a message at once
  await sent(page);
  await fire(page, 'nvlParams', { params: { reso: 4, unknownId: 3 } });
  assert.deepEqual((await lcd(page)).slice(1), ['SIGNATURE', '8 VOICES']);
  await fire(page, 'nvlScope', { s: '', g: '', n: '', voices: 5, gps: 0 });
  await page.waitForFunction(() => document.querySelector('#l2 .l2-right').textContent === '5 voices');
  assert.deepEqual(params(await sent(page)), []);
  await page.close();
});

test('Mutate nudges every free range parameter within 7 % and never the fixed ones', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page);
  await sent(page);
  await page.evaluate(() => { Math.random = () => 1; });
  await page.click('#mutate');
  const changed = Object.fromEntries(params(await sent(page)).map(e => [e.id, e.value]));
  const skipped = ['volume', 'unison', 'oscAOct', 'oscBOct', 'oscBSemi'];
  for (const id of skipped) assert.ok(!(id in changed), id);
  for (const p of P.filter(q => q.kind === 'choice')) assert.ok(!(p.id in changed), p.id);
  assert.ok(Math.abs(changed.cutoff - fromNorm(byId.cutoff, toNorm(byId.cutoff, 1800) + 0.07)) < 1e-6);
  assert.ok(!('gSus' in changed), 'clamped at the top it stays, and nothing is sent');
  const moves = P.filter(q => q.kind === 'range' && !skipped.includes(q.id) && fromNorm(q, toNorm(q, q.def) + 0.07) !== q.def);
  assert.equal(Object.keys(changed).length, moves.length);
  assert.deepEqual((await lcd(page)).slice(1), ['MUTATE', '±7 %']);
  await page.close();
});

test('patch keys, prev and next and bank browsing send program loads only', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { program: 0 });
  await sent(page);
  await page.click('#prev');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'loadProgram', index: 99 }]);
  assert.equal((await lcd(page))[0], 'B1·P01 PROGRAM 0', 'the page waits for the full state');
  await fullState(page, { program: 99 });
  await page.click('#next');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'loadProgram', index: 0 }]);

  await fullState(page, { program: 14 });
  await page.click('#banks button >> nth=4');
  assert.deepEqual(await sent(page), []);
  assert.equal(await page.locator('#banks button[aria-pressed=true]').innerText(), '5');
  assert.equal(await page.locator('#slots button[aria-pressed=true]').count(), 0);
  assert.equal((await lcd(page))[1], 'RING & METAL · PICK A PATCH');
  assert.equal(await page.locator('#slots button >> nth=0').getAttribute('title'), 'Program 40');
  await page.hover('#slots button >> nth=6');
  assert.deepEqual((await lcd(page)).slice(1), ['B5·P07', 'PROGRAM 46']);
  await page.click('#slots button >> nth=2');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'loadProgram', index: 42 }]);
  await page.close();
});

test('write sends the trimmed, cut name and restore the loaded index; the state that follows updates the keys', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { program: 57 });
  await sent(page);
  assert.equal(await page.isEnabled('#restore'), false);
  await page.click('[data-tab="sys"]');
  await page.fill('#pname', '');
  await page.evaluate(() => { document.getElementById('pname').value = '  A name far longer than twenty  '; });
  await page.click('#write2');
  assert.equal(await text(page, 'dialog .ask-text'), 'Store the current sound as “A name far longer th” in B6·P08, replacing “Program 57”?');
  assert.deepEqual(await sent(page), [], 'nothing is written before the answer');
  await answer(page);
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'writeProgram', index: 57, name: 'A name far longer th' }]);
  assert.deepEqual((await lcd(page)).slice(1), ['WRITTEN', 'B6·P08']);
  await page.fill('#pname', '   ');
  await page.click('#save');
  await answer(page, 'Escape');
  assert.deepEqual(await sent(page), [], 'Escape cancels');
  await page.click('#save');
  // a blank name keeps the slot's own, and the question says so
  assert.equal(await text(page, 'dialog .ask-text'), 'Store the current sound as “Program 57” in B6·P08, replacing “Program 57”?');
  await answer(page);
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'writeProgram', index: 57, name: 'Program 57' }]);

  await fullState(page, { program: 57, names: { 57: 'A name far longer th' }, user: [57] });
  assert.equal(await page.isEnabled('#restore'), true);
  assert.equal(await page.locator('#slots button >> nth=7').getAttribute('title'), 'A name far longer th');
  await page.click('#restore');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'restoreProgram', index: 57 }]);
  await fullState(page, { program: 57, names: { 57: 'Frozen Strings' } });
  assert.equal(await page.isEnabled('#restore'), false);
  assert.equal(await page.inputValue('#pname'), 'Frozen Strings');
  await page.close();
});

test('the JSON exchange loads known parameters through the bridge and reports the count', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { program: 5, names: { 5: 'Nebula' }, values: { joyX: 0.25 } });
  await sent(page);
  await page.click('[data-tab="sys"]');
  const shown = JSON.parse(await page.inputValue('#jsonTxt'));
  assert.equal(shown.name, 'Nebula');
  assert.equal(shown.bank, 1);
  assert.equal(shown.patch, 6);
  assert.equal(shown.params.fType, 'lowpass');
  assert.equal(Object.keys(shown.params).length, 59);
  assert.deepEqual(shown.joystick, { x: 0.25, y: 0.5 });

  const cases = [
    [JSON.stringify({ name: 'Pasted', params: { fType: 'bandpass', cutoff: 900, joyX: 1 } }), '“Pasted”: 2 parameters loaded over B1·P06. Press Write to store them.', ['LOADED', 'PASTED'], [['fType', 1], ['cutoff', 900]]],
    [JSON.stringify({ reso: 40, chorus: 'nine' }), '2 parameters loaded over B1·P06. Press Write to store them.', ['LOADED', '2 VALUES'], [['reso', 18], ['chorus', 0]]],
    ['{"something": 1}', 'Not a patch file: no parameters loaded.', ['LOADED', 'NOT A PATCH FILE'], []],
    ['[1, 2]', 'Not a patch file: no parameters loaded.', ['LOADED', 'NOT A PATCH FILE'], []],
    ['{not json', 'Unreadable JSON.', ['LOADED', 'NOT A PATCH FILE'], []],
  ];
  for (const [json, message, shownOnLcd, expected] of cases) {
    await page.fill('#jsonTxt', json);
    await page.click('#load');
    assert.equal(await text(page, '#msg'), message);
    assert.deepEqual((await lcd(page)).slice(1), shownOnLcd, json);
    assert.deepEqual(params(await sent(page)).map(e => [e.id, e.value]), expected, json);
  }
  assert.equal(await page.inputValue('#pname'), 'Pasted');
  assert.equal(await page.locator('[data-id="chorus"] [aria-pressed=true]').count(), 0, 'an unknown option lights nothing');
  await page.close();
});

// The text on the System pane is the sound: a program change or a knob move while it shows
// refreshes it, so "Load this text" never brings back the sound of the program left behind.
// Text the user typed stays theirs until loaded.
test('the JSON text follows the program and the knobs until the user types in it', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { program: 0, names: { 0: 'Fantasia 87', 1: 'Milano Ensemble' }, values: { cutoff: 1800 } });
  await page.click('[data-tab="sys"]');
  const shown = async () => JSON.parse(await page.inputValue('#jsonTxt'));
  assert.equal((await shown()).name, 'Fantasia 87');
  // The host (or the patch keys) changes the program while the pane shows.
  await fullState(page, { program: 1, names: { 0: 'Fantasia 87', 1: 'Milano Ensemble' }, values: { cutoff: 700 } });
  await page.waitForFunction(() => JSON.parse(document.getElementById('jsonTxt').value).name === 'Milano Ensemble');
  assert.deepEqual([(await shown()).patch, (await shown()).params.cutoff], [2, 700]);
  await sent(page);
  await page.click('#load');
  assert.deepEqual(params(await sent(page)), [], 'the current sound over itself: nothing changes');
  assert.equal((await lcd(page))[0], 'B1·P02 MILANO ENSEMBLE', 'no edited mark');

  await page.locator('#jsonTxt').fill(JSON.stringify({ name: 'Mine', params: { reso: 3 } }));
  await fullState(page, { program: 2, names: { 2: 'Nebula' } });
  await page.waitForTimeout(100);
  assert.equal((await shown()).name, 'Mine', 'typed text is kept');
  await page.click('#load');
  assert.equal(await text(page, '#msg'), '“Mine”: 1 parameter loaded over B1·P03. Press Write to store them.');
  await page.click('[data-tab="filt"]');
  await page.locator('#pane-filt [data-id="cutoff"]').focus();
  await page.keyboard.press('End');
  await page.click('[data-tab="sys"]');
  assert.deepEqual([(await shown()).params.cutoff, (await shown()).params.reso], [18000, 3], 'after a load the text follows again');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the Tuning section asks the processor for files, sends pasted text and shows what it answers', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, {});
  await sent(page);
  await page.click('[data-tab="sys"]');
  assert.equal(await text(page, '#tuneName'), '12-TET');

  await page.click('#tuneScl');
  await page.click('#tuneKbm');
  await page.fill('#tuneTxt', 'Fifths\n2\n3/2\n2/1\n');
  await page.click('#tunePasteScl');
  await page.click('#tunePasteKbm');
  await page.click('#tuneReset');
  assert.deepEqual(await sent(page), [
    { event: 'nvl', type: 'tuningChoose', map: false },
    { event: 'nvl', type: 'tuningChoose', map: true },
    { event: 'nvl', type: 'tuningScale', text: 'Fifths\n2\n3/2\n2/1\n', name: '' },
    { event: 'nvl', type: 'tuningMap', text: 'Fifths\n2\n3/2\n2/1\n' },
    { event: 'nvl', type: 'tuningReset' },
  ]);

  await fire(page, 'nvlTuning', { tuned: true, name: 'pyth <i>', description: 'Pythagorean <b>major</b>', map: true, error: '' });
  assert.equal(await text(page, '#tuneName'), 'pyth <i> (with keyboard mapping)');
  assert.equal(await text(page, '#tuneDesc'), 'Pythagorean <b>major</b>');
  await fire(page, 'nvlTuning', { tuned: true, name: 'pyth', description: 'Pythagorean', map: false, error: 'Scale file, line 3: "abc" is not a ratio or a number of cents' });
  assert.equal(await text(page, '#tuneMsg'), 'Scale file, line 3: "abc" is not a ratio or a number of cents');
  await fire(page, 'nvlTuning', { tuned: false, name: '', description: '', map: false, error: '' });
  assert.equal(await text(page, '#tuneName'), '12-TET');
  assert.equal(await text(page, '#tuneMsg'), '');
  assert.deepEqual(page.errors, []);
  await page.close();
});
