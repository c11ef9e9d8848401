// Shared set-up of the browser tests: one Chromium for the file, a page per test,
// and a stand-in for the framework's bridge that records what the page sends.
import { pathToFileURL } from 'node:url';
import { launch } from '../tools/chromium.mjs';
import { pageOut } from '../tools/build.mjs';
import { P } from '../src/generated/params.js';

export const pageUrl = pathToFileURL(pageOut).href;

const FAKE_BRIDGE = () => {
  window.__sent = [];
  const listeners = {};
  window.__JUCE__ = {
    backend: {
      emitEvent(id, payload) { window.__sent.push({ event: id, ...JSON.parse(JSON.stringify(payload)) }); },
      addEventListener(id, fn) { (listeners[id] ??= []).push(fn); return [id, fn]; },
      removeEventListener() {},
    },
  };
  window.__fire = (id, payload) => { for (const fn of listeners[id] ?? []) fn(payload); };
};

export async function openBrowser({ args = [] } = {}) {
  const browser = await launch({ args });
  browser.context.setDefaultTimeout(5000);
  const requests = [];
  browser.context.on('request', r => requests.push(r.url()));
  return { ...browser, requests };
}

export async function openPage(browser, { plugin = false, width = 1280, height = 800, storage = {}, init = null } = {}) {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', e => errors.push(e.message));
  page.errors = errors;
  await page.setViewportSize({ width, height });
  if (plugin) await page.addInitScript(FAKE_BRIDGE);
  if (init) await page.addInitScript(...init);
  // The page's storage is set before its scripts run, once per tab: a reload within the test
  // keeps what the page stored. (A first visit to set it would flush that visit's session on
  // leaving, over the storage just set.)
  await page.addInitScript(items => {
    if (sessionStorage.getItem('nvl-test-storage')) return;
    sessionStorage.setItem('nvl-test-storage', '1');
    localStorage.clear();
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(pageUrl);
  return page;
}

// Everything the page has sent since the last call.
// Answers the open question and waits until it has gone: the dialog's close event comes
// in a task of its own, and what the answer does runs with it.
export async function answer(page, key = '#askOk') {
  if (key.startsWith('#')) await page.click(key);
  else await page.keyboard.press(key);
  await page.locator('dialog.ask').waitFor({ state: 'detached' });
}
// Everything the page has sent since the last call; the scope's reports of being shown or hidden,
// which follow every change of tab, only when asked for.
export const sent = (page, { scopeShown = false } = {}) => page.evaluate(keep => window.__sent.splice(0)
  .filter(c => keep || c.type !== 'scopeShown'), scopeShown);
export const fire = (page, event, payload) => page.evaluate(([e, p]) => window.__fire(e, p), [event, payload]);

const nativeDefault = p => (p.kind === 'choice' ? p.options.findIndex(o => o.value === p.def) : p.def);

// A full state as the editor sends it: 4 x params, state, 10 x names, the MIDI settings.
export async function fullState(page, { program = 0, values = {}, names = {}, user = [] } = {}) {
  const all = { ...Object.fromEntries(P.map(p => [p.id, nativeDefault(p)])), joyX: 0.5, joyY: 0.5, ...values };
  const ids = [...P.map(p => p.id), 'joyX', 'joyY'];
  for (const [from, to] of [[0, 16], [16, 32], [32, 48], [48, 61]]) {
    await fire(page, 'nvlParams', { params: Object.fromEntries(ids.slice(from, to).map(id => [id, all[id]])) });
  }
  await fire(page, 'nvlState', { program });
  for (let offset = 0; offset < 100; offset += 10) {
    const batch = Array.from({ length: 10 }, (_, j) => offset + j);
    await fire(page, 'nvlNames', {
      offset,
      names: batch.map(i => names[i] ?? `Program ${i}`),
      user: batch.map(i => user.includes(i)),
    });
  }
  await fire(page, 'nvlMidi', { mpe: false, programChange: false, learning: '', learnt: [{ cc: 7, id: 'volume' }] });
}

export const text = (page, selector) => page.locator(selector).innerText();
export const lcd = async page => [await text(page, '#l1'), await text(page, '#l2 .l2-left'), await text(page, '#l2 .l2-right')];
