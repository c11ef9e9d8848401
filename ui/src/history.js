// The page's undo history of the patch's values, and the A/B compare. A step is whatever
// ran between a control's begin and end (a drag, a burst of wheel or key moves, a typed
// value), or one whole action (Mutate, a JSON load, an A/B switch). A change of program
// starts the history afresh: a step never brings one program's sound back under another's
// number. Undo and redo send the values back through the parameter ports, each inside a
// gesture, so a host records them like knob moves.
import { P } from './params.js';
import { S, onEdit, paramPort } from './store.js';

const kMaxSteps = 200;
const kBurstMs = 600;
const undoStack = [];
const redoStack = [];
let openEdits = 0;
let before = null;
let applying = false;
let era = 0; // counts the times the history started afresh
const views = [];

export const snapshot = () => Object.fromEntries(P.map(p => [p.id, S[p.id]]));
const differs = (a, b) => P.some(p => a[p.id] !== b[p.id]);

export function onHistory(view) {
  views.push(view);
}
const notify = () => { for (const view of views) view(); };

// Adds the values as they were before a change, if the change changed anything.
export function record(prev) {
  if (applying || !prev || !differs(prev, S)) return;
  undoStack.push(prev);
  if (undoStack.length > kMaxSteps) undoStack.shift();
  redoStack.length = 0;
  notify();
}

// One whole action is one step, however many gestures it holds; none if it changed the
// program (a bank import loads the last patch it writes).
export function asStep(action) {
  const prev = snapshot();
  const at = era;
  openEdits++;
  try {
    action();
  } finally {
    openEdits--;
    if (openEdits === 0 && era === at) record(prev);
  }
}

// Sets a parameter as one user action does: inside its own gesture, and only if it changes
// (a host never sees an empty gesture).
export function setInGesture(id, value) {
  if (S[id] === value) return;
  const port = paramPort(id);
  port.begin();
  port.set(value);
  port.end();
}

onEdit({
  begin() {
    if (openEdits++ === 0) before = snapshot();
  },
  end() {
    if (openEdits === 0 || --openEdits > 0) return;
    const prev = before;
    before = null;
    record(prev);
  },
});

// Wheel turns and key presses come one by one: a run of them with no pause longer than
// kBurstMs is one gesture and one step.
const bursts = new Map();
export function burst(id) {
  const port = paramPort(id);
  if (bursts.has(id)) clearTimeout(bursts.get(id));
  else port.begin();
  bursts.set(id, setTimeout(() => endBurst(id), kBurstMs));
  return port;
}

function endBurst(id) {
  clearTimeout(bursts.get(id));
  bursts.delete(id);
  paramPort(id).end();
}

export function settle() {
  for (const id of [...bursts.keys()]) endBurst(id);
}

function apply(values) {
  applying = true;
  try {
    for (const p of P) setInGesture(p.id, values[p.id]);
  } finally {
    applying = false;
  }
}

function travel(from, to) {
  settle();
  if (openEdits > 0 || !from.length) return false;
  to.push(snapshot());
  apply(from.pop());
  notify();
  return true;
}

// Start-up and a change of program: no step to go back to.
export function forget() {
  settle();
  era++;
  before = null; // a gesture still open belongs to the program before
  undoStack.length = redoStack.length = 0;
  notify();
}

export const undo = () => travel(undoStack, redoStack);
export const redo = () => travel(redoStack, undoStack);
export const canUndo = () => undoStack.length > 0;
export const canRedo = () => redoStack.length > 0;

// A/B: the other snapshot of the current patch. A patch load starts both from its values.
const ab = { side: 'A', other: null };
export const abSide = () => ab.side;

export function resetAB() {
  ab.side = 'A';
  ab.other = snapshot();
  notify();
}

export function toggleAB() {
  settle();
  const prev = snapshot();
  const target = ab.other ?? prev;
  ab.other = prev;
  ab.side = ab.side === 'A' ? 'B' : 'A';
  apply(target);
  record(prev);
  notify();
}
