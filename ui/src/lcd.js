// The two-line display: a title line for the loaded patch, and a second line that
// rests on the idle text and briefly shows whatever the user touches.
import { byId } from './params.js';
import { S } from './store.js';
import { displayText, r } from './format.js';
import { kVoiceLimit } from './generated/engine.js';

const kShowMs = 2500;
const kDefaultVoices = kVoiceLimit;
const SUNG_SOURCES = new Set(['choir', 'choirB', 'solo']);
const VOWELS = ['oo', 'oh', 'ah', 'eh', 'ee'];

// What the idle text is made of; the patch browser and the performance controls keep it current.
export const lcdState = {
  bankName: '',
  browsingName: null, // name of a bank being browsed without loading
  demo: false,
  hold: false,
  voices: 0,
};

let l1, l2Left, l2Right;
let timer = 0;

export function initLcd(doc) {
  l1 = doc.getElementById('l1');
  l2Left = doc.querySelector('#l2 .l2-left');
  l2Right = doc.querySelector('#l2 .l2-right');
}

export const patchCode = (bank, slot) => `B${bank + 1}·P${String(slot + 1).padStart(2, '0')}`;

// The LCD is rewritten only when its text changes: the scope feed asks for the idle text
// twenty times a second, and every write costs the page a layout.
const shown = new Map();
function put(node, text) {
  if (shown.get(node) === text) return;
  shown.set(node, text);
  node.textContent = text;
}

// The title: the patch code, a mark while the sound differs from the stored patch, the name
// (none before the processor has named the program).
const title = { code: 'B1·P01', name: '', edited: false };
function renderTitle() {
  put(l1, `${title.code}${title.edited ? '*' : ''}${title.name ? ` ${title.name}` : ''}`);
}

export function setTitle(bank, slot, name) {
  title.code = patchCode(bank, slot);
  title.name = name ?? '';
  renderTitle();
}

export function setEdited(edited) {
  title.edited = edited;
  renderTitle();
}

function idleLeft() {
  if (lcdState.browsingName != null) return `${lcdState.browsingName} · pick a patch`;
  if (lcdState.demo) return 'Demo playing';
  if (lcdState.hold) return 'Hold on';
  return lcdState.bankName;
}

export function lcdIdle() {
  clearTimeout(timer);
  timer = 0;
  put(l2Left, idleLeft());
  put(l2Right, `${lcdState.voices > 0 ? lcdState.voices : kDefaultVoices} voices`);
}

// Refreshes the resting text unless a message is showing.
export function lcdIdleSoft() {
  if (!timer) lcdIdle();
}

export function lcdShow(left, right) {
  clearTimeout(timer);
  put(l2Left, String(left));
  put(l2Right, String(right));
  timer = setTimeout(lcdIdle, kShowMs);
}

export function lcdParam(id) {
  const p = byId[id];
  if (id === 'gPos' && SUNG_SOURCES.has(S.gSrc)) {
    lcdShow('Vowel', VOWELS[Math.min(4, Math.max(0, r(S.gPos * 4)))]);
    return;
  }
  lcdShow(p.label, displayText(p, S[id]));
}
