// Start-up: build the panel from the tables, then either announce the page to the
// processor (plug-in mode) or load the first factory patch (browser-only mode).
import { pluginMode, send, on } from './bridge.js';
import { CMD, EVT } from './protocol.js';
import { initLcd, lcdIdleSoft, lcdState } from './lcd.js';
import { buildPanel } from './panel.js';
import { browser, initPatches, loadedPatch } from './patches.js';
import { initStatus } from './status.js';
import { initSystem } from './system.js';
import { initTuning } from './tuningpane.js';
import { attachEngine, joystick, onJoystickReport } from './store.js';
import { initPerform } from './perform.js';
import { BrowserEngine } from './engine/index.js';
import { initEditing } from './editing.js';
import { initZoom } from './zoom.js';
import { initLibrary } from './library.js';
import { initLearn } from './learn.js';
import { initControlMenu } from './menu.js';

const doc = document;
if (pluginMode) doc.body.classList.add('plugin');

initLcd(doc);
initStatus(doc);
const system = initSystem(doc);
initTuning(doc);
initPatches(doc);
initEditing(doc);
initLibrary(doc);
buildPanel(doc, { onShowTab: id => { if (id === 'sys') system.fill(); } });

const dot = doc.getElementById('jdot');
const placeDot = ({ x, y }) => {
  dot.style.left = `${x * 100}%`;
  dot.style.top = `${y * 100}%`;
};
placeDot(joystick);
onJoystickReport(placeDot);
initPerform(doc, { loadedPatch, ready: () => browser.ready, placeDot });
initLearn(doc);
initControlMenu(doc);
initZoom(doc);

if (pluginMode) {
  for (const id of ['midi', 'midi2']) doc.getElementById(id).textContent = 'MIDI: from host';
  on(EVT.scope, ({ voices }) => {
    lcdState.voices = Math.max(0, Math.trunc(Number(voices) || 0));
    lcdIdleSoft();
  });
  send({ type: CMD.ready });
}

// In an ordinary browser the page plays by itself (the tests and the benchmark reach it here).
if (!pluginMode) {
  const engine = new BrowserEngine(doc);
  attachEngine(globalThis.nvlEngine = engine);
  // Audio is built, held, once the page stands, so the first note only has to resume it.
  setTimeout(() => engine.prepare({ hold: true }), 0);
}
