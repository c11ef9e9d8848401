// The value store S: every patch parameter's current value (numbers for ranges,
// option keys for choices), the widgets that show it, and where a change goes.
import { P, byId } from './params.js';
import { backend } from './backend.js';

export const S = Object.fromEntries(P.map(p => [p.id, p.def]));

// The values the controls return to (double-click, Alt-click, their menu): the last loaded,
// written or reported patch, and where the stick stood then.
export let patchVals = { ...S };
export let patchJoystick = { x: 0.5, y: 0.5 };
export function snapshotPatch() {
  patchVals = { ...S };
  patchJoystick = { ...joystick };
  changed();
}

// Whether the sound differs from the stored patch (the LCD's edited mark).
export const isEdited = () => P.some(p => !same(S[p.id], patchVals[p.id]));
const same = (a, b) => a === b || (typeof a === 'number' && typeof b === 'number' && Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b)));

// Called after any value of S changed, whoever changed it.
const changeViews = [];
export function onChange(view) {
  changeViews.push(view);
}
function changed() {
  for (const view of changeViews) view();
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

// The one entry for every change the user makes.
export function setP(id, value) {
  S[id] = value;
  refresh(id);
  backend.setParam(id, value);
  changed();
}

// A value reported by the processor: shown, never sent back.
export function storeReported(id, value) {
  S[id] = value;
  refresh(id);
  changed();
}

// The way every control changes a parameter: set, and begin/end around a run of sets so
// the host records one gesture (and the page's history one step). The joystick's axes are
// no patch parameters: their values go out through the backend's setJoystick, their gestures
// through these ports, and they stay out of the history.
const editHooks = { begin() {}, end() {} };
export function onEdit(hooks) {
  Object.assign(editHooks, hooks);
}

const ports = {};
export function paramPort(id) {
  return (ports[id] ??= makePort(id));
}

function makePort(id) {
  const patchParam = Boolean(byId[id]);
  let open = 0;
  return {
    set(value) {
      if (patchParam) setP(id, value);
    },
    begin() {
      if (open++ > 0) return;
      backend.beginGesture(id);
      if (patchParam) editHooks.begin(id);
    },
    end() {
      if (open === 0 || --open > 0) return;
      backend.endGesture(id);
      if (patchParam) editHooks.end(id);
    },
  };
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
