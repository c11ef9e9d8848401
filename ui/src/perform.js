// The Perform side of the page: transport buttons, keyboard, demo, joystick, scope,
// the hint and the host's notes, wired to the bridge in plug-in mode.
import { pluginMode, on } from './bridge.js';
import { EVT } from './protocol.js';
import { flush, held, noteOff, noteOn, onPlay, panicNotes, setHold, setLit, setPedal } from './notes.js';
import { initKeyboard, setOctave, getOctave } from './keyboard.js';
import { initDemo, stopDemo } from './demo.js';
import { initJoystick, applyJoystick } from './joystick.js';
import { initScope, scope } from './scope.js';
import { lcdState } from './lcd.js';

// For the browser-only engine: the same note paths the keyboard uses.
export const perform = { noteOn, noteOff, flush, setPedal, setOctave, getOctave, applyJoystick, scope };

export function initPerform(doc, { loadedPatch, ready, placeDot }) {
  const hint = doc.getElementById('hint');
  const hideHint = () => hint.classList.add('gone');
  onPlay(hideHint);

  const holdBtn = doc.getElementById('hold');
  holdBtn.addEventListener('click', () => {
    const on = !lcdState.hold;
    holdBtn.setAttribute('aria-pressed', String(on));
    setHold(on);
  });
  doc.getElementById('panic').addEventListener('click', () => {
    stopDemo();
    panicNotes();
  });

  initKeyboard(doc);
  initDemo(doc, { patch: loadedPatch });
  initJoystick(doc, { ready, place: placeDot });
  initScope(doc, { live: pluginMode });

  if (pluginMode) {
    let hostNotes = new Set();
    on(EVT.scope, msg => {
      const notes = scope.model.ingest(msg, scope.clock());
      for (const n of notes) setLit(n, true);
      for (const n of hostNotes) if (!notes.has(n) && !held.has(n)) setLit(n, false);
      hostNotes = notes;
      if (notes.size) hideHint();
    });
  }
}
