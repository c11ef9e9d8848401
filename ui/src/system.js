// The System pane's patch exchange: the current patch as JSON text, copied out or
// loaded back in. Loading only sets values; Write stores them.
import { P, byId } from './params.js';
import { S, joystick, setP } from './store.js';
import { legal, textValue } from './format.js';
import { browser, loadedPatch } from './patches.js';
import { showMsg } from './status.js';
import { asStep } from './history.js';

export function patchJson() {
  return JSON.stringify({
    name: loadedPatch().n,
    bank: browser.bank + 1,
    patch: browser.slot + 1,
    params: Object.fromEntries(P.map(p => [p.id, textValue(p, S[p.id])])),
    joystick: { x: textValue(null, joystick.x), y: textValue(null, joystick.y) },
  }, null, 2);
}

// Sets every known parameter found in the text; returns the status message.
export function loadJsonText(text, pname) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return 'Unreadable JSON.';
  }
  if (!doc || typeof doc !== 'object') return '0 parameters loaded. Press Write to store them.';
  const values = doc.params && typeof doc.params === 'object' ? doc.params : doc;
  let count = 0;
  asStep(() => { count = setValues(values); });
  if ('name' in doc && pname) pname.value = String(doc.name ?? '').slice(0, 20);
  return `${count} parameters loaded. Press Write to store them.`;
}

// Sets every known parameter of a patch's values, checked and clamped; returns how many.
export function setValues(values) {
  let count = 0;
  for (const p of P) {
    if (!Object.hasOwn(values, p.id)) continue;
    const v = values[p.id];
    if (p.kind === 'choice') {
      setP(p.id, String(v));
    } else {
      const x = Number(v);
      if (v === null || v === '' || !Number.isFinite(x)) continue;
      setP(p.id, legal(byId[p.id], x));
    }
    count++;
  }
  return count;
}

export function initSystem(doc) {
  const area = doc.getElementById('jsonTxt');
  const pname = doc.getElementById('pname');
  const fill = () => { area.value = patchJson(); };

  area.addEventListener('focus', () => { if (!area.value) fill(); });
  doc.getElementById('copy').addEventListener('click', async () => {
    fill();
    const selectIt = () => { area.focus(); area.select(); };
    if (!navigator.clipboard?.writeText) {
      selectIt();
      showMsg('Select the text and copy it.');
      return;
    }
    try {
      await navigator.clipboard.writeText(area.value);
      showMsg('Patch copied.');
    } catch {
      selectIt();
      showMsg('Copy blocked: the text is selected, copy it by hand.');
    }
  });
  doc.getElementById('load').addEventListener('click', () => {
    showMsg(loadJsonText(area.value, pname));
  });
  return { fill };
}
