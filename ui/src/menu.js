// The page's own menu. On every knob, switch and the joystick it opens by a right-click, a long
// press (touch and pen), the menu key or Shift+F10, and types a value, returns to the stored
// value or the default, and in the plug-in learns or forgets a MIDI controller. The Panel size
// button opens it too, with the sizes to choose from: a toolkit's own list of a select may draw
// light grey on white, where this one reads in the panel's colours everywhere.
import { byId } from './params.js';
import { S, joystick, patchJoystick, patchVals, paramPort } from './store.js';
import { setOnce, typeValue } from './widgets.js';
import { applyJoystick } from './joystick.js';
import { controllerFor, forgetController, learnAvailable, learnController, midi } from './learn.js';
import { lcdParam, lcdShow } from './lcd.js';
import { ZOOMS, getZoom, panelScale, setZoom, zoomLabel } from './zoom.js';
import { el } from './dom.js';

const kLongPressMs = 600;
const kLongPressSlopPx = 8;
const JOY_AXES = [['joyX', 'left-right (synth or grains)'], ['joyY', 'up-down (brightness)']];

const controlOf = target => target?.closest?.('.knob[data-id], .sw[data-id], #joy');

// Both axes in one host gesture, as a drag of the stick.
function moveStick(x, y, what) {
  for (const [id] of JOY_AXES) paramPort(id).begin();
  applyJoystick(x, y);
  for (const [id] of JOY_AXES) paramPort(id).end();
  lcdShow('Joystick', what);
}

function learnItems(id, name) {
  const items = [];
  if (!learnAvailable()) return items;
  items.push(midi.learning === id
    ? [`Stop learning${name ? ` ${name}` : ''}`, () => learnController(null)]
    : [`Learn MIDI controller${name ? ` for ${name}` : ''}`, () => learnController(id)]);
  const cc = controllerFor(id);
  if (cc !== undefined) items.push([`Forget CC ${cc}${name ? ` (${name})` : ''}`, () => forgetController(id)]);
  return items;
}

// Each item: [label, action].
function itemsFor(control) {
  if (control.id === 'joy') {
    const { x, y } = patchJoystick;
    return [
      ['Type a value…', () => typeJoystick(control)],
      ['Back to the stored value', () => moveStick(x, y, `X ${x.toFixed(2)} Y ${(1 - y).toFixed(2)}`)],
      ['Default value', () => moveStick(0.5, 0.5, 'centered')],
      ...JOY_AXES.flatMap(([id, name]) => learnItems(id, name)),
    ];
  }
  const id = control.dataset.id;
  const back = value => () => (S[id] === value ? lcdParam(id) : setOnce(id, value));
  return [
    ['Type a value…', () => typeValue(control)],
    ['Back to the stored value', back(patchVals[id])],
    ['Default value', back(byId[id].def)],
    ...learnItems(id, ''),
  ];
}

// The stick's position typed as two numbers, X then Y, each 0 to 1 as the LCD shows them.
function typeJoystick(pad) {
  const column = pad.parentElement;
  if (column.querySelector('.kentry')) return;
  const input = el('input', {
    type: 'text', class: 'kentry joyentry', 'aria-label': 'Joystick position: X then Y, each 0 to 1', spellcheck: 'false', autocomplete: 'off',
  });
  input.value = `${joystick.x.toFixed(2)} ${(1 - joystick.y).toFixed(2)}`;
  pad.after(input);
  let done = false;
  const close = () => {
    done = true;
    input.remove();
    pad.focus({ preventScroll: true });
  };
  const commit = () => {
    const numbers = input.value.trim().split(/[\s,;]+/).map(Number);
    if (numbers.length !== 2 || !numbers.every(v => Number.isFinite(v) && v >= 0 && v <= 1)) {
      input.setAttribute('aria-invalid', 'true');
      return false;
    }
    close();
    const [x, up] = numbers;
    moveStick(x, 1 - up, `X ${x.toFixed(2)} Y ${up.toFixed(2)}`);
    return true;
  };
  input.addEventListener('keydown', e => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  input.addEventListener('blur', () => { if (!done && !commit()) close(); });
  input.focus();
  input.select();
}

let showMenu = null;

export function initControlMenu(doc) {
  const box = el('div', { class: 'ctxmenu', role: 'menu', hidden: '' });
  doc.body.append(box);
  let returnTo = null; // where the focus goes back when the menu closes
  let quiet = null; // the control whose tooltip is held back while its menu is open

  const close = () => {
    if (box.hidden) return;
    box.hidden = true;
    box.replaceChildren();
    if (quiet) {
      quiet.el.title = quiet.title;
      quiet = null;
    }
    returnTo?.focus({ preventScroll: true });
    returnTo = null;
  };

  // items: [label, action, checked] (checked: true or false for a choice, undefined for none).
  // Opens at `at` (a pointer's place) or under `anchor`; the focus goes to the checked item or
  // the first, and back to `back` when the menu closes without a choice.
  const show = ({ label, items, anchor, at = null, back }) => {
    close();
    returnTo = back;
    box.setAttribute('aria-label', label);
    for (const [text, action, checked] of items) {
      const item = el('button', { type: 'button', role: checked === undefined ? 'menuitem' : 'menuitemradio', class: 'ctxitem', tabindex: '-1' }, text);
      if (checked !== undefined) item.setAttribute('aria-checked', String(checked));
      item.addEventListener('click', () => {
        returnTo = null; // the action decides where the focus goes
        close();
        action();
      });
      box.append(item);
    }
    box.hidden = false;
    // The menu is as large as the panel's controls, and stays inside the window.
    const scale = panelScale();
    box.style.transform = scale === 1 ? '' : `scale(${scale})`;
    const r = anchor.getBoundingClientRect();
    const [x, y] = at ?? [r.left + Math.min(24, r.width / 2), r.bottom - Math.min(8, r.height / 4)];
    const w = box.offsetWidth * scale;
    const h = box.offsetHeight * scale;
    box.style.left = `${Math.max(0, Math.min(x, innerWidth - w))}px`;
    box.style.top = `${Math.max(0, Math.min(y, innerHeight - h))}px`;
    (box.querySelector('[aria-checked="true"]') ?? box.querySelector('button')).focus();
  };
  showMenu = show;

  const open = (control, at) => {
    const focused = doc.activeElement;
    const back = control.contains(focused) ? focused : control.matches('[tabindex]') ? control : control.querySelector('button');
    const items = itemsFor(control).map(([text, action]) => [text, () => {
      control.focus({ preventScroll: true });
      action();
    }]);
    const label = control.id === 'joy' ? 'Joystick' : byId[control.dataset.id].label;
    show({ label, items, anchor: control, at, back });
    // A tooltip shown over the menu would hide its items: the control has none while it is open.
    if (control.title) {
      quiet = { el: control, title: control.title };
      control.removeAttribute('title');
    }
  };

  box.addEventListener('keydown', e => {
    const items = [...box.querySelectorAll('button')];
    const i = items.indexOf(doc.activeElement);
    const go = {
      ArrowDown: (i + 1) % items.length, ArrowUp: (i - 1 + items.length) % items.length, Home: 0, End: items.length - 1,
    }[e.key];
    if (go !== undefined) items[go].focus();
    else if (e.key === 'Escape' || e.key === 'Tab') close();
    else return;
    e.preventDefault();
    e.stopPropagation();
  });
  doc.addEventListener('pointerdown', e => { if (!box.contains(e.target)) close(); }, true);
  addEventListener('blur', close);
  addEventListener('resize', close);

  doc.addEventListener('contextmenu', e => {
    const control = controlOf(e.target);
    if (!control) return;
    e.preventDefault();
    // A menu key press has no pointer position: the menu opens at the control.
    const byKey = e.button !== 2 || (e.clientX === 0 && e.clientY === 0);
    open(control, byKey ? null : [e.clientX, e.clientY]);
  });
  doc.addEventListener('keydown', e => {
    const control = controlOf(e.target);
    if (!control || !(e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10'))) return;
    e.preventDefault();
    e.stopPropagation();
    open(control, null);
  }, true);

  // Touch and pen: holding still on a control opens its menu.
  let press = null;
  const cancelPress = () => {
    if (press) clearTimeout(press.timer);
    press = null;
  };
  doc.addEventListener('pointerdown', e => {
    const control = controlOf(e.target);
    cancelPress();
    if (!control || e.pointerType === 'mouse') return;
    press = { x: e.clientX, y: e.clientY, timer: setTimeout(() => { press = null; open(control, null); }, kLongPressMs) };
  }, true);
  doc.addEventListener('pointermove', e => {
    if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > kLongPressSlopPx) cancelPress();
  }, true);
  for (const type of ['pointerup', 'pointercancel']) doc.addEventListener(type, cancelPress, true);
}

// The Panel size button: it names the size in use and opens the sizes as a menu.
export function initPanelSizeMenu(doc) {
  const button = doc.getElementById('zoom');
  const name = button.querySelector('.zoomvalue');
  const shown = () => { name.textContent = zoomLabel(getZoom()); };
  shown();
  const open = () => showMenu({
    label: 'Panel size',
    items: ZOOMS.map(z => [zoomLabel(z), () => {
      setZoom(doc, z);
      shown();
      button.focus({ preventScroll: true });
    }, z === getZoom()]),
    anchor: button,
    back: button,
  });
  button.addEventListener('click', open);
  button.addEventListener('keydown', e => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    open();
  });
}
