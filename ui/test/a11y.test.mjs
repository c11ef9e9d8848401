// An automatic accessibility check of every pane, inside the editor and in a plain browser:
// no serious or critical finding.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { openBrowser, openPage, fullState } from './browser.mjs';

const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const TABS = ['perform', 'osc', 'filt', 'grain', 'fx', 'sys'];

let browser;
before(async () => { browser = await openBrowser(); });
after(async () => { await browser?.close(); });

async function findings(page) {
  await page.evaluate(axeSource);
  // The experimental rules include label-in-name, which speech input depends on.
  const result = await page.evaluate(() => globalThis.axe.run(document, {
    resultTypes: ['violations'],
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice', 'experimental'] },
  }));
  return result.violations.map(v => ({
    id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.slice(0, 3).map(n => n.target.join(' ')),
  }));
}

for (const plugin of [true, false]) {
  test(`${plugin ? 'inside the editor' : 'in a plain browser'} no pane has a serious or critical accessibility fault`, async () => {
    const page = await openPage(browser, { plugin });
    if (plugin) await fullState(page);
    const all = [];
    for (const tab of TABS) {
      await page.click(`[data-tab="${tab}"]`);
      for (const v of await findings(page)) all.push({ tab, ...v });
    }
    const bad = all.filter(v => v.impact === 'serious' || v.impact === 'critical');
    const minor = [...new Set(all.filter(v => !bad.includes(v)).map(v => `${v.impact} ${v.id}`))];
    if (minor.length) console.log(`# axe, ${plugin ? 'editor' : 'browser'}: ${minor.join(', ')}`);
    assert.deepEqual(bad, []);
    await page.close();
  });
}
