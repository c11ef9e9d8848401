// Start-up: choose the backend (the processor behind the framework's bridge, or the page's
// own engine in an ordinary browser), build the panel from the tables, then start the backend.
import { bridgePresent } from './bridge.js';
import { browserBackend, pluginBackend, useBackend } from './backend.js';
import { initLcd, lcdIdle, lcdIdleSoft, lcdShow, lcdState } from './lcd.js';
import { buildPanel } from './panel.js';
import { initPatches, loadedPatch } from './patches.js';
import { initStatus } from './status.js';
import { initSystem } from './system.js';
import { initTuning } from './tuningpane.js';
import { S, joystick, onJoystickReport } from './store.js';
import { burst } from './history.js';
import { noteOff, noteOn, setPedal } from './notes.js';
import { scope } from './scope.js';
import { initPerform } from './perform.js';
import { BrowserEngine } from './engine/index.js';
import { initEditing } from './editing.js';
import { initZoom } from './zoom.js';
import { initLibrary } from './library.js';
import { initLearn } from './learn.js';
import { initControlMenu, initPanelSizeMenu } from './menu.js';

const doc = document;

// In an ordinary browser the page plays by itself (the tests and the benchmark reach its
// engine as nvlEngine). The engine reports here: MIDI input takes the keyboard's note paths,
// a controller moves its knob as a wheel does (a burst of moves is one step and one gesture),
// the scope and the LCD show what it plays.
function pageEngine() {
  let waitingForGesture = false;
  const engine = new BrowserEngine({
    values: S,
    joystick: () => joystick,
    noAudio: () => lcdShow('No Web Audio', ''),
    // The browser holds the sound until the user's first click or key press anywhere.
    needsGesture() {
      lcdShow('Click or press a key', 'to start the sound');
      if (waitingForGesture) return;
      waitingForGesture = true;
      const go = () => {
        waitingForGesture = false;
        for (const type of ['pointerdown', 'keydown']) doc.removeEventListener(type, go, true);
        engine.start();
        lcdIdle(); // the request is answered: the display goes back to the program
      };
      for (const type of ['pointerdown', 'keydown']) doc.addEventListener(type, go, true);
    },
    noteOn,
    noteOff,
    pedal: setPedal,
    param: (id, value) => burst(id).set(value),
    started(clock) {
      Object.assign(scope, { clock, live: true, paced: true });
      scope.model.onChange?.();
    },
    scopeFrame(left, right) {
      scope.model.l = left;
      scope.model.r = right;
      scope.model.onChange?.();
    },
    grain: g => scope.model.addParticle(g),
    stats({ voices, grainsPerSecond }) {
      scope.model.voices = voices;
      scope.model.gps = grainsPerSecond;
      if (lcdState.voices !== voices) {
        lcdState.voices = voices;
        lcdIdleSoft();
      }
    },
  });
  globalThis.nvlEngine = engine;
  return engine;
}

const backend = bridgePresent ? pluginBackend() : browserBackend(pageEngine());
useBackend(backend);
doc.body.classList.add(backend.kind); // 'plugin' or 'browser', for the style sheet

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
initPerform(doc, { loadedPatch, placeDot });
initLearn(doc);
initControlMenu(doc);
initZoom(doc);
initPanelSizeMenu(doc);

backend.onMidiInputs(text => {
  for (const id of ['midi', 'midi2']) doc.getElementById(id).textContent = text;
});
backend.onFeed(({ voices }) => {
  lcdState.voices = Math.max(0, Math.trunc(Number(voices) || 0));
  lcdIdleSoft();
});
backend.start();
