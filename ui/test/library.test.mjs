// The patch library: find, load, star, Save as, export and import.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createRequire } from 'node:module';
import { openBrowser, openPage, sent, fullState, fire, lcd, answer } from './browser.mjs';
import { FACTORY } from '../src/generated/factory.js';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const names = Object.fromEntries(FACTORY.map((r, i) => [i, r.n]));
const shownCodes = page => page.locator('#libList .libcode').allInnerTexts();
const focusedIndex = page => page.evaluate(() => document.activeElement.dataset.index);

test('the library finds patches by name and bank, moves by keys, loads with Enter and keeps favourites', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { names: { ...names, 42: 'My <i>pad</i>' }, user: [42] });
  await sent(page);
  await page.click('#l1');
  assert.equal(await page.locator('#libList .libpick').count(), 100);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'libSearch');

  await page.keyboard.type('bright air');
  assert.equal(await page.locator('#libList .libpick').count(), 10, 'the bank name matches');
  await page.fill('#libSearch', '<i>');
  assert.deepEqual(await shownCodes(page), ['B5·P03']);
  assert.equal(await page.locator('#libList .libname').innerText(), 'My <i>pad</i>', 'a name stays text');

  await page.fill('#libSearch', '');
  await page.selectOption('#libBank', '2');
  assert.deepEqual((await shownCodes(page))[0], 'B3·P01');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focusedIndex(page), '21');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('Enter');
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'loadProgram', index: 20 }]);
  await page.waitForSelector('dialog', { state: 'detached' }); // loading closes the list

  // favourites: starred and filtered; the processor keeps them in the user patch file
  await page.click('#browse');
  await page.click('#libList li:nth-child(8) .libstar');
  await page.click('#libList li:nth-child(3) .libstar');
  assert.deepEqual(await sent(page), [
    { event: 'nvl', type: 'favourites', list: [7] },
    { event: 'nvl', type: 'favourites', list: [2, 7] },
  ]);
  await page.selectOption('#libBank', 'favs');
  assert.deepEqual(await shownCodes(page), ['B1·P03', 'B1·P08']);
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog', { state: 'detached' });
  await page.reload();
  await fullState(page, { names });
  await fire(page, 'nvlState', { program: 0, favourites: [2, 7, 55] });
  await page.click('#browse');
  assert.equal(await page.locator('#libList li:nth-child(56) .libstar').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.locator('#libList li:nth-child(4) .libstar').getAttribute('aria-pressed'), 'false');
  await page.selectOption('#libBank', 'favs');
  assert.deepEqual(await shownCodes(page), ['B1·P03', 'B1·P08', 'B6·P06']);
  // a full state while the list is open shows its stars at once
  await fire(page, 'nvlState', { program: 0, favourites: [55] });
  assert.deepEqual(await shownCodes(page), ['B6·P06']);
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog', { state: 'detached' });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('in a browser the stars stay in the page storage', async () => {
  const page = await openPage(browser, { width: 1280, height: 800 });
  await page.click('#browse');
  await page.click('#libList li:nth-child(12) .libstar');
  await page.keyboard.press('Escape');
  await page.waitForSelector('dialog', { state: 'detached' });
  await page.reload();
  await page.click('#browse');
  await page.selectOption('#libBank', 'favs');
  assert.deepEqual(await shownCodes(page), ['B2·P02']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('Save as asks, then writes the chosen slot under the typed name', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { names });
  await sent(page);
  await page.click('#browse');
  await page.selectOption('#saveSlot', '57');
  await page.fill('#saveName', 'Night Bloom');
  await page.click('#saveAs');
  assert.equal(await page.locator('dialog.ask .ask-text').innerText(), `Store the current sound as “Night Bloom” in B6·P08, replacing “${names[57]}”?`);
  await answer(page);
  assert.deepEqual(await sent(page), [{ event: 'nvl', type: 'writeProgram', index: 57, name: 'Night Bloom' }]);
  await page.close();
});

test('a patch and a bank export as JSON; a bank file imports into user slots, checked and clamped', async () => {
  const page = await openPage(browser, { width: 1280, height: 800 });
  await page.click('#browse');
  const [one] = await Promise.all([page.waitForEvent('download'), page.click('#exportPatch')]);
  const patch = JSON.parse(readFileSync(await one.path(), 'utf8'));
  assert.equal(patch.name, FACTORY[0].n);
  assert.equal(Object.keys(patch.params).length, 59);
  assert.equal(one.suggestedFilename(), `${FACTORY[0].n.replace(/[^\w-]+/g, '-')}.json`);

  await page.selectOption('#libBank', '4');
  const [ten] = await Promise.all([page.waitForEvent('download'), page.click('#exportBank')]);
  const bank = JSON.parse(readFileSync(await ten.path(), 'utf8'));
  assert.equal(bank.bank, 5);
  assert.deepEqual(bank.patches.map(p => p.name), FACTORY.slice(40, 50).map(r => r.n));

  const dir = mkdtempSync(join(tmpdir(), 'nvl-import-'));
  const file = join(dir, 'bank.json');
  writeFileSync(file, JSON.stringify({
    bank: 7,
    patches: [
      { name: '<b>Loud</b> and a name far too long', patch: 2, params: { cutoff: 99999, fType: 'highpass', reso: 'x' } },
      { name: 'Second', patch: 3, params: { volume: -3 } },
    ],
  }));
  await page.setInputFiles('#importInput', file);
  assert.equal(await page.locator('dialog.ask .ask-text').innerText(), 'Write 2 patches over bank 7 (Slow Motion)?');
  await answer(page);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('nvl-slots')));
  assert.equal(stored['6-1'].n, '<b>Loud</b> and a na');
  assert.equal(stored['6-1'].p.cutoff, 18000);
  assert.equal(stored['6-1'].p.fType, 'highpass');
  assert.ok(Number.isFinite(stored['6-1'].p.reso), 'an unreadable value is left as it was');
  assert.equal(stored['6-2'].n, 'Second');
  assert.equal(stored['6-2'].p.volume, 0, 'clamped');
  assert.equal(await page.locator('#slots [aria-pressed=true]').innerText(), '3', 'the last written patch is loaded');
  assert.equal(await page.isDisabled('#undo'), true, 'no step back to the sound of the program before');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// An import says on the LCD, whatever pane shows, what came in; in the plug-in every value
// it sets goes in its own gesture, so the host records it as an edit.
test('an import names the patch or the bank on the LCD, or says it is not a patch file; each value in its own gesture', async () => {
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { names });
  await sent(page);
  const dir = mkdtempSync(join(tmpdir(), 'nvl-import-'));
  const importFile = async (name, data) => {
    const file = join(dir, name);
    writeFileSync(file, typeof data === 'string' ? data : JSON.stringify(data));
    await page.click('#browse');
    await page.setInputFiles('#importInput', file);
  };
  const shape = events => events.map(e => (e.type === 'gesture' ? `${e.on ? 'begin' : 'end'} ${e.id}` : e.type === 'param' ? `${e.id}=${e.value}` : e.type));

  await importFile('one.json', { name: 'Glass Halo', params: { cutoff: 900, reso: 3 } });
  assert.deepEqual((await lcd(page)).slice(1), ['IMPORTED', 'GLASS HALO']);
  assert.deepEqual(shape(await sent(page)), ['begin cutoff', 'cutoff=900', 'end cutoff', 'begin reso', 'reso=3', 'end reso']);
  assert.equal(await page.inputValue('#pname'), 'Glass Halo');

  for (const [name, data] of [['list.json', { hello: 'world' }], ['empty.json', { bank: 2, patches: [{ nothing: 1 }] }], ['broken.json', '{nope']]) {
    await importFile(name, data);
    assert.deepEqual((await lcd(page)).slice(1), ['IMPORTED', 'NOT A PATCH FILE'], name);
    assert.deepEqual(await sent(page), [], name);
  }

  await importFile('bank.json', { bank: 7, patches: [{ name: 'First', patch: 2, params: { cutoff: 500 } }, { name: 'Second', patch: 3, params: { reso: 5 } }] });
  await answer(page);
  assert.deepEqual(shape(await sent(page)), [
    'begin cutoff', 'cutoff=500', 'end cutoff', 'writeProgram',
    'begin reso', 'reso=5', 'end reso', 'writeProgram',
  ]);
  assert.deepEqual((await lcd(page)).slice(1), ['IMPORTED', 'BANK 7: 2 PATCHES']);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the library and the questions pass the accessibility check', async () => {
  const axe = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  const page = await openPage(browser, { plugin: true });
  await fullState(page, { names });
  await page.click('#browse');
  await page.evaluate(axe);
  const run = () => page.evaluate(() => axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21aa', 'best-practice', 'experimental'] } }))
    .then(r => r.violations.filter(v => v.impact === 'serious' || v.impact === 'critical').map(v => `${v.id}: ${v.nodes[0].target}`));
  assert.deepEqual(await run(), []);
  await page.click('#saveAs');
  assert.deepEqual(await run(), []);
  assert.ok((await lcd(page))[0].startsWith('B1·P01'));
  await page.close();
});
