// The System pane's Tuning section. In the plug-in the processor reads the files (its own file
// chooser, or text pasted here) and answers with what it now plays; in an ordinary browser the
// page reads them and tunes its own engine.
import { pluginMode, send, on } from './bridge.js';
import { CMD, EVT } from './protocol.js';
import { kTwelveToneScale, loadTuning, setKeyTable } from './tuning.js';

export function initTuning(doc) {
  const $ = id => doc.getElementById(id);
  const show = ({ tuned, name, description, map, error }) => {
    $('tuneName').textContent = tuned ? `${name || 'Scale'}${map ? ' (with keyboard mapping)' : ''}` : '12-TET';
    $('tuneDesc').textContent = tuned ? description : 'Twelve equal steps, A4 at 440 Hz.';
    $('tuneMsg').textContent = error ?? '';
  };
  show({ tuned: false });

  if (pluginMode) {
    on(EVT.tuning, show);
    $('tuneScl').addEventListener('click', () => send({ type: CMD.tuningChoose, map: false }));
    $('tuneKbm').addEventListener('click', () => send({ type: CMD.tuningChoose, map: true }));
    $('tuneReset').addEventListener('click', () => send({ type: CMD.tuningReset }));
    $('tunePasteScl').addEventListener('click', () => send({ type: CMD.tuningScale, text: $('tuneTxt').value, name: '' }));
    $('tunePasteKbm').addEventListener('click', () => send({ type: CMD.tuningMap, text: $('tuneTxt').value }));
    return;
  }

  // Browser mode: the texts in use, so that a mapping applies to the loaded scale and back.
  let current = null; // { scl, kbm, name, description }
  const apply = (scl, kbm, name) => {
    try {
      const tuning = loadTuning(scl, kbm);
      setKeyTable(tuning.table);
      current = { scl, kbm, name, description: tuning.description };
      show({ tuned: true, name, description: tuning.description, map: tuning.map, error: '' });
    } catch (e) {
      show({ tuned: Boolean(current), ...current, map: Boolean(current?.kbm), error: e.message });
    }
  };
  const useScale = (text, name) => apply(text, current?.kbm ?? '', name);
  const useMap = text => apply(current?.scl ?? kTwelveToneScale, text, current?.name ?? '12-TET');

  let wantMap = false;
  const picker = $('tuneFile');
  const choose = map => {
    wantMap = map;
    picker.accept = map ? '.kbm,text/plain' : '.scl,text/plain';
    picker.value = '';
    picker.click();
  };
  picker.addEventListener('change', async () => {
    const file = picker.files?.[0];
    if (!file) return;
    if (file.size > 64 * 1024) {
      show({ tuned: Boolean(current), ...current, map: Boolean(current?.kbm), error: `${wantMap ? 'Keyboard mapping' : 'Scale file'}: larger than 64 KiB` });
      return;
    }
    const text = await file.text();
    if (wantMap) useMap(text);
    else useScale(text, file.name.replace(/\.[^.]*$/, ''));
  });
  $('tuneScl').addEventListener('click', () => choose(false));
  $('tuneKbm').addEventListener('click', () => choose(true));
  $('tuneReset').addEventListener('click', () => {
    setKeyTable(null);
    current = null;
    show({ tuned: false });
  });
  $('tunePasteScl').addEventListener('click', () => useScale($('tuneTxt').value, ''));
  $('tunePasteKbm').addEventListener('click', () => useMap($('tuneTxt').value));
}
