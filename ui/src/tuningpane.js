// The System pane's Tuning section. The backend reads the files and tunes what plays: the
// processor (its own file chooser, or text pasted here) answers with what it now plays; the
// page's own engine is tuned by the page.
import { backend } from './backend.js';

export function initTuning(doc) {
  const $ = id => doc.getElementById(id);
  const show = ({ tuned, name, description, map, error }) => {
    $('tuneName').textContent = tuned ? `${name || 'Scale'}${map ? ' (with keyboard mapping)' : ''}` : '12-TET';
    $('tuneDesc').textContent = tuned ? description : 'Twelve equal steps, A4 at 440 Hz.';
    $('tuneMsg').textContent = error ?? '';
  };
  show({ tuned: false });

  // The page's file chooser, for a backend that reads the files on the page: the latest
  // choice wins.
  const picker = $('tuneFile');
  let chosen = null;
  picker.addEventListener('change', () => {
    const file = picker.files?.[0];
    if (file) chosen?.(file);
  });
  const pickFile = map => new Promise(resolve => {
    chosen = resolve;
    picker.accept = map ? '.kbm,text/plain' : '.scl,text/plain';
    picker.value = '';
    picker.click();
  });

  const { tuning } = backend;
  tuning.attach(show, pickFile);
  $('tuneScl').addEventListener('click', () => tuning.choose(false));
  $('tuneKbm').addEventListener('click', () => tuning.choose(true));
  $('tuneReset').addEventListener('click', () => tuning.reset());
  $('tunePasteScl').addEventListener('click', () => tuning.scale($('tuneTxt').value, ''));
  $('tunePasteKbm').addEventListener('click', () => tuning.map($('tuneTxt').value));
}
