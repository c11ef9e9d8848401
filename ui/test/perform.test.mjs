// The performance controls inside the editor: what the keyboard, the computer keys,
// Hold, Panic, the Demo and the joystick send through the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, sent, fire, fullState, lcd, text } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const notes = events => events.filter(e => e.type === 'note').map(e => (e.on ? [e.n, 'on'] : [e.n, 'off']));
const velocities = events => events.filter(e => e.type === 'note' && e.on).map(e => e.vel);
const litKeys = page => page.evaluate(() => [...document.querySelectorAll('#kb .lit')].map(k => Number(k.dataset.note)));
const keyBox = (page, n) => page.locator(`#kb [data-note="${n}"]`).boundingBox();
const near = (a, b) => Math.abs(a - b) < 0.02;

async function ready(page, options) {
  await fullState(page, options);
  await sent(page);
}

test('pointer notes: velocity by height, glissando key by key, one note per finger', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page);
  assert.equal(await page.locator('#kb .wkey').count(), 15, 'two octaves and the top C at 1280 px');
  assert.equal(await text(page, '#kb [data-note="48"]'), 'C3');
  assert.equal(await page.locator('#hint').getAttribute('class'), null);

  const c = await keyBox(page, 48);
  const d = await keyBox(page, 50);
  const e = await keyBox(page, 52);
  const at = (box, f) => box.y + f * box.height;
  await page.mouse.move(c.x + 4, at(c, 0.95));
  await page.mouse.down();
  await page.mouse.move(d.x + d.width / 2, at(d, 0.8));
  await page.mouse.move(e.x + e.width / 2, at(e, 0.7));
  assert.deepEqual(await litKeys(page), [52]);
  await page.mouse.up();
  let events = await sent(page);
  assert.deepEqual(notes(events), [[48, 'on'], [48, 'off'], [50, 'on'], [50, 'off'], [52, 'on'], [52, 'off']]);
  // key height: white keys from 5 px below the keyboard's top; the pointer's height inside each key
  const expect = [[c, 0.95], [d, 0.8], [e, 0.7]].map(([, f]) => 0.45 + 0.55 * f);
  velocities(events).forEach((v, i) => assert.ok(near(v, expect[i]), `${v} vs ${expect[i]}`));
  assert.equal(await page.locator('#hint').getAttribute('class'), 'gone');
  assert.deepEqual(await litKeys(page), []);

  // a black key sits over the white ones; its top edge plays softly
  const cs = await keyBox(page, 49);
  await page.mouse.click(cs.x + cs.width / 2, cs.y + 1);
  events = await sent(page);
  assert.deepEqual(notes(events), [[49, 'on'], [49, 'off']]);
  assert.ok(velocities(events)[0] < 0.47);

  // two fingers: two notes, each released by its own finger
  const cdp = await page.context().newCDPSession(page);
  const g = await keyBox(page, 55);
  const p1 = { x: c.x + c.width / 2, y: at(c, 0.9), id: 1 };
  const p2 = { x: g.x + g.width / 2, y: at(g, 0.9), id: 2 };
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [p1] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [p1, p2] });
  assert.deepEqual((await litKeys(page)).sort(), [48, 55]);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [p2] }); // lifts the second finger
  assert.deepEqual(await litKeys(page), [48]);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  assert.deepEqual(notes(await sent(page)), [[48, 'on'], [55, 'on'], [55, 'off'], [48, 'off']]);

  // the editor scales its panel: a small window keeps both octaves
  await page.setViewportSize({ width: 980, height: 640 });
  assert.equal(await page.locator('#kb .wkey').count(), 15);
  assert.deepEqual(page.errors, []);
  await page.close();

  // a narrow browser keyboard has one octave and the top C; a held key stays lit through the rebuild
  const plain = await openPage(browser, { width: 1000, height: 800 });
  await plain.keyboard.down('KeyJ');
  await plain.setViewportSize({ width: 620, height: 800 });
  await plain.waitForFunction(() => document.querySelectorAll('#kb .wkey').length === 8);
  assert.deepEqual(await litKeys(plain), [59]);
  await plain.keyboard.up('KeyJ');
  assert.deepEqual(plain.errors, []);
  await plain.close();
});

test('computer keys play by physical key; key-up releases the note it started, whatever the octave', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page);
  const kb = page.keyboard;
  await kb.down('KeyA');
  await kb.down('KeyA'); // auto-repeat
  await kb.down('KeyX');
  assert.equal(await text(page, '#octLbl'), 'C4');
  assert.equal(await page.locator('#kb [data-note="48"]').count(), 0);
  await kb.up('KeyA');
  await kb.down('KeyK'); // lights its key on the rebuilt keyboard
  await kb.up('KeyX');
  await kb.press('Semicolon');
  let events = await sent(page);
  assert.deepEqual(notes(events), [[48, 'on'], [48, 'off'], [72, 'on'], [76, 'on'], [76, 'off']]);
  assert.ok(velocities(events).every(v => v === 0.8));
  await page.click('#octDn');
  assert.deepEqual(await litKeys(page), [72], 'a held note stays lit across rebuilds');
  await kb.up('KeyK');
  assert.deepEqual(notes(await sent(page)), [[72, 'off']]);

  // the octave stops at 0 and 6
  for (let i = 0; i < 5; i++) await kb.press('KeyZ');
  assert.equal(await text(page, '#octLbl'), 'C0');
  assert.equal(await page.getAttribute('#kb > div:first-child', 'data-note'), '12');
  await kb.press('KeyA');
  for (let i = 0; i < 8; i++) await page.click('#octUp');
  assert.equal(await text(page, '#octLbl'), 'C6');
  await kb.press('KeyX');
  await kb.press('KeyA');
  assert.deepEqual(notes(await sent(page)), [[12, 'on'], [12, 'off'], [84, 'on'], [84, 'off']]);

  // no notes from text fields, with Ctrl or Meta, or from unmapped keys
  await kb.press('Control+KeyS');
  await kb.press('Meta+KeyS');
  await kb.press('KeyQ');
  await page.click('[data-tab="sys"]');
  await page.click('#pname');
  await kb.type('asdf');
  assert.equal(await page.inputValue('#pname'), 'Program 0asdf');
  await page.fill('#jsonTxt', '');
  await page.focus('#jsonTxt');
  await kb.press('KeyA');
  assert.deepEqual(notes(await sent(page)), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Hold keeps released keys sounding and lets them go when switched off', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page);
  await page.click('#hold');
  assert.equal(await page.getAttribute('#hold', 'aria-pressed'), 'true');
  assert.equal((await lcd(page))[1], 'HOLD ON');
  for (const key of ['KeyA', 'KeyD', 'KeyG']) await page.keyboard.press(key);
  const c = await keyBox(page, 48);
  await page.mouse.click(c.x + 4, c.y + c.height - 10); // played again while held
  let events = await sent(page);
  assert.deepEqual(events[0], { event: 'nvl', type: 'hold', on: true });
  assert.deepEqual(notes(events), [[48, 'on'], [52, 'on'], [55, 'on'], [48, 'on']]);
  assert.deepEqual(await litKeys(page), [48, 52, 55]);

  await page.click('#hold');
  events = await sent(page);
  assert.deepEqual(events[0], { event: 'nvl', type: 'hold', on: false });
  assert.deepEqual(notes(events).sort(), [[48, 'off'], [52, 'off'], [55, 'off']]);
  assert.deepEqual(await litKeys(page), []);
  assert.equal(await page.getAttribute('#hold', 'aria-pressed'), 'false');
  assert.equal((await lcd(page))[1], 'SIGNATURE');
  await page.close();
});

test('the Demo rolls the patch\'s chords in, follows patch changes, and Panic stops it all', async () => {
  const page = await openPage(browser, { plugin: true });
  await page.clock.install({ time: 0 });
  await page.reload();
  await page.clock.pauseAt(30000); // well after the page has loaded, even on a busy machine
  await ready(page, { program: 0 }); // phrase 3, 7 s chords
  await page.click('#demo');
  assert.equal(await page.getAttribute('#demo', 'aria-pressed'), 'true');
  assert.equal((await lcd(page))[1], 'DEMO PLAYING');
  await page.clock.runFor(100);
  assert.deepEqual(notes(await sent(page)), [[50, 'on'], [62, 'on']], 'one note every 70 ms');
  await page.clock.runFor(300);
  const first = await sent(page);
  assert.deepEqual(notes(first), [[69, 'on'], [72, 'on'], [76, 'on']]);
  assert.ok(velocities(first).every(v => v >= 0.55 && v < 0.8));

  // Hold on the page never keeps demo chords
  await page.click('#hold');
  await page.clock.runFor(6650);
  let events = await sent(page);
  assert.deepEqual(notes(events).slice(0, 6), [[50, 'off'], [62, 'off'], [69, 'off'], [72, 'off'], [76, 'off'], [46, 'on']]);
  await page.click('#hold');

  // another patch: its phrase (2) and chord time (10 s) from the next chord on
  await ready(page, { program: 2 });
  await page.clock.runFor(7300);
  events = await sent(page);
  assert.deepEqual(notes(events).filter(([, s]) => s === 'on').slice(-5), [[36, 'on'], [43, 'on'], [50, 'on'], [57, 'on'], [62, 'on']]);
  await page.clock.runFor(9500);
  assert.deepEqual(notes(await sent(page)), [], 'the next chord waits 10 s');

  await fire(page, 'nvlScope', { s: '', g: '', n: '36,48,', voices: 5, gps: 0 });
  await page.click('#panic');
  events = await sent(page);
  assert.deepEqual(events.at(-1), { event: 'nvl', type: 'panic' });
  assert.deepEqual(notes(events), [[36, 'off'], [43, 'off'], [50, 'off'], [57, 'off'], [62, 'off']]);
  assert.equal(await page.getAttribute('#demo', 'aria-pressed'), 'false');
  assert.deepEqual((await lcd(page)).slice(1), ['ALL NOTES OFF', '']);
  assert.deepEqual(await litKeys(page), [48], 'a key the host holds stays lit until its next report');
  await fire(page, 'nvlScope', { s: '', g: '', n: '', voices: 0, gps: 0 });
  assert.deepEqual(await litKeys(page), []);
  await page.clock.runFor(30000);
  assert.deepEqual(notes(await sent(page)), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the joystick sends its position once the page is ready, with readout, keys and double click', async () => {
  const page = await openPage(browser, { plugin: true });
  const pad = await page.locator('#joy').boundingBox();
  const joy = events => events.filter(e => e.type === 'param').map(e => [e.id, e.value]);
  await page.mouse.click(pad.x + pad.width * 0.75, pad.y + pad.height / 2);
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'ready' }], 'nothing before the first state');
  assert.equal(await text(page, '#jv'), 'Synth 50 % · Grains 100 % · Bright 0 ct');

  await ready(page);
  await page.mouse.move(pad.x + 20, pad.y + 20); // inside the rounded corner
  await page.mouse.down();
  await page.mouse.move(pad.x - 50, pad.y - 50);
  assert.equal(await text(page, '#jv'), 'Synth 100 % · Grains 0 % · Bright +2400 ct');
  assert.deepEqual((await lcd(page)).slice(1), ['JOYSTICK', 'X 0.00 Y 1.00']);
  await page.mouse.move(pad.x + pad.width + 50, pad.y + pad.height + 50);
  await page.mouse.up();
  assert.deepEqual(joy(await sent(page)).slice(-2), [['joyX', 1], ['joyY', 0]]);
  assert.equal(await text(page, '#jv'), 'Synth 0 % · Grains 100 % · Bright -2400 ct');

  await page.dblclick('#joy');
  assert.deepEqual(joy(await sent(page)).slice(-2), [['joyX', 0.5], ['joyY', 0.5]]);
  assert.deepEqual((await lcd(page)).slice(1), ['JOYSTICK', 'CENTERED']);
  for (const key of ['ArrowRight', 'ArrowRight', 'ArrowUp', 'ArrowLeft']) await page.keyboard.press(key);
  assert.deepEqual(joy(await sent(page)), [['joyX', 0.55], ['joyY', 0.5], ['joyX', 0.6], ['joyY', 0.5], ['joyX', 0.6], ['joyY', 0.55], ['joyX', 0.55], ['joyY', 0.55]]);
  assert.equal(await text(page, '#jv'), 'Synth 90 % · Grains 100 % · Bright +240 ct');

  // the processor's position moves the dot only
  await fire(page, 'nvlParams', { params: { joyX: 0.25, joyY: 0.75 } });
  assert.deepEqual(await page.evaluate(() => [jdot.style.left, jdot.style.top]), ['25%', '25%']);
  assert.equal(await text(page, '#jv'), 'Synth 90 % · Grains 100 % · Bright +240 ct');
  assert.deepEqual(await sent(page), []);
  await page.close();
});

test('host notes light keys and hide the hint; a key the page holds stays lit', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page);
  await fire(page, 'nvlScope', { s: '', g: '', n: '', voices: 0, gps: 0 });
  assert.equal(await page.locator('#hint').getAttribute('class'), null);
  await fire(page, 'nvlScope', { s: '', g: '', n: '20,52,60,', voices: 3, gps: 0 });
  assert.equal(await page.locator('#hint').getAttribute('class'), 'gone');
  assert.deepEqual(await litKeys(page), [52, 60]);
  assert.equal((await lcd(page))[2], '3 VOICES');
  await page.keyboard.down('KeyD'); // 52
  await fire(page, 'nvlScope', { s: '', g: '', n: '', voices: 1, gps: 0 });
  assert.deepEqual(await litKeys(page), [52]);
  await page.keyboard.up('KeyD');
  assert.deepEqual(await litKeys(page), []);
  assert.deepEqual(notes(await sent(page)), [[52, 'on'], [52, 'off']]);
  await page.close();
});

test('the eight macro knobs are the same parameters as their section knobs', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page, { values: { cutoff: 3000 } });
  const macros = page.locator('#knobs .knob');
  assert.deepEqual(await macros.evaluateAll(ks => ks.map(k => [k.querySelector('.klabel').textContent, k.dataset.id])), [
    ['Color', 'cutoff'], ['Motion', 'lfoDepth'], ['Ring', 'ringAmt'], ['Grains', 'gMix'],
    ['Spray', 'gSpray'], ['Attack', 'aA'], ['Space', 'rMix'], ['Width', 'width'],
  ]);
  const color = page.locator('#knobs [data-id="cutoff"]');
  assert.equal(await color.locator('.kvalue').innerText(), '3.0 kHz');
  await color.press('ArrowDown');
  const shown = await color.locator('.kvalue').innerText();
  await page.click('[data-tab="filt"]');
  assert.equal(await page.locator('#pane-filt [data-id="cutoff"] .kvalue').innerText(), shown);
  await page.close();
});

test('the on-screen keys are one tab stop: arrows move along them, Enter or Space plays the focused key while held', async () => {
  const page = await openPage(browser, { plugin: true });
  await ready(page);
  await page.locator('#kb [tabindex="0"]').focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowRight');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'D3');
  assert.equal(await page.locator('#kb [tabindex="0"]').count(), 1);
  await page.keyboard.down('Enter');
  assert.deepEqual(await litKeys(page), [50]);
  await page.keyboard.up('Enter');
  await page.keyboard.press(' ');
  // an octave up keeps the focus on the keyboard, at the same place
  await page.keyboard.press('KeyX');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'D4');
  assert.deepEqual(notes(await sent(page)), [[50, 'on'], [50, 'off'], [50, 'on'], [50, 'off']]);
  assert.deepEqual(page.errors, []);
  await page.close();
});
