// The processor's MIDI settings on the page (only where there is a processor): the MPE and program change
// switches and the learnt controllers on the System pane, and the learning the controls' menu
// starts.
import { backend } from './backend.js';
import { byId } from './params.js';
import { tooltip } from './help.js';
import { el } from './dom.js';

export const FIXED_CONTROLLERS = [1, 64, 74, 120, 121, 123];

// The settings as the processor last reported them.
export const midi = { mpe: false, programChange: false, learning: '', learnt: [] };

// The joystick's axes are no patch parameters, yet a controller can move them.
const JOY_LABELS = { joyX: 'Joystick left-right', joyY: 'Joystick up-down' };
const known = id => Boolean(byId[id] || JOY_LABELS[id]);
const labelOf = id => byId[id]?.label ?? JOY_LABELS[id];

export const learnAvailable = () => Boolean(backend.midi);
export const learnController = id => backend.midi?.learn(id);
export const forgetController = id => backend.midi?.forget(id);

// Keeps only entries of the form the editor sends: a controller number and a known parameter.
export function readMidiSettings(payload) {
  const list = Array.isArray(payload?.learnt) ? payload.learnt : [];
  return {
    mpe: payload?.mpe === true,
    programChange: payload?.programChange === true,
    learning: typeof payload?.learning === 'string' && known(payload.learning) ? payload.learning : '',
    learnt: list
      .filter(e => Number.isInteger(e?.cc) && e.cc >= 0 && e.cc <= 127 && typeof e.id === 'string' && known(e.id))
      .map(e => ({ cc: e.cc, id: e.id })),
  };
}

export const controllerFor = id => midi.learnt.find(e => e.id === id)?.cc;

export function initLearn(doc) {
  const port = backend.midi;
  if (!port) return;
  const pane = buildSystemSection(doc);

  port.onSettings(payload => {
    Object.assign(midi, readMidiSettings(payload));
    pane.show();
    for (const w of doc.querySelectorAll('.knob[data-id], .sw[data-id]')) {
      const id = w.dataset.id;
      const cc = controllerFor(id);
      w.title = cc === undefined ? tooltip(id) : `${tooltip(id)}\nMIDI: CC ${cc}`;
      w.classList.toggle('learning', midi.learning === id);
    }
    doc.getElementById('joy').classList.toggle('learning', midi.learning === 'joyX' || midi.learning === 'joyY');
  });
}

function buildSystemSection(doc) {
  const anchor = doc.getElementById('midi2');
  const section = el('div', { id: 'midiset', class: 'midiset', hidden: '' });
  const toggle = (id, label, key) => {
    const box = el('input', { type: 'checkbox', id });
    box.addEventListener('change', () => backend.midi.setOptions({ [key]: box.checked }));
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
        stop.addEventListener('click', () => learnController(null));
        learning.append(el('span', {}, `Move a controller to learn it for ${labelOf(midi.learning)}. `), stop);
      }
      list.replaceChildren();
      if (!midi.learnt.length) {
        list.append(el('li', { class: 'none' }, 'None: right-click a knob, switch or the joystick and choose Learn MIDI controller.'));
      }
      for (const { cc, id } of midi.learnt) {
        const forget = el('button', { type: 'button', class: 'hb', 'aria-label': `Forget CC ${cc} for ${labelOf(id)}` }, 'Forget');
        forget.addEventListener('click', () => forgetController(id));
        const li = el('li');
        li.append(el('span', {}, `CC ${cc} → ${labelOf(id)}`), forget);
        list.append(li);
      }
    },
  };
}
