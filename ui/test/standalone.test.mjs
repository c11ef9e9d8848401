// The page in an ordinary browser: its own factory copy, its own user patches in
// local storage, and no bridge at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, pageUrl, lcd, text, answer } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

const slots = page => page.evaluate(() => JSON.parse(localStorage.getItem('nvl-slots')));

test('starts on the first factory patch, and loads patches with their defaults', async () => {
  const page = await openPage(browser);
  assert.deepEqual(await lcd(page), ['B1·P01 FANTASIA 87', 'SIGNATURE', '8 VOICES']);
  // MIDI is asked for as the page opens: the label says what the browser answered, no click needed.
  await page.waitForFunction(() => /^MIDI: (not available|blocked|no input|\d+ input)/.test(document.getElementById('midi').textContent));
  assert.equal(await page.evaluate(() => document.body.classList.contains('plugin')), false);
  const cutoff = page.locator('#pane-perform [data-id="cutoff"]');
  await cutoff.press('ArrowUp');
  assert.notEqual(await cutoff.locator('.kvalue').innerText(), '1.8 kHz');
  await page.click('#prev');
  assert.deepEqual(await lcd(page), ['B10·P10 FEEDBACK CATHEDRAL', 'EXPERIMENTS', '8 VOICES']);
  assert.equal(await cutoff.locator('.kvalue').innerText(), '1.5 kHz');
  assert.equal(await page.locator('#pane-perform [data-id="gSpray"] .kvalue').innerText(), '30 %'); // a default
  await page.click('#next');
  assert.equal((await lcd(page))[0], 'B1·P01 FANTASIA 87');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('write keeps a user patch in local storage across reloads; restore brings the factory patch back', async () => {
  const page = await openPage(browser, { storage: { 'nvl-slots': '{broken' } });
  await page.click('#banks button >> nth=2');
  await page.click('#slots button >> nth=6');
  assert.equal((await lcd(page))[0], 'B3·P07 POLY SWEEP');
  await page.click('[data-tab="fx"]');
  await page.locator('#pane-fx [data-id="rMix"]').press('ArrowUp');
  await page.click('[data-id="chorus"] [data-value="3"]');
  await page.click('[data-tab="sys"]');
  await page.fill('#pname', '   ');
  await page.click('#save');
  assert.equal(await text(page, 'dialog .ask-text'), 'Store the current sound as “Poly Sweep” in B3·P07, replacing “Poly Sweep”?');
  await answer(page);
  assert.deepEqual((await lcd(page)).slice(1), ['WRITTEN', 'B3·P07']);
  assert.equal(await text(page, '#msg'), 'Written to bank 3, patch 7.');
  const stored = (await slots(page))['2-6'];
  assert.equal(stored.n, 'Poly Sweep');
  assert.equal(stored.p.chorus, '3');
  assert.ok(Math.abs(stored.p.rMix - 0.47) < 1e-9);
  assert.equal(Object.keys(stored.p).length, 59);
  assert.ok(Number.isInteger(stored.demo) && typeof stored.dd === 'number');

  await page.fill('#pname', 'Twenty-five characters!!!');
  await page.click('#write2');
  assert.equal(await text(page, 'dialog .ask-text'), 'Store the current sound as “Twenty-five characte” in B3·P07, replacing “Poly Sweep”?');
  await answer(page);
  assert.equal((await slots(page))['2-6'].n, 'Twenty-five characte');

  await page.reload();
  await page.click('#banks button >> nth=2');
  assert.equal(await page.locator('#slots button >> nth=6').getAttribute('title'), 'Twenty-five characte');
  await page.click('#slots button >> nth=6');
  assert.equal((await lcd(page))[0], 'B3·P07 TWENTY-FIVE CHARACTE');
  assert.equal(await page.isEnabled('#restore'), true);
  await page.click('[data-tab="fx"]');
  assert.equal(await page.locator('[data-id="chorus"] [aria-pressed=true]').getAttribute('aria-label'), 'III');

  await page.click('[data-tab="sys"]');
  await page.click('#restore');
  assert.equal(await text(page, '#msg'), 'Factory patch restored.');
  assert.equal((await lcd(page))[0], 'B3·P07 POLY SWEEP');
  assert.equal(await page.isEnabled('#restore'), false);
  assert.deepEqual(await slots(page), {});
  await page.click('[data-tab="fx"]');
  assert.equal(await page.locator('[data-id="chorus"] [aria-pressed=true]').getAttribute('aria-label'), 'II');
  await page.close();
});

test('a write that cannot be stored says so, and stored patch names stay text', async () => {
  const evil = '<img src=x onerror="window.__hacked=1">';
  const page = await openPage(browser, { storage: { 'nvl-slots': JSON.stringify({ '0-1': { n: evil, demo: 1, dd: 9, p: { cutoff: 500 } } }) } });
  await page.click('#slots button >> nth=1');
  assert.equal(await text(page, '#l1'), `B1·P02 ${evil.toUpperCase()}`);
  assert.equal(await page.evaluate(() => window.__hacked ?? null), null);
  assert.equal(await page.locator('#pane-perform [data-id="cutoff"] .kvalue').innerText(), '500 Hz');

  await page.evaluate(() => { Storage.prototype.setItem = () => { throw new Error('full'); }; });
  await page.click('#save');
  await answer(page);
  assert.equal(await text(page, '#msg'), 'Written for this session only: copy the JSON to keep it.');
  assert.equal(await page.locator('#slots button >> nth=1').getAttribute('title'), evil.slice(0, 20));
  await page.close();
});

test('the last tab comes back after a reload; an unknown one falls back to Perform', async () => {
  for (const [stored, shown] of [['fx', 'fx'], ['bogus', 'perform'], [null, 'perform']]) {
    const page = await openPage(browser, { storage: stored ? { 'nvl-tab': stored } : {} });
    const visible = await page.evaluate(() => [...document.querySelectorAll('.pane')].filter(p => !p.hidden && p.offsetHeight > 0).map(p => p.id));
    assert.deepEqual(visible, [`pane-${shown}`], `stored ${stored}`);
    assert.equal(await page.getAttribute(`[data-tab="${shown}"]`, 'aria-selected'), 'true');
    await page.close();
  }
  const page = await openPage(browser);
  await page.click('[data-tab="grain"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('nvl-tab')), 'grain');
  await page.close();
});

test('the copy button reports what the clipboard did', async () => {
  const page = await openPage(browser);
  await page.click('[data-tab="sys"]');
  await page.fill('#jsonTxt', '');
  await page.evaluate(() => { Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => ({ writeText: () => Promise.reject(new Error('no')) }) }); });
  await page.click('#copy');
  await page.waitForFunction(() => document.getElementById('msg').textContent !== '');
  assert.equal(await text(page, '#msg'), 'Copy blocked: the text is selected, copy it by hand.');
  assert.equal(JSON.parse(await page.inputValue('#jsonTxt')).name, 'Fantasia 87');
  assert.ok(await page.evaluate(() => {
    const a = document.getElementById('jsonTxt');
    return document.activeElement === a && a.selectionEnd - a.selectionStart === a.value.length;
  }));
  await page.evaluate(() => { Object.defineProperty(Navigator.prototype, 'clipboard', { configurable: true, get: () => undefined }); });
  await page.click('#copy');
  assert.equal(await text(page, '#msg'), 'Select the text and copy it.');
  await page.close();
});
