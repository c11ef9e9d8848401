// The processor's MIDI settings on the page (only where there is a processor): the MPE and program change
// switches and the learnt controllers on the System pane, and the menu of every knob and
// switch (right-click, a long press or the menu key) that starts learning a controller.
import { backend } from './backend.js';
import { byId } from './params.js';
import { tooltip } from './help.js';
import { el } from './dom.js';

export const FIXED_CONTROLLERS = [1, 64, 74, 120, 121, 123];
const kLongPressMs = 600;
const kLongPressSlopPx = 8;

// The settings as the processor last reported them.
export const midi = { mpe: false, programChange: false, learning: '', learnt: [] };

// Keeps only entries of the form the editor sends: a controller number and a known parameter.
export function readMidiSettings(payload) {
  const list = Array.isArray(payload?.learnt) ? payload.learnt : [];
  return {
    mpe: payload?.mpe === true,
    programChange: payload?.programChange === true,
    learning: typeof payload?.learning === 'string' && byId[payload.learning] ? payload.learning : '',
    learnt: list
      .filter(e => Number.isInteger(e?.cc) && e.cc >= 0 && e.cc <= 127 && typeof e.id === 'string' && byId[e.id])
      .map(e => ({ cc: e.cc, id: e.id })),
  };
}

export const controllerFor = id => midi.learnt.find(e => e.id === id)?.cc;

const widgetOf = target => target?.closest?.('.knob[data-id], .sw[data-id]');

export function initLearn(doc) {
  const port = backend.midi;
  if (!port) return;
  const pane = buildSystemSection(doc, port);
  const menu = buildMenu(doc, port);

  port.onSettings(payload => {
    Object.assign(midi, readMidiSettings(payload));
    pane.show();
    for (const w of doc.querySelectorAll('.knob[data-id], .sw[data-id]')) {
      const id = w.dataset.id;
      const cc = controllerFor(id);
      w.title = cc === undefined ? tooltip(id) : `${tooltip(id)}\nMIDI: CC ${cc}`;
      w.classList.toggle('learning', midi.learning === id);
    }
  });

  doc.addEventListener('contextmenu', e => {
    const w = widgetOf(e.target);
    if (!w) return;
    e.preventDefault();
    // A menu key press has no pointer position: the menu opens over the control.
    const byKey = e.clientX === 0 && e.clientY === 0;
    menu.open(w, byKey ? null : [e.clientX, e.clientY]);
  });
  doc.addEventListener('keydown', e => {
    const w = widgetOf(e.target);
    if (!w || !(e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10'))) return;
    e.preventDefault();
    e.stopPropagation();
    menu.open(w, null);
  }, true);

  // Touch and pen: holding still on a control opens its menu.
  let press = null;
  const cancelPress = () => { if (press) clearTimeout(press.timer); press = null; };
  doc.addEventListener('pointerdown', e => {
    const w = widgetOf(e.target);
    cancelPress();
    if (!w || e.pointerType === 'mouse') return;
    press = { x: e.clientX, y: e.clientY, timer: setTimeout(() => { press = null; menu.open(w, null); }, kLongPressMs) };
  }, true);
  doc.addEventListener('pointermove', e => {
    if (press && Math.hypot(e.clientX - press.x, e.clientY - press.y) > kLongPressSlopPx) cancelPress();
  }, true);
  for (const type of ['pointerup', 'pointercancel']) doc.addEventListener(type, cancelPress, true);
}

function buildMenu(doc, port) {
  const box = el('div', { class: 'ctxmenu', role: 'menu', hidden: '' });
  doc.body.append(box);
  let returnTo = null; // where the focus goes back when the menu closes

  const close = () => {
    if (box.hidden) return;
    box.hidden = true;
    box.replaceChildren();
    returnTo?.focus({ preventScroll: true });
    returnTo = null;
  };
  const item = (label, action) => {
    const b = el('button', { type: 'button', role: 'menuitem', class: 'ctxitem' }, label);
    b.addEventListener('click', () => { action(); close(); });
    return b;
  };

  box.addEventListener('keydown', e => {
    const items = [...box.querySelectorAll('button')];
    const i = items.indexOf(doc.activeElement);
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowDown') items[(i + 1) % items.length].focus();
    else if (e.key === 'ArrowUp') items[(i - 1 + items.length) % items.length].focus();
    else if (e.key !== 'Tab') return;
    if (e.key === 'Tab') close();
    e.preventDefault();
    e.stopPropagation();
  });
  doc.addEventListener('pointerdown', e => { if (!box.contains(e.target)) close(); }, true);

  return {
    open(widget, at) {
      const id = widget.dataset.id;
      close();
      const focused = doc.activeElement;
      returnTo = widget.contains(focused) ? focused : widget.closest('[tabindex]') ?? widget.querySelector('button');
      const cc = controllerFor(id);
      box.setAttribute('aria-label', byId[id].label);
      box.append(midi.learning === id
        ? item('Stop learning', () => port.learn(null))
        : item('Learn MIDI controller', () => port.learn(id)));
      if (cc !== undefined) box.append(item(`Forget CC ${cc}`, () => port.forget(id)));
      box.hidden = false;
      const r = widget.getBoundingClientRect();
      const [x, y] = at ?? [r.left + r.width / 2, r.top + r.height / 2];
      const w = box.offsetWidth, h = box.offsetHeight;
      box.style.left = `${Math.max(0, Math.min(x, innerWidth - w))}px`;
      box.style.top = `${Math.max(0, Math.min(y, innerHeight - h))}px`;
      box.querySelector('button').focus();
    },
  };
}

function buildSystemSection(doc, port) {
  const anchor = doc.getElementById('midi2');
  const section = el('div', { id: 'midiset', class: 'midiset', hidden: '' });
  const toggle = (id, label, key) => {
    const box = el('input', { type: 'checkbox', id });
    box.addEventListener('change', () => port.setOptions({ [key]: box.checked }));
    const row = el('label', { class: 'chk', for: id });
    row.append(box, el('span', {}, label));
    return { row, box };
  };
  const mpe = toggle('mpe', 'MPE (lower zone: manager channel 1, notes on 2–16)', 'mpe');
  const pc = toggle('pgmChange', 'Program change loads programs 1–100', 'programChange');
  const learning = el('p', { id: 'learning', class: 'learning', role: 'status' });
  const list = el('ul', { id: 'learnList', class: 'learnlist', 'aria-label': 'Learnt controllers' });
  const fixed = el('p', { class: 'fixedcc' },
    `Controllers ${FIXED_CONTROLLERS.join(', ')} keep their fixed roles and cannot be learnt.`);
  section.append(mpe.row, pc.row, el('h4', { class: 'block-head' }, 'Learnt controllers'), learning, list, fixed);
  anchor.after(section);

  return {
    show() {
      section.hidden = false;
      mpe.box.checked = midi.mpe;
      pc.box.checked = midi.programChange;
      learning.replaceChildren();
      if (midi.learning) {
        const stop = el('button', { type: 'button', class: 'hb' }, 'Stop');
        stop.addEventListener('click', () => port.learn(null));
        learning.append(el('span', {}, `Move a controller to learn it for ${byId[midi.learning].label}. `), stop);
      }
      list.replaceChildren();
      if (!midi.learnt.length) {
        list.append(el('li', { class: 'none' }, 'None: right-click a knob or switch and choose Learn MIDI controller.'));
      }
      for (const { cc, id } of midi.learnt) {
        const forget = el('button', { type: 'button', class: 'hb', 'aria-label': `Forget CC ${cc} for ${byId[id].label}` }, 'Forget');
        forget.addEventListener('click', () => port.forget(id));
        const li = el('li');
        li.append(el('span', {}, `CC ${cc} → ${byId[id].label}`), forget);
        list.append(li);
      }
    },
  };
}
