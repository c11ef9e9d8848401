// The two-line display: a title line for the loaded patch, and a second line that
// rests on the idle text and briefly shows whatever the user touches.
import { byId } from './params.js';
import { S } from './store.js';
import { displayText, r } from './format.js';

const kShowMs = 2500;
const kDefaultVoices = 8;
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

export function setTitle(bank, slot, name) {
  l1.textContent = `${patchCode(bank, slot)} ${name}`;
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
  l2Left.textContent = idleLeft();
  l2Right.textContent = `${lcdState.voices > 0 ? lcdState.voices : kDefaultVoices} voices`;
}

// Refreshes the resting text unless a message is showing.
export function lcdIdleSoft() {
  if (!timer) lcdIdle();
}

export function lcdShow(left, right) {
  clearTimeout(timer);
  l2Left.textContent = left;
  l2Right.textContent = right;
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
