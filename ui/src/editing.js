// Undo, redo and the A/B switch: their buttons and keys.
import { abSide, canRedo, canUndo, onHistory, redo, toggleAB, undo } from './history.js';
import { lcdShow } from './lcd.js';

const inTextField = t => t instanceof HTMLElement && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName));

export function initEditing(doc) {
  const undoBtn = doc.getElementById('undo');
  const redoBtn = doc.getElementById('redo');
  const abBtn = doc.getElementById('ab');
  const doUndo = () => { if (undo()) lcdShow('Undo', ''); };
  const doRedo = () => { if (redo()) lcdShow('Redo', ''); };
  undoBtn.addEventListener('click', doUndo);
  redoBtn.addEventListener('click', doRedo);
  abBtn.addEventListener('click', () => {
    toggleAB();
    lcdShow('Compare', abSide());
  });
  const show = () => {
    undoBtn.disabled = !canUndo();
    redoBtn.disabled = !canRedo();
    abBtn.setAttribute('aria-pressed', String(abSide() === 'B'));
    abBtn.title = `Compare: now hearing ${abSide()}. Switches between two versions of this patch.`;
  };
  onHistory(show);
  show();

  // Text fields keep their own undo.
  doc.addEventListener('keydown', e => {
    if (!(e.ctrlKey || e.metaKey) || e.altKey || inTextField(e.target) || doc.querySelector('dialog[open]')) return;
    const key = e.key.toLowerCase();
    if (key === 'z' && !e.shiftKey) doUndo();
    else if ((key === 'z' && e.shiftKey) || key === 'y') doRedo();
    else return;
    e.preventDefault();
  });
}
