// The page's notes: what the keyboard, the computer keys and the demo have started,
// what hold keeps, and which keys are lit. Plug-in mode sends each note to the
// processor; browser-only mode hands it to the page's engine when there is one.
import { pluginMode, send } from './bridge.js';
import { CMD } from './protocol.js';
import { getEngine } from './store.js';
import { lcdIdle, lcdShow, lcdState } from './lcd.js';

export const kDefaultVelocity = 0.8;

export const held = new Set();
export const pending = new Set();
export const lit = new Set(); // every lit key: the page's notes and the host's
let pedal = false;

const keyViews = [];
export function onKeyLight(view) {
  keyViews.push(view);
}

export function setLit(n, on) {
  if (on === lit.has(n)) return;
  if (on) lit.add(n);
  else lit.delete(n);
  for (const view of keyViews) view(n, on);
}

const playViews = [];
// Called at every note on of the page (the hint listens).
export function onPlay(view) {
  playViews.push(view);
}

const sustained = () => lcdState.hold || (!pluginMode && pedal);

export function noteOn(n, vel = kDefaultVelocity) {
  pending.delete(n);
  if (pluginMode) {
    send({ type: CMD.note, n, vel, on: true });
  } else {
    const engine = getEngine();
    if (held.has(n)) engine?.noteOff?.(n);
    engine?.noteOn?.(n, vel);
  }
  held.add(n);
  setLit(n, true);
  for (const view of playViews) view(n);
}

export function release(n) {
  if (held.has(n)) {
    if (pluginMode) send({ type: CMD.note, n, vel: 0, on: false });
    else getEngine()?.noteOff?.(n);
    held.delete(n);
  }
  setLit(n, false);
}

export function noteOff(n) {
  if (sustained()) pending.add(n);
  else release(n);
}

export function flush() {
  if (sustained()) return;
  for (const n of [...pending]) release(n);
  pending.clear();
}

export function setHold(on) {
  lcdState.hold = on;
  if (pluginMode) send({ type: CMD.hold, on });
  if (!on) flush();
  lcdIdle();
}

// The sustain pedal of browser-only mode (the engine's MIDI input sets it).
export function setPedal(down) {
  pedal = Boolean(down);
  if (!pedal) flush();
}

export function panicNotes() {
  if (pluginMode) send({ type: CMD.panic });
  else getEngine()?.panic?.();
  for (const n of held) setLit(n, false);
  held.clear();
  pending.clear();
  lcdShow('All notes off', '');
}
