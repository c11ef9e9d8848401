// Layout rules that a person would notice: the width switches, the colour schemes,
// and a page that needs nothing from the network.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser, openPage, pageUrl } from './browser.mjs';

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

// In design pixels, whatever the panel's scale; after the fonts and a resize have been laid out.
const measure = page => page.evaluate(async () => {
  await document.fonts.ready;
  await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
  const page = document.querySelector('.page');
  const scale = page.getBoundingClientRect().width / page.offsetWidth;
  const box = sel => {
    const b = document.querySelector(sel).getBoundingClientRect();
    return { top: b.top / scale, bottom: b.bottom / scale, right: b.right / scale, width: b.width / scale, height: b.height / scale };
  };
  const cols = sel => getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(' ').length;
  return {
    lcdBelowBrand: box('.lcdwrap').top >= box('.brand').bottom,
    modelAlign: getComputedStyle(document.querySelector('.model')).textAlign,
    paneHeight: Math.round(box('#pane-perform').height),
    performCols: cols('#pane-perform'),
    figWidth: Math.round(box('#fig').width),
    performInner: Math.round(document.getElementById('pane-perform').clientWidth - 24),
    cheek: Math.round(box('.cheek-l').width),
    screwShown: getComputedStyle(document.querySelector('.screw')).display !== 'none',
    lcdFont: getComputedStyle(document.querySelector('.lcd')).fontSize,
    kbHeight: box('#kb').height,
    stepperPushed: box('#next').right > box('.panel').right - 40,
  };
});

test('the page switches its layout at 1100 and 640 pixels', async () => {
  const page = await openPage(browser, { width: 1101, height: 800 });
  const wide = await measure(page);
  assert.equal(wide.lcdBelowBrand, false);
  assert.equal(wide.paneHeight, 372);
  assert.equal(wide.performCols, 3);
  assert.equal(wide.cheek, 28);
  assert.equal(wide.stepperPushed, true);

  await page.setViewportSize({ width: 1100, height: 800 });
  const mid = await measure(page);
  assert.equal(mid.lcdBelowBrand, true);
  assert.equal(mid.modelAlign, 'right');
  assert.ok(mid.paneHeight > 372, 'the pane grows with its content');
  assert.equal(mid.performCols, 2);
  assert.equal(mid.figWidth, mid.performInner, 'the scope spans the pane');
  assert.equal(mid.stepperPushed, false);
  await page.click('[data-tab="filt"]');
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('pane-filt')).gridTemplateColumns.split(' ').length), 2);
  const filterSpans = await page.evaluate(() => {
    const pane = document.getElementById('pane-filt').getBoundingClientRect();
    return document.querySelector('.sect-filt').getBoundingClientRect().width > pane.width - 40;
  });
  assert.ok(filterSpans, 'the Filter section spans both columns');

  await page.setViewportSize({ width: 640, height: 900 });
  const narrow = await measure(page);
  assert.equal(narrow.performCols, 1);
  assert.equal(narrow.cheek, 8);
  assert.equal(narrow.screwShown, false);
  assert.equal(narrow.modelAlign, 'left');
  assert.equal(narrow.lcdFont, '20px');
  assert.equal(narrow.kbHeight, 110);
  await page.close();
});

test('a hidden pane never shows and only the desk follows the colour scheme', async () => {
  const page = await openPage(browser, { width: 980, height: 640 });
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    const look = await page.evaluate(() => ({
      desk: getComputedStyle(document.body).backgroundColor,
      pane: getComputedStyle(document.getElementById('pane-perform')).backgroundColor,
      shown: [...document.querySelectorAll('.pane')].filter(p => getComputedStyle(p).display !== 'none').map(p => p.id),
    }));
    assert.equal(look.desk, scheme === 'light' ? 'rgb(214, 209, 199)' : 'rgb(11, 12, 13)');
    assert.equal(look.pane, 'rgb(18, 19, 21)');
    assert.deepEqual(look.shown, ['pane-perform']);
  }
  await page.close();
});

test('the page loads its fonts from itself and asks the network for nothing', async () => {
  const before = browser.requests.length;
  const page = await openPage(browser, { storage: {} });
  await page.click('[data-tab="fx"]');
  await page.click('[data-tab="sys"]');
  const fonts = await page.evaluate(async () => {
    await Promise.all(['800 12px Archivo', '400 16px Archivo', '600 13px Archivo', '22px Michroma', '23px VT323'].map(f => document.fonts.load(f)));
    return [...document.fonts].filter(f => f.status === 'loaded').map(f => `${f.family} ${f.weight}`).sort();
  });
  assert.deepEqual(fonts, ['Archivo 400', 'Archivo 600', 'Archivo 800', 'Michroma 400', 'VT323 400']);
  const requests = browser.requests.slice(before).filter(url => url !== pageUrl);
  // The engine's source worker, started at load, comes from a blob of the page's own text.
  assert.deepEqual(requests.filter(url => !url.startsWith('data:') && !url.startsWith('blob:')), []);
  await page.close();
});

const fit = page => page.evaluate(async () => {
  await document.fonts.ready;
  await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
  const root = document.documentElement;
  const panel = document.querySelector('.panel').getBoundingClientRect();
  const kb = document.getElementById('kb').getBoundingClientRect();
  return {
    scrollW: root.scrollWidth, scrollH: root.scrollHeight,
    panel: [Math.round(panel.left), Math.round(panel.top), Math.round(panel.width), Math.round(panel.height)],
    kbGap: Math.round(panel.bottom - kb.bottom),
  };
});

test('in the editor the whole panel scales to the window and keeps its proportions', async () => {
  for (const [width, height, panel] of [
    [1280, 800, [28, 0, 1224, 800]],
    [980, 640, [21, 14, 937, 613]],
    [2200, 1400, [48, 13, 2200 - 96, 1375]],
    [1600, 1400, [35, 200, 1530, 1000]],
  ]) {
    const page = await openPage(browser, { plugin: true, width, height });
    const got = await fit(page);
    assert.deepEqual([got.scrollW, got.scrollH], [width, height], `${width}x${height}: no scrolling`);
    assert.deepEqual(got.panel, panel, `${width}x${height}`);
    assert.ok(got.kbGap <= Math.ceil(16 * panel[3] / 800), `${width}x${height}: only the panel's own padding under the keyboard`);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

test('a plain browser window at 1280 x 800 needs no scrolling; the size setting is remembered', async () => {
  const page = await openPage(browser, { width: 1280, height: 800 });
  const plain = await fit(page);
  assert.deepEqual([plain.scrollW, plain.scrollH], [1280, 800]);
  await page.click('[data-tab="sys"]');
  await page.click('#zoom');
  await page.getByRole('menuitemradio', { name: '150 %' }).click();
  const big = await fit(page);
  assert.ok(big.scrollH > 1100 && big.panel[2] > 1800, 'the panel at 150 % scrolls');
  await page.reload();
  assert.equal(await page.getByRole('button', { name: 'Panel size 150 %' }).count(), 1);
  // the keyboard reaches the sizes: the menu opens on the size in use
  await page.locator('#zoom').focus();
  await page.keyboard.press('ArrowDown');
  assert.deepEqual(await page.getByRole('menuitemradio', { checked: true }).allTextContents(), ['150 %']);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), '150 %');
  await page.keyboard.press('Home');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'zoom');
  assert.equal(await page.locator('#zoom').textContent(), 'Fit the window');
  await page.setViewportSize({ width: 900, height: 700 });
  // The page lays itself out again on the resize event, which follows the new size.
  await page.waitForFunction(() => !document.documentElement.classList.contains('scaled'), null, { timeout: 5000 })
    .catch(() => assert.fail('a narrow browser window keeps the reflowing layout'));
  await page.close();
});

// Every pane inside the editor, at the window sizes and panel sizes a musician picks: the header,
// the tabs and the keyboard in the window, the pane inside the space between them, scrolling
// itself where its content is taller, and the document never scrolled (a focused control deep
// in a pane scrolls only its pane).
test('in the editor every pane fits or scrolls inside itself, with header, tabs and keyboard in view', async () => {
  for (const [width, height, zoom] of [[1280, 800, 'fit'], [980, 640, 'fit'], [1280, 800, '150'], [980, 640, '200'], [2200, 1400, '75']]) {
    const page = await openPage(browser, { plugin: true, width, height, storage: { 'nvl-zoom': zoom } });
    for (const tab of ['perform', 'osc', 'filt', 'grain', 'fx', 'sys']) {
      await page.click(`[data-tab="${tab}"]`);
      const last = tab === 'sys' ? '#tunePasteKbm' : `#pane-${tab} [tabindex="0"], #pane-${tab} button`;
      await page.locator(last).last().focus();
      const got = await page.evaluate(tabId => {
        const box = sel => document.querySelector(sel).getBoundingClientRect();
        const pane = document.getElementById(`pane-${tabId}`);
        const focused = document.activeElement.getBoundingClientRect();
        return {
          header: box('.ph').top, tabs: box('#tabs').top, kb: box('#kb').bottom,
          pane: box(`#pane-${tabId}`), focused: [focused.top, focused.bottom],
          scrolled: [document.scrollingElement.scrollTop, pane.scrollHeight > pane.clientHeight, pane.scrollTop],
          window: [innerWidth, innerHeight],
        };
      }, tab);
      const where = `${width}x${height} at ${zoom}, ${tab}`;
      assert.equal(got.scrolled[0], 0, `${where}: the document does not scroll`);
      assert.ok(got.header >= 0 && got.tabs >= 0 && got.kb <= height + 0.5, `${where}: header ${got.header}, tabs ${got.tabs}, keyboard ${got.kb}`);
      assert.ok(got.pane.bottom <= got.kb && got.pane.height > 100, `${where}: pane ${got.pane.top}..${got.pane.bottom}`);
      // (a control taller than a small pane shows in part)
      assert.ok(got.focused[1] > got.pane.top && got.focused[0] < got.pane.bottom, `${where}: the focused control shows in its pane`);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});
