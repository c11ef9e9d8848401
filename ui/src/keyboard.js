// The on-screen keyboard, its octave keys and the computer-key map. Each pointer and
// each physical key remembers the note it started, so releases always match.
import { KM, OCTAVE_KEYS, OCTAVE_START, clampOctave, keyLayout, keyVelocity, kNarrowKeyboardPx, lowestNote, octaveName } from './perfmath.js';
import { kDefaultVelocity, lit, noteOff, noteOn, onKeyLight } from './notes.js';
import { el } from './dom.js';

const NOTE_NAMES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
const noteName = n => `${NOTE_NAMES[n % 12]}${Math.floor(n / 12) - 1}`;

let octave = OCTAVE_START;
let kb, octLbl;
let keyEls = new Map(); // note -> element
let narrow = null;

const pointerNotes = new Map(); // pointer id -> note
const computerNotes = new Map(); // key code -> note

let focusIndex = 0; // the key that takes the keyboard's one tab stop

function build() {
  const hadFocus = kb.contains(document.activeElement);
  narrow = kb.clientWidth < kNarrowKeyboardPx;
  const { keys } = keyLayout(kb.clientWidth, octave);
  keyEls = new Map();
  const nodes = keys.map(k => {
    const key = el('div', {
      class: k.black ? 'bkey' : 'wkey', 'data-note': String(k.note), role: 'button', 'aria-label': noteName(k.note),
    }, k.label || null);
    // The outer 6 px on each side are the keyboard's frame; white keys keep 3 px apart.
    key.style.left = `calc(6px + (100% - 12px) * ${k.left})`;
    key.style.width = k.black ? `calc((100% - 12px) * ${k.width})` : `calc((100% - 12px) * ${k.width} - 3px)`;
    if (lit.has(k.note)) key.classList.add('lit');
    keyEls.set(k.note, key);
    return key;
  });
  focusIndex = Math.min(focusIndex, nodes.length - 1);
  nodes.forEach((key, i) => key.setAttribute('tabindex', i === focusIndex ? '0' : '-1'));
  kb.replaceChildren(...nodes);
  if (hadFocus) nodes[focusIndex].focus({ preventScroll: true });
  octLbl.textContent = octaveName(octave);
}

// Reached without a pointer too: the keyboard is one tab stop, arrows move along the keys, and
// Enter or Space plays the focused key while held. A click from assistive technology, which
// holds nothing, plays a short note.
const kTappedNoteMs = 400;
function initKeys() {
  let held = null; // the note Enter or Space holds
  const keys = () => [...kb.children];
  kb.addEventListener('keydown', e => {
    const key = e.target.closest?.('.wkey, .bkey');
    if (!key) return;
    const list = keys();
    const i = list.indexOf(key);
    const to = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: list.length - 1 }[e.key];
    if (to !== undefined) {
      e.preventDefault();
      const next = list[Math.max(0, Math.min(list.length - 1, to))];
      key.tabIndex = -1;
      next.tabIndex = 0;
      focusIndex = list.indexOf(next);
      next.focus();
    } else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      if (e.repeat || held !== null) return;
      held = Number(key.dataset.note);
      noteOn(held, kDefaultVelocity);
    }
  });
  const letGo = () => {
    if (held === null) return;
    noteOff(held);
    held = null;
  };
  kb.addEventListener('keyup', e => { if (e.key === 'Enter' || e.key === ' ') letGo(); });
  kb.addEventListener('focusout', letGo);
  kb.addEventListener('click', e => {
    const key = e.target.closest?.('.wkey, .bkey');
    if (!key || e.detail !== 0 || held !== null) return;
    const n = Number(key.dataset.note);
    noteOn(n, kDefaultVelocity);
    setTimeout(() => noteOff(n), kTappedNoteMs);
  });
}

export function setOctave(o) {
  const next = clampOctave(o);
  if (next === octave) return;
  octave = next;
  build();
}

export const getOctave = () => octave;

function keyAt(x, y) {
  const hit = document.elementFromPoint(x, y)?.closest?.('.wkey, .bkey');
  return hit && hit.parentElement === kb ? hit : null;
}

function velocityOf(key, y) {
  const box = key.getBoundingClientRect();
  return keyVelocity(y, box.top, box.height);
}

function initPointer() {
  kb.addEventListener('pointerdown', e => {
    if (e.pointerType === 'mouse' && e.button !== 0) return;
    const key = keyAt(e.clientX, e.clientY);
    if (!key) return;
    e.preventDefault();
    kb.setPointerCapture(e.pointerId);
    const n = Number(key.dataset.note);
    pointerNotes.set(e.pointerId, n);
    noteOn(n, velocityOf(key, e.clientY));
  });
  kb.addEventListener('pointermove', e => {
    if (!pointerNotes.has(e.pointerId)) return;
    const key = keyAt(e.clientX, e.clientY);
    if (!key) return;
    const n = Number(key.dataset.note);
    const old = pointerNotes.get(e.pointerId);
    if (n === old) return;
    noteOff(old);
    pointerNotes.set(e.pointerId, n);
    noteOn(n, velocityOf(key, e.clientY));
  });
  const end = e => {
    if (!pointerNotes.has(e.pointerId)) return;
    const n = pointerNotes.get(e.pointerId);
    pointerNotes.delete(e.pointerId);
    noteOff(n);
  };
  kb.addEventListener('pointerup', end);
  kb.addEventListener('pointercancel', end);
  kb.addEventListener('lostpointercapture', end);
}

const typing = target => target instanceof Element && target.matches('input, select, textarea, [contenteditable=""], [contenteditable="true"]');

function initComputerKeys(doc) {
  doc.addEventListener('keydown', e => {
    const offset = KM[e.code];
    const shift = OCTAVE_KEYS[e.code];
    if (offset === undefined && shift === undefined) return;
    if (e.metaKey || e.ctrlKey || typing(e.target)) return;
    e.preventDefault();
    if (e.repeat) return;
    if (shift !== undefined) {
      setOctave(octave + shift);
    } else if (!computerNotes.has(e.code)) {
      const n = lowestNote(octave) + offset;
      computerNotes.set(e.code, n);
      noteOn(n, kDefaultVelocity);
    }
  });
  doc.addEventListener('keyup', e => {
    if (!computerNotes.has(e.code)) return;
    const n = computerNotes.get(e.code);
    computerNotes.delete(e.code);
    noteOff(n);
  });
  // A key let go while the window had no focus sends no key-up: release it now.
  globalThis.addEventListener('blur', () => {
    for (const n of computerNotes.values()) noteOff(n);
    computerNotes.clear();
  });
}

export function initKeyboard(doc) {
  kb = doc.getElementById('kb');
  octLbl = doc.getElementById('octLbl');
  onKeyLight((n, on) => keyEls.get(n)?.classList.toggle('lit', on));
  doc.getElementById('octDn').addEventListener('click', () => setOctave(octave - 1));
  doc.getElementById('octUp').addEventListener('click', () => setOctave(octave + 1));
  build();
  new ResizeObserver(() => {
    if ((kb.clientWidth < kNarrowKeyboardPx) !== narrow) build();
  }).observe(kb);
  initPointer();
  initKeys();
  initComputerKeys(doc);
}
