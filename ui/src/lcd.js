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

let l1, l2Left, l2Right, say;
let timer = 0;

export function initLcd(doc) {
  l1 = doc.getElementById('l1');
  l2Left = doc.querySelector('#l2 .l2-left');
  l2Right = doc.querySelector('#l2 .l2-right');
  say = doc.getElementById('lcdSay');
}

// What a screen reader hears: the display's message once a gesture has come to rest (a drag
// rewrites the display at every step), and the title when the patch changes; never the voice
// count or other idle text.
const kSpeakAfterMs = 600;
let speakTimer = 0;
let spoken = '';
function speak(text) {
  clearTimeout(speakTimer);
  speakTimer = setTimeout(() => {
    if (!say || text === spoken) return;
    spoken = text;
    say.textContent = text;
  }, kSpeakAfterMs);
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
  const code = patchCode(bank, slot);
  const changed = code !== title.code || (name ?? '') !== title.name;
  title.code = code;
  title.name = name ?? '';
  renderTitle();
  if (changed) speak(`${title.code}${title.name ? ` ${title.name}` : ''}`);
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

function idleRight() {
  const voices = lcdState.voices > 0 ? lcdState.voices : kDefaultVoices;
  return voices === 1 ? '1 voice' : `${voices} voices`;
}

export function lcdIdle() {
  clearTimeout(timer);
  timer = 0;
  put(l2Left, idleLeft());
  put(l2Right, idleRight());
}

// Refreshes the resting text unless a message is showing. The scope feed asks fifteen times a
// second; a count of sounding voices that alone has changed shows at most twice a second, as
// every rewrite repaints the display. Only a rewrite starts that half second: a count that
// shows what is already there repaints nothing, so the first change after it shows at once.
const kVoicesEveryMs = 500;
let lastVoicesWrite = 0;
let voicesTimer = 0;
export function lcdIdleSoft() {
  if (timer) return;
  if (shown.get(l2Left) !== idleLeft()) {
    lcdIdle();
    return;
  }
  if (shown.get(l2Right) === idleRight()) return;
  const wait = lastVoicesWrite + kVoicesEveryMs - performance.now();
  if (wait > 0) {
    voicesTimer ||= setTimeout(() => {
      voicesTimer = 0;
      lcdIdleSoft();
    }, wait);
    return;
  }
  lastVoicesWrite = performance.now();
  lcdIdle();
}

export function lcdShow(left, right) {
  clearTimeout(timer);
  put(l2Left, String(left));
  put(l2Right, String(right));
  timer = setTimeout(lcdIdle, kShowMs);
  speak(right === '' ? String(left) : `${left}: ${right}`);
}

export function lcdParam(id) {
  const p = byId[id];
  if (id === 'gPos' && SUNG_SOURCES.has(S.gSrc)) {
    lcdShow('Vowel', VOWELS[Math.min(4, Math.max(0, r(S.gPos * 4)))]);
    return;
  }
  lcdShow(p.label, displayText(p, S[id]));
}
