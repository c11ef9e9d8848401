// The System pane's patch exchange: the current patch as JSON text, copied out or
// loaded back in. Loading only sets values; Write stores them. Until the user types or
// pastes into it, the text follows the sound (and the program) as it changes.
import { P, byId } from './params.js';
import { S, joystick, onChange } from './store.js';
import { legal, textValue } from './format.js';
import { browser, loadedPatch, onSelection } from './patches.js';
import { showMsg } from './status.js';
import { asStep, setInGesture } from './history.js';
import { lcdShow, patchCode } from './lcd.js';

export const NOT_A_PATCH = 'not a patch file';

export function patchJson() {
  return JSON.stringify({
    name: loadedPatch().n,
    bank: browser.bank + 1,
    patch: browser.slot + 1,
    params: Object.fromEntries(P.map(p => [p.id, textValue(p, S[p.id])])),
    joystick: { x: textValue(null, joystick.x), y: textValue(null, joystick.y) },
  }, null, 2);
}

// The patch a JSON document holds: its values, its name (may be empty) and how many known
// parameters it sets; null when it holds none.
export function readPatch(doc) {
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return null;
  const values = doc.params && typeof doc.params === 'object' ? doc.params : doc;
  const count = P.filter(p => Object.hasOwn(values, p.id) && legalValue(p, values[p.id]) !== null).length;
  if (count === 0) return null;
  return { values, count, name: typeof doc.name === 'string' ? doc.name.slice(0, 20) : '' };
}

// Loads the patch in the text as one step (each parameter in its own gesture) and says on
// the LCD (as `verb`) and the status line what it loaded where; Write stores it.
export function loadJsonText(text, pname, verb = 'Loaded') {
  let doc;
  let readable = true;
  try {
    doc = JSON.parse(text);
  } catch {
    readable = false;
  }
  const patch = readable ? readPatch(doc) : null;
  if (!patch) {
    lcdShow(verb, NOT_A_PATCH);
    return readable ? 'Not a patch file: no parameters loaded.' : 'Unreadable JSON.';
  }
  asStep(() => setValues(patch.values));
  if (patch.name && pname) pname.value = patch.name;
  const where = patchCode(browser.bank, browser.slot);
  lcdShow(verb, patch.name || `${patch.count} value${patch.count === 1 ? '' : 's'}`);
  const plural = patch.count === 1 ? '' : 's';
  return `${patch.name ? `“${patch.name}”: ` : ''}${patch.count} parameter${plural} loaded over ${where}. Press Write to store them.`;
}

// A stored value in the store's form, checked and clamped; null when it is none.
function legalValue(p, v) {
  if (p.kind === 'choice') return v === undefined ? null : String(v);
  const x = Number(v);
  if (v === null || v === '' || typeof v === 'boolean' || !Number.isFinite(x)) return null;
  return legal(byId[p.id], x);
}

// Sets every known parameter of a patch's values, each that changes in its own gesture;
// returns how many the values hold.
export function setValues(values) {
  let count = 0;
  for (const p of P) {
    if (!Object.hasOwn(values, p.id)) continue;
    const v = legalValue(p, values[p.id]);
    if (v === null) continue;
    setInGesture(p.id, v);
    count++;
  }
  return count;
}

export function initSystem(doc) {
  const area = doc.getElementById('jsonTxt');
  const pname = doc.getElementById('pname');
  // typed: the text is the user's, not the sound's; it stays until loaded or copied afresh.
  let typed = false;
  const fill = () => {
    typed = false;
    area.value = patchJson();
  };
  // While the pane shows, the text follows changes at most once a frame; a hidden pane's
  // text is filled when it opens.
  let queued = 0;
  const follow = () => {
    if (typed || queued) return;
    queued = requestAnimationFrame(() => {
      queued = 0;
      if (!typed && area.offsetParent) fill();
    });
  };
  onChange(follow);
  onSelection(follow);
  area.addEventListener('input', () => { typed = true; });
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
    typed = false; // the text is the sound now: it follows the next change
  });
  return { fill: () => { if (!typed) fill(); } };
}
