// The MIDI settings on the page: the System pane's switches and list of learnt controllers,
// and the learn menu of the knobs and switches, against the stand-in bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, sent, fire, fullState, text } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const settings = (over = {}) => ({ mpe: false, programChange: false, learning: '', learnt: [], ...over });

async function pluginPage() {
  const page = await openPage(browser, { plugin: true });
  await fullState(page);
  await fire(page, 'nvlMidi', settings());
  await sent(page);
  return page;
}

test('the switches send their state and follow what the processor reports', async () => {
  const page = await pluginPage();
  await page.click('[data-tab="sys"]');
  assert.equal(await page.isChecked('#mpe'), false);
  await page.click('label[for="mpe"]');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'midiOptions', mpe: true }]);
  await page.click('label[for="pgmChange"]');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'midiOptions', programChange: true }]);

  await fire(page, 'nvlMidi', settings({ mpe: true }));
  assert.equal(await page.isChecked('#mpe'), true);
  assert.equal(await page.isChecked('#pgmChange'), false, 'the report wins over the click');
  assert.match(await text(page, '#midiset'), /Controllers 1, 64, 74, 120, 121, 123 keep their fixed roles and cannot be learnt/);

  // Where notes come from: a host, or the standalone program's own inputs.
  assert.equal(await text(page, '#midi'), 'MIDI: from host');
  await fire(page, 'nvlMidi', settings({ ownInputs: true }));
  assert.equal(await text(page, '#midi'), 'MIDI: inputs in Options');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('right-click learns, the tooltip and the list show the controller, and Forget drops it', async () => {
  const page = await pluginPage();
  const cutoff = page.locator('#pane-perform [data-id="cutoff"]');
  await cutoff.click({ button: 'right' });
  assert.deepEqual((await page.locator('.ctxmenu button').allInnerTexts()).slice(3), ['Learn MIDI controller']);
  await page.click('.ctxmenu >> text=Learn MIDI controller');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'learn', id: 'cutoff' }]);
  assert.equal(await page.isVisible('.ctxmenu'), false);

  await fire(page, 'nvlMidi', settings({ learning: 'cutoff' }));
  assert.ok(await cutoff.evaluate(e => e.classList.contains('learning')));
  await cutoff.click({ button: 'right' });
  await page.click('.ctxmenu >> text=Stop learning');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'learn', id: null }]);

  await fire(page, 'nvlMidi', settings({ learnt: [{ cc: 20, id: 'cutoff' }] }));
  assert.ok(!(await cutoff.evaluate(e => e.classList.contains('learning'))));
  assert.match(await cutoff.getAttribute('title'), /\nMIDI: CC 20$/);
  await page.click('[data-tab="sys"]');
  assert.deepEqual(await page.locator('#learnList li span').allInnerTexts(), ['CC 20 → Cutoff']);
  await page.click('#learnList button');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'forget', id: 'cutoff' }]);

  await fire(page, 'nvlMidi', settings());
  assert.doesNotMatch(await cutoff.getAttribute('title'), /MIDI/);
  assert.match(await text(page, '#learnList'), /None/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the menu key opens the menu on a switch, Escape closes it and gives the focus back', async () => {
  const page = await pluginPage();
  await page.click('[data-tab="filt"]');
  const fType = page.locator('[data-id="fType"] button >> nth=0');
  await fType.focus();
  await page.keyboard.press('Shift+F10');
  assert.equal(await page.isVisible('.ctxmenu'), true);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Type a value…');
  await page.keyboard.press('End');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Learn MIDI controller');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('.ctxmenu'), false);
  assert.equal(await page.evaluate(() => document.activeElement.closest('[data-id]')?.dataset.id), 'fType');
  await page.keyboard.press('Shift+F10');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'learn', id: 'fType' }]);
  await page.close();
});

test('a long press with a finger opens the menu, a finger that moves does not', async () => {
  const page = await pluginPage();
  const press = (dx) => page.evaluate(async moveBy => {
    const knob = document.querySelector('#pane-perform [data-id="cutoff"]');
    const r = knob.getBoundingClientRect();
    const at = { pointerType: 'touch', pointerId: 7, bubbles: true, clientX: r.left + 10, clientY: r.top + 10 };
    knob.dispatchEvent(new PointerEvent('pointerdown', at));
    if (moveBy) knob.dispatchEvent(new PointerEvent('pointermove', { ...at, clientY: at.clientY + moveBy }));
    await new Promise(resolve => setTimeout(resolve, 800));
    const open = !document.querySelector('.ctxmenu').hidden;
    knob.dispatchEvent(new PointerEvent('pointerup', at));
    return open;
  }, dx);
  assert.equal(await press(20), false);
  assert.equal(await press(0), true);
  await page.close();
});

test('reports with odd entries show only what names a controller and a parameter', async () => {
  const page = await pluginPage();
  await fire(page, 'nvlMidi', {
    mpe: 'yes',
    learning: '<b>x</b>',
    learnt: [{ cc: 20, id: '<img src=x onerror=alert(1)>' }, { cc: 300, id: 'reso' }, { cc: '7', id: 'reso' }, null,
      { cc: 7, id: 'reso' }],
  });
  await page.click('[data-tab="sys"]');
  assert.equal(await page.isChecked('#mpe'), false);
  assert.deepEqual(await page.locator('#learnList li span').allInnerTexts(), ['CC 7 → Resonance']);
  assert.equal(await page.locator('#midiset img, #midiset b').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('in an ordinary browser there are no MIDI settings, and the menu has no learning', async () => {
  const page = await openPage(browser);
  assert.equal(await page.locator('#midiset').count(), 0);
  await page.locator('#pane-perform [data-id="cutoff"]').click({ button: 'right' });
  assert.deepEqual(await page.locator('.ctxmenu button').allInnerTexts(), ['Type a value…', 'Back to the stored value', 'Default value']);
  await page.click('.ctxmenu >> text=Type a value…');
  await page.locator('[data-id="cutoff"] .kentry').fill('500 Hz');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#pane-perform [data-id="cutoff"] .kvalue'), '500 Hz');
  assert.deepEqual(page.errors, []);
  await page.close();
});
