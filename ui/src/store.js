// The value store S: every patch parameter's current value (numbers for ranges,
// option keys for choices), the widgets that show it, and where a change goes.
import { P, byId } from './params.js';
import { toNative } from './format.js';
import { pluginMode, send } from './bridge.js';

export const S = Object.fromEntries(P.map(p => [p.id, p.def]));

// The values the knobs return to on double click: the last loaded, written or reported patch.
export let patchVals = { ...S };
export function snapshotPatch() {
  patchVals = { ...S };
}

// The stick's screen position (y = 0 at the top); the performance controls move it.
export const joystick = { x: 0.5, y: 0.5 };

const views = {};
export function watch(id, refresh) {
  (views[id] ??= []).push(refresh);
  refresh(S[id]);
}

export function refresh(id) {
  for (const view of views[id] ?? []) view(S[id]);
}

// The browser-only engine registers itself here; without one the page is an editor only.
let engine = null;
export function attachEngine(e) {
  engine = e;
}
export const getEngine = () => engine;

// The one entry for every change the user makes.
export function setP(id, value) {
  S[id] = value;
  refresh(id);
  if (pluginMode) send({ type: 'param', id, value: toNative(byId[id], value) });
  else engine?.setParam?.(id, value);
}

// A value reported by the processor: shown, never sent back.
export function storeReported(id, value) {
  S[id] = value;
  refresh(id);
}

// Stick positions reported by the processor (joyY counts upward, the screen downward).
const joystickViews = [];
export function onJoystickReport(view) {
  joystickViews.push(view);
}

export function reportJoystick(joyX, joyY) {
  if (Number.isFinite(joyX)) joystick.x = Math.min(1, Math.max(0, joyX));
  if (Number.isFinite(joyY)) joystick.y = Math.min(1, Math.max(0, 1 - joyY));
  for (const view of joystickViews) view(joystick);
}
