// The Perform side of the page: transport buttons, keyboard, demo, joystick, scope,
// the hint and the notes the processor's feed reports.
import { backend } from './backend.js';
import { held, onPlay, panicNotes, setHold, setLit } from './notes.js';
import { initKeyboard } from './keyboard.js';
import { initDemo, stopDemo } from './demo.js';
import { initJoystick } from './joystick.js';
import { initScope, scope } from './scope.js';
import { lcdState } from './lcd.js';

export function initPerform(doc, { loadedPatch, placeDot }) {
  const hint = doc.getElementById('hint');
  // The feed reports notes fifteen times a second: touch the hint only the once.
  const hideHint = () => {
    if (!hint.classList.contains('gone')) hint.classList.add('gone');
  };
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
  initJoystick(doc, { place: placeDot });
  // The processor's feed runs from the start; the page's engine wakes the scope at its first sound.
  scope.onShown = on => backend.showScope(on);
  initScope(doc, { live: backend.feedsScope });

  let hostNotes = new Set();
  backend.onFeed(msg => {
    const notes = scope.model.ingest(msg, scope.clock());
    for (const n of notes) setLit(n, true);
    for (const n of hostNotes) if (!notes.has(n) && !held.has(n)) setLit(n, false);
    hostNotes = notes;
    if (notes.size) hideHint();
  });
}
