// Editing as a musician expects it: undo and redo, the edited mark, A/B, typed values,
// knob keys, host gestures around every kind of move, tooltips and keyboard reach.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { P } from '../src/generated/params.js';
import { openBrowser, openPage, sent, fullState, lcd, text } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const params = events => events.filter(e => e.type === 'param').map(e => [e.id, e.value]);
const shape = events => events.map(e => (e.type === 'gesture' ? `${e.on ? 'begin' : 'end'} ${e.id}` : `${e.id}=${e.value}`));
const near = (a, b) => Math.abs(a - b) < 1e-6;
const title = async page => (await lcd(page))[0];
// Lets a burst of wheel or key moves end.
const pause = page => page.waitForTimeout(700);

async function readyPage(options = {}) {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { names: { 0: 'Fantasia 87' }, ...options });
  await sent(page);
  return page;
}

test('before the first full state the title is the patch code alone', async () => {
  const page = await openPage(browser, { plugin: true });
  assert.equal(await title(page), 'B1·P01');
  await fullState(page, { names: { 0: 'Renamed' } });
  assert.equal(await title(page), 'B1·P01 RENAMED');
  await page.close();
});

test('each drag, burst, switch and Mutate is one undo step; undo and redo go back through gestures', async () => {
  const page = await readyPage({ values: { rMix: 0.5, reso: 2 } });
  await page.click('[data-tab="fx"]');
  const knob = page.locator('#pane-fx [data-id="rMix"]');
  assert.equal(await page.isDisabled('#undo'), true);

  // a burst of wheel turns: one gesture around its moves, one step
  await knob.hover();
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
  await pause(page);
  assert.deepEqual(shape(await sent(page)), ['begin rMix', 'rMix=0.52', 'rMix=0.54', 'rMix=0.56', 'end rMix']);
  assert.equal(await title(page), 'B1·P01* FANTASIA 87', 'the edited mark');

  // a drag: one more step
  const box = await knob.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2, box.y - 30, { steps: 3 });
  await page.mouse.up();
  const dragged = params(await sent(page)).at(-1)[1];
  assert.ok(dragged > 0.7);

  await page.keyboard.press('Control+z');
  assert.deepEqual(shape(await sent(page)), ['begin rMix', 'rMix=0.56', 'end rMix']);
  await page.click('#undo');
  assert.deepEqual(shape(await sent(page)), ['begin rMix', 'rMix=0.5', 'end rMix']);
  assert.equal(await title(page), 'B1·P01 FANTASIA 87', 'back to the stored patch: no mark');
  assert.equal(await page.isDisabled('#undo'), true);
  await page.keyboard.press('Control+Shift+z');
  assert.deepEqual(params(await sent(page)), [['rMix', 0.56]]);
  await page.keyboard.press('Control+y');
  assert.ok(near(params(await sent(page))[0][1], dragged));
  assert.equal(await page.isDisabled('#redo'), true);

  // Mutate is one step, undone in one go
  await page.click('#mutate');
  const mutated = params(await sent(page));
  await page.click('#undo');
  const back = Object.fromEntries(params(await sent(page)));
  assert.ok(Object.keys(back).length > mutated.length - 5 && Object.keys(back).every(id => mutated.some(([m]) => m === id)));
  assert.ok(near(back.rMix, dragged) && back.reso === 2);

  // a new edit after an undo drops the redo steps
  await page.click('[data-tab="filt"]');
  await page.click('[data-id="fType"] [data-value="bandpass"]');
  assert.equal(await page.isDisabled('#redo'), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Hosts record an edit only inside a gesture: every parameter a whole action changes gets
// its own begin and end, and a click that changes nothing sends no empty pair.
test('Mutate, a pasted patch and a double-click wrap each changed parameter in its own gesture; nothing unchanged is sent', async () => {
  const page = await readyPage({ values: { cutoff: 1800 } });
  const ownGestures = events => {
    const s = shape(events);
    assert.ok(s.length > 0 && s.length % 3 === 0, s.join(', '));
    for (let i = 0; i < s.length; i += 3) {
      const id = s[i + 1].split('=')[0];
      assert.deepEqual([s[i], s[i + 2]], [`begin ${id}`, `end ${id}`], s.slice(i, i + 3).join(', '));
    }
    return s.filter(x => x.includes('='));
  };
  await page.click('#mutate');
  ownGestures(await sent(page));

  await page.click('[data-tab="sys"]');
  await page.fill('#jsonTxt', JSON.stringify({ params: { cutoff: 900, reso: 3, fType: 'lowpass' } }));
  await page.click('#load');
  assert.deepEqual(ownGestures(await sent(page)).sort(), ['cutoff=900', 'reso=3'], 'an unchanged value is not sent');

  await page.click('[data-tab="filt"]');
  // A double-click goes back to the stored value: one full gesture, never an empty pair.
  await page.locator('#pane-filt [data-id="cutoff"]').dblclick();
  assert.deepEqual(ownGestures(await sent(page)), ['cutoff=1800']);
  await page.locator('#pane-filt [data-id="cutoff"]').dblclick();
  await page.click('[data-id="fType"] [data-value="lowpass"]');
  assert.deepEqual(await sent(page), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the history keeps at least a hundred steps, and a typing field keeps its own undo', async () => {
  const page = await readyPage();
  await page.click('[data-tab="filt"]');
  await page.evaluate(() => {
    const options = [...document.querySelectorAll('[data-id="fType"] .swopt')];
    for (let i = 1; i <= 150; i++) options[i % 3].click();
  });
  await sent(page);
  await page.evaluate(() => { for (let i = 0; i < 149; i++) document.getElementById('undo').click(); });
  const values = params(await sent(page)).map(([, v]) => v);
  assert.ok(values.length >= 100);
  assert.equal(await page.locator('[data-id="fType"] [aria-pressed=true]').getAttribute('data-value'), ['lowpass', 'bandpass', 'highpass'][values.at(-1)]);

  await page.click('[data-tab="sys"]');
  await page.fill('#pname', 'abc');
  await page.keyboard.press('Control+z');
  assert.deepEqual(params(await sent(page)), [], 'Ctrl+Z in a text field is the field\'s');
  await page.close();
});

// Undo after a change of program would put the old program's sound under the new number
// (and a Write would store it there): the history starts afresh with each program, whether
// the page asked for it or the host changed it; a full state of the same program keeps it.
test('a change of program starts the history afresh; the same program reported again keeps it', async () => {
  const page = await readyPage({ values: { cutoff: 1800 } });
  const knob = page.locator('#pane-perform [data-id="cutoff"]');
  await knob.focus();
  await page.keyboard.press('End');
  await pause(page);
  await fullState(page, { values: { cutoff: 18000 }, names: { 0: 'Fantasia 87' } });
  assert.equal(await page.isDisabled('#undo'), false, 'the same program reported again');
  await page.click('#slots button >> nth=3');
  await fullState(page, { program: 3, values: { cutoff: 500 }, names: { 3: 'Dark' } });
  assert.equal(await title(page), 'B1·P04 DARK');
  assert.equal(await page.isDisabled('#undo'), true);
  await sent(page);
  await page.keyboard.press('Control+z');
  assert.deepEqual(await sent(page), []);
  assert.equal(await title(page), 'B1·P04 DARK');
  // The host picks another program: the edits made on this one go with it.
  await knob.focus();
  await page.keyboard.press('Home');
  await pause(page);
  await fullState(page, { program: 7, names: { 7: 'Milano Ensemble' } });
  assert.equal(await page.isDisabled('#undo'), true);
  await page.close();
});

test('A/B switches between the stored sound and the tweak, each switch an undo step', async () => {
  const page = await readyPage({ values: { cutoff: 1000 } });
  const knob = page.locator('#pane-perform [data-id="cutoff"]');
  await knob.focus();
  await page.keyboard.press('PageUp');
  await pause(page);
  const tweak = params(await sent(page))[0][1];
  await page.click('#ab');
  assert.equal(await page.getAttribute('#ab', 'aria-pressed'), 'true');
  assert.deepEqual(params(await sent(page)), [['cutoff', 1000]]);
  await page.click('#ab');
  assert.ok(near(params(await sent(page))[0][1], tweak));
  assert.equal(await page.getAttribute('#ab', 'aria-pressed'), 'false');
  await page.click('#undo');
  assert.deepEqual(params(await sent(page)), [['cutoff', 1000]]);
  await page.close();
});

test('keys on a focused knob: fine, page, ends, at least a step; Enter, a digit or the menu types a value', async () => {
  const page = await readyPage({ values: { keytrack: 0.5 } });
  await page.click('[data-tab="filt"]');
  const knob = page.locator('[data-id="keytrack"]');
  await knob.focus();
  for (const key of ['Shift+ArrowUp', 'PageUp', 'PageDown', 'ArrowDown', 'End', 'Home']) await page.keyboard.press(key);
  await pause(page);
  const events = await sent(page);
  assert.deepEqual(params(events).map(([, v]) => Math.round(v * 1000) / 1000), [0.502, 0.602, 0.502, 0.482, 1, 0]);
  assert.deepEqual(shape(events).filter(s => !s.includes('=')), ['begin keytrack', 'end keytrack'], 'one gesture for the burst');

  await page.click('[data-tab="osc"]');
  await page.locator('[data-id="unison"]').focus();
  await page.keyboard.press('Shift+ArrowDown');
  await pause(page);
  assert.deepEqual(params(await sent(page)), [['unison', 2]], 'a stepped knob moves a whole step');

  await page.click('[data-tab="filt"]');
  await knob.focus();
  await page.keyboard.press('Enter');
  const field = page.locator('[data-id="keytrack"] .kentry');
  assert.equal(await field.inputValue(), '0 %');
  await field.fill('30 %');
  await page.keyboard.press('Enter');
  assert.deepEqual(shape(await sent(page)), ['begin keytrack', 'keytrack=0.3', 'end keytrack']);
  assert.equal(await field.count(), 0);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'keytrack', 'focus returns to the knob');

  const cutoff = page.locator('#pane-filt [data-id="cutoff"]');
  await cutoff.focus();
  await page.keyboard.type('2.5k');
  await page.keyboard.press('Enter');
  assert.deepEqual(params(await sent(page)), [['cutoff', 2500]]);
  assert.equal(await text(page, '#pane-filt [data-id="cutoff"] .kvalue'), '2.5 kHz');

  const typeFromMenu = async () => {
    await cutoff.click({ button: 'right' });
    await page.click('.ctxmenu >> text=Type a value…');
  };
  await typeFromMenu();
  assert.equal(await page.locator('[data-id="cutoff"] .kentry').inputValue(), '2.5 kHz');
  await page.locator('[data-id="cutoff"] .kentry').fill('loud');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('[data-id="cutoff"] .kentry', 'aria-invalid'), 'true', 'nonsense keeps the field open');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.kentry').count(), 0);
  await typeFromMenu();
  await page.locator('[data-id="cutoff"] .kentry').fill('99 kHz');
  await page.keyboard.press('Escape');
  await page.click('[data-id="fType"] [data-value="highpass"]');
  assert.deepEqual(params(await sent(page)), [['fType', 2]], 'Escape sends nothing');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a double-click and the menu go back to the stored value or the default, each in one gesture, never an empty one', async () => {
  const page = await readyPage({ values: { rMix: 0.5 } });
  await page.click('[data-tab="fx"]');
  const knob = page.locator('#pane-fx [data-id="rMix"]');
  await knob.dblclick();
  assert.deepEqual(await sent(page), [], 'at the stored value a double-click sends nothing');
  await knob.press('ArrowUp');
  await pause(page);
  await sent(page);
  await knob.dblclick();
  assert.deepEqual(shape(await sent(page)), ['begin rMix', 'rMix=0.5', 'end rMix']);
  assert.equal(await page.locator('.kentry').count(), 0, 'no text field');
  assert.deepEqual((await lcd(page)).slice(1), ['REVERB MIX', '50 %']);

  const tip = await knob.getAttribute('title');
  await knob.click({ button: 'right' });
  assert.deepEqual(await page.locator('.ctxmenu button').allInnerTexts(),
    ['Type a value…', 'Back to the stored value', 'Default value', 'Learn MIDI controller']);
  assert.equal(await knob.getAttribute('title'), null, 'no tooltip over the open menu');
  await page.click('.ctxmenu >> text=Default value');
  const def = P.find(p => p.id === 'rMix').def;
  assert.deepEqual(shape(await sent(page)), ['begin rMix', `rMix=${def}`, 'end rMix']);
  assert.equal(await knob.getAttribute('title'), tip);
  assert.equal(await page.evaluate(() => document.activeElement.dataset.id), 'rMix');
  await knob.click({ button: 'right' });
  await page.click('.ctxmenu >> text=Back to the stored value');
  assert.deepEqual(shape(await sent(page)), ['begin rMix', 'rMix=0.5', 'end rMix']);

  // the stick: its default centres both axes in one gesture, each axis can be learnt, and a
  // typed position is X then Y
  await page.click('[data-tab="perform"]');
  const pad = page.locator('#joy');
  await pad.press('ArrowRight');
  await pause(page);
  await sent(page);
  await pad.click({ button: 'right' });
  assert.deepEqual(await page.locator('.ctxmenu button').allInnerTexts(), ['Type a value…', 'Back to the stored value', 'Default value',
    'Learn MIDI controller for left-right (synth or grains)', 'Learn MIDI controller for up-down (brightness)']);
  await page.click('.ctxmenu >> text=Default value');
  assert.deepEqual(shape(await sent(page)), ['begin joyX', 'begin joyY', 'joyX=0.5', 'joyY=0.5', 'end joyX', 'end joyY']);
  await pad.click({ button: 'right' });
  await page.click('.ctxmenu >> text=/up-down/');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'learn', id: 'joyY' }]);
  await pad.click({ button: 'right' });
  await page.click('.ctxmenu >> text=Type a value…');
  await page.locator('.joyentry').fill('0.25 0.75');
  await page.keyboard.press('Enter');
  assert.deepEqual(shape(await sent(page)), ['begin joyX', 'begin joyY', 'joyX=0.25', 'joyY=0.75', 'end joyX', 'end joyY']);
  assert.equal(await text(page, '#jv'), 'Synth 100 % · Grains 50 % · Bright +1200 ct');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the joystick moves inside gestures and says where it is', async () => {
  const page = await readyPage();
  const pad = page.locator('#joy');
  await pad.focus();
  await page.keyboard.press('ArrowRight');
  await page.keyboard.press('ArrowUp');
  await pause(page);
  assert.deepEqual(shape(await sent(page)), [
    'begin joyX', 'begin joyY', 'joyX=0.55', 'joyY=0.5', 'joyX=0.55', 'joyY=0.55', 'end joyX', 'end joyY',
  ]);
  assert.match(await pad.getAttribute('aria-valuetext'), /^Synth 90 % · Grains 100 % · Bright \+240 ct/);
  await page.close();
});

test('every knob and switch has a tooltip: full name, range with units, what it does', async () => {
  const page = await openPage(browser, { plugin: true });
  const tips = await page.evaluate(() => Object.fromEntries(
    [...document.querySelectorAll('.pane-sect [data-id]')].map(w => [w.dataset.id, w.title])));
  assert.equal(Object.keys(tips).length, P.length);
  for (const p of P) {
    const [head, what] = tips[p.id].split('\n');
    assert.ok(head.startsWith(`${p.label}: `), p.id);
    assert.ok(what && what.length > 8, `${p.id} says what it does`);
  }
  assert.equal(tips.cutoff.split('\n')[0], 'Cutoff: 40 Hz to 18 kHz');
  assert.equal(tips.fType.split('\n')[0], 'Filter mode: Low-pass 24 dB, Band-pass, High-pass 24 dB');
  assert.equal(await page.getAttribute('#pane-perform [data-id="cutoff"]', 'title'), tips.cutoff);
  await page.close();
});

test('every knob and switch is named with its visible label in it, and the display speaks once per gesture', async () => {
  const page = await readyPage();
  const names = await page.evaluate(() => [...document.querySelectorAll('.knob, .sw')]
    .map(w => [w.getAttribute('aria-label'), w.querySelector(':scope > .klabel, :scope > .swlabel').textContent]));
  const words = text => ` ${text.toLowerCase().split(/[^a-z0-9]+/).filter(Boolean).join(' ')} `;
  assert.deepEqual(names.filter(([name, label]) => !words(name).includes(words(label))), []);
  const nameOf = label => names.find(([, l]) => l === label)[0];
  assert.equal(nameOf('Color'), 'Color (cutoff)');
  assert.equal(nameOf('Env amt'), 'Env amt (filter env amount)');
  assert.equal(nameOf('Spray'), 'Spray');

  // a drag rewrites the display at every step; the live region takes the value it came to rest on
  await page.waitForTimeout(900); // the patch's title, spoken as the page opens, has been said
  await page.evaluate(() => {
    window.__spoken = [];
    new MutationObserver(() => window.__spoken.push(document.getElementById('lcdSay').textContent))
      .observe(document.getElementById('lcdSay'), { childList: true, characterData: true, subtree: true });
  });
  const box = await page.locator('#pane-perform [data-id="cutoff"]').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 30);
  await page.mouse.down();
  for (let i = 1; i <= 18; i++) await page.mouse.move(box.x + box.width / 2, box.y + 30 - 2 * i);
  await page.mouse.up();
  await page.waitForTimeout(900);
  const spoken = await page.evaluate(() => window.__spoken);
  assert.equal(spoken.length, 1, spoken.join(' | '));
  assert.match(spoken[0], /^Cutoff: /);
  assert.equal(await page.locator('.lcd[aria-live]').count(), 0, 'the display itself is no live region');
  await page.close();
});

test('the tabs follow the tabs pattern: arrows, Home and End move, Enter and Space select', async () => {
  const page = await openPage(browser, { plugin: true });
  await page.focus('#tab-perform');
  await page.keyboard.press('ArrowRight');
  const focused = () => page.evaluate(() => document.activeElement.id);
  assert.equal(await focused(), 'tab-osc');
  assert.equal(await page.getAttribute('#tab-osc', 'tabindex'), '0');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#pane-osc'), true);
  await page.keyboard.press('End');
  assert.equal(await focused(), 'tab-sys');
  await page.keyboard.press('ArrowRight');
  assert.equal(await focused(), 'tab-perform', 'wraps around');
  await page.keyboard.press('ArrowLeft');
  await page.keyboard.press(' ');
  assert.equal(await page.isVisible('#pane-sys'), true);
  await page.keyboard.press('Home');
  assert.equal(await focused(), 'tab-perform');
  await page.close();
});

test('in a plain browser undo, redo and A/B work on the page alone', async () => {
  const page = await openPage(browser, { width: 1280, height: 800 });
  assert.equal(await page.isDisabled('#undo'), true, 'start-up is no step');
  const value = () => text(page, '#pane-perform [data-id="cutoff"] .kvalue');
  const before = await value();
  await page.locator('#pane-perform [data-id="cutoff"]').focus();
  await page.keyboard.press('End');
  assert.equal(await value(), '18 kHz');
  assert.match(await title(page), /^B1·P01\* /);
  await page.keyboard.press('Control+z');
  assert.equal(await value(), before);
  await page.keyboard.press('Control+Shift+z');
  assert.equal(await value(), '18 kHz');
  await page.click('#slots button >> nth=1');
  assert.match(await title(page), /^B1·P02 /);
  assert.equal(await page.isDisabled('#undo'), true, 'a new program, a new history');
  assert.equal(await page.isDisabled('#redo'), true);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// In a plain browser the page keeps the sound the user left: a reload (flushed as the page
// goes) comes back to the program, its edits and the tuning; anything unreadable is skipped.
test('in a plain browser a reload comes back to the program, the edits and the tuning', async () => {
  // A browser of its own: a page an earlier test closed may flush its session into the shared
  // one's storage late, over what this page keeps, on a busy machine.
  const own = await openBrowser();
  const page = await openPage(own, { width: 1280, height: 800 });
  page.setDefaultTimeout(15000); // a reload builds the page's audio again: slow on a busy machine
  await page.click('#slots button >> nth=3');
  await page.locator('#pane-perform [data-id="cutoff"]').focus();
  await page.keyboard.press('End');
  await page.click('[data-tab="sys"]');
  await page.fill('#tuneTxt', 'Pentatonic\n5\n200.0\n400.0\n700.0\n900.0\n2/1\n');
  await page.click('#tunePasteScl');
  assert.equal(await text(page, '#tuneDesc'), 'Pentatonic');
  const left = await title(page);
  assert.match(left, /^B1·P04\* /);
  await page.reload();
  assert.equal(await title(page), left);
  assert.equal(await text(page, '#pane-perform [data-id="cutoff"] .kvalue'), '18 kHz');
  assert.equal(await page.evaluate(() => nvlEngine.p.cutoff), 18000);
  assert.equal(await page.locator('#tuneDesc').textContent(), 'Pentatonic');
  assert.equal(await page.isDisabled('#undo'), true, 'a new session, a new history');
  assert.deepEqual(page.errors, []);
  await own.close();

  const garbage = JSON.stringify({ program: 'x', values: { cutoff: 'loud', fType: 'nope' }, tuning: { scl: 5 } });
  // A browser of its own: the session the page above flushed as it closed may land late in
  // the shared one's storage.
  const other = await openBrowser();
  try {
    const fresh = await openPage(other, { storage: { 'nvl-session': garbage } });
    assert.match(await title(fresh), /^B1·P01 /);
    assert.equal(await fresh.locator('#tuneName').textContent(), '12-TET');
    assert.deepEqual(fresh.errors, []);
    await fresh.close();
  } finally {
    await other.close();
  }
});

test('the scope feed rewrites the LCD only when its text changes, the voice count at most twice a second', async () => {
  const page = await readyPage();
  await page.evaluate(() => {
    window.__lcdWrites = 0;
    new MutationObserver(list => { window.__lcdWrites += list.length; })
      .observe(document.querySelector('.lcd'), { childList: true, subtree: true, characterData: true });
  });
  const feed = voices => page.evaluate(v => { for (let i = 0; i < 10; i++) window.__fire('nvlScope', { s: '', g: '', n: '', voices: v, gps: 0 }); }, voices);
  await feed(0);
  assert.equal(await page.evaluate(() => window.__lcdWrites), 0);
  await feed(3);
  await page.waitForFunction(() => document.querySelector('#l2 .l2-right').textContent === '3 voices');
  assert.equal(await page.evaluate(() => window.__lcdWrites), 1);
  await feed(1);
  await page.waitForFunction(() => document.querySelector('#l2 .l2-right').textContent === '1 voice');
  assert.equal(await page.evaluate(() => window.__lcdWrites), 2);
  await page.close();
});
