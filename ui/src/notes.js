// The page's notes: what the keyboard, the computer keys and the demo have started,
// what hold keeps, and which keys are lit. Each note goes to the backend: the processor,
// or the page's own engine.
import { backend } from './backend.js';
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

// Only the page's own engine reports a pedal: the host's pedal is the processor's business.
const sustained = () => lcdState.hold || pedal;

export function noteOn(n, vel = kDefaultVelocity) {
  pending.delete(n);
  backend.noteOn(n, vel);
  held.add(n);
  setLit(n, true);
  for (const view of playViews) view(n);
}

export function release(n) {
  if (held.has(n)) {
    backend.noteOff(n);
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
  backend.setHold(on);
  if (!on) flush();
  lcdIdle();
}

// The sustain pedal of the page's own engine (its MIDI input sets it).
export function setPedal(down) {
  pedal = Boolean(down);
  if (!pedal) flush();
}

export function panicNotes() {
  backend.panic();
  for (const n of held) setLit(n, false);
  held.clear();
  pending.clear();
  lcdShow('All notes off', '');
}
