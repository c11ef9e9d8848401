// The joystick pad: left-right blends synth and grains, up-down moves the brightness.
// Its position lives in the store so patches and the JSON exchange see it too.
import { clamp01, joyReadout } from './perfmath.js';
import { joystick, onJoystickReport, paramPort } from './store.js';
import { backend } from './backend.js';
import { burst } from './history.js';
import { lcdShow } from './lcd.js';

const kArrowStep = 0.05;
const ARROWS = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };

let readout;
let placeDot = () => {};

export function applyJoystick(x, y) {
  joystick.x = x;
  joystick.y = y;
  placeDot(joystick);
  readout.textContent = joyReadout(x, y);
  announce(x, y);
  backend.setJoystick(x, y);
}

// Both axes inside one host gesture, like a knob drag; before the first full state the
// processor is not listening yet.
const AXES = ['joyX', 'joyY'];
const beginMove = () => { if (backend.ready()) for (const id of AXES) paramPort(id).begin(); };
const endMove = () => { if (backend.ready()) for (const id of AXES) paramPort(id).end(); };

// Screen readers hear the stick as a slider whose value text is the whole position.
let pad = null;
function announce(x, y) {
  pad?.setAttribute('aria-valuenow', String(Math.round(x * 100)));
  pad?.setAttribute('aria-valuetext', `${joyReadout(x, y)} (X ${x.toFixed(2)}, Y ${(1 - y).toFixed(2)})`);
}

export function initJoystick(doc, { place }) {
  placeDot = place;
  readout = doc.getElementById('jv');
  pad = doc.getElementById('joy');
  let pointer = null;

  const follow = e => {
    const box = pad.getBoundingClientRect();
    const x = clamp01((e.clientX - box.left) / box.width);
    const y = clamp01((e.clientY - box.top) / box.height);
    applyJoystick(x, y);
    lcdShow('Joystick', `X ${x.toFixed(2)} Y ${(1 - y).toFixed(2)}`);
  };
  onJoystickReport(({ x, y }) => announce(x, y));
  announce(joystick.x, joystick.y);
  pad.addEventListener('pointerdown', e => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    e.preventDefault();
    pad.focus({ preventScroll: true });
    pad.setPointerCapture(e.pointerId);
    pointer = e.pointerId;
    beginMove();
    follow(e);
  });
  pad.addEventListener('pointermove', e => {
    if (e.pointerId === pointer) follow(e);
  });
  const end = e => {
    if (e.pointerId !== pointer) return;
    pointer = null;
    endMove();
  };
  pad.addEventListener('pointerup', end);
  pad.addEventListener('pointercancel', end);
  pad.addEventListener('lostpointercapture', end);
  pad.addEventListener('dblclick', () => {
    beginMove();
    applyJoystick(0.5, 0.5);
    endMove();
    lcdShow('Joystick', 'centered');
  });
  pad.addEventListener('keydown', e => {
    const dir = ARROWS[e.key];
    if (!dir) return;
    e.preventDefault();
    if (backend.ready()) for (const id of AXES) burst(id);
    applyJoystick(clamp01(joystick.x + dir[0] * kArrowStep), clamp01(joystick.y + dir[1] * kArrowStep));
  });
}
