// Pure rules of the performance controls: keyboard geometry, key velocities, the
// computer-key map, the demo phrases and the joystick's mix. No DOM here.
import { r } from './format.js';
import { DEMO_PHRASES } from './generated/engine.js';

export const OCTAVE_MIN = 0;
export const OCTAVE_MAX = 6;
export const OCTAVE_START = 3;
export const kNarrowKeyboardPx = 600;

// Physical key codes, so the map holds on any keyboard layout.
export const KM = {
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7, KeyY: 8,
  KeyH: 9, KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14, KeyP: 15, Semicolon: 16,
};
export const OCTAVE_KEYS = { KeyZ: -1, KeyX: 1 };

// Four phrases of four chords each, lowest note first: the native demo's.
export const PROGS = DEMO_PHRASES;

export const lowestNote = octave => 12 * (octave + 1);
export const octaveName = octave => `C${octave}`;
export const clampOctave = o => Math.min(OCTAVE_MAX, Math.max(OCTAVE_MIN, o));

const BLACK = new Set([1, 3, 6, 8, 10]);

// The keys of the keyboard: 13 below 600 px, else 25, from the octave's lowest C.
// Positions are fractions f of the inner span: left = 6 px + (W - 12 px) x f.
export function keyLayout(width, octave) {
  const count = width < kNarrowKeyboardPx ? 13 : 25;
  const first = lowestNote(octave);
  const whites = Array.from({ length: count }, (_, k) => first + k).filter(n => !BLACK.has(n % 12)).length;
  const keys = [];
  let i = 0; // white keys to the left
  for (let k = 0; k < count; k++) {
    const note = first + k;
    if (BLACK.has(note % 12)) {
      keys.push({ note, black: true, left: (i - 0.31) / whites, width: 0.62 / whites });
    } else {
      const label = note % 12 === 0 ? `C${Math.trunc(note / 12) - 1}` : '';
      keys.push({ note, black: false, left: i / whites, width: 1 / whites, label });
      i++;
    }
  }
  return { keys, whites };
}

// Soft at a key's top edge, full at its bottom.
export const keyVelocity = (y, top, height) => 0.45 + 0.55 * Math.min(1, Math.max(0, height > 0 ? (y - top) / height : 1));

export const demoVelocity = random => 0.55 + 0.25 * random;

// A patch's phrase and chord time; records without them take phrase 0 and 7 s.
export function demoPlan(rec) {
  const phrase = PROGS[rec?.demo] ?? PROGS[0];
  const dd = Number(rec?.dd);
  return { phrase, seconds: Number.isFinite(dd) && dd > 0 ? dd : 7 };
}

// Stick position (screen orientation, y = 0 at the top) to the blend and brightness.
export function joyMix(x, y) {
  return {
    synth: Math.min(1, 2 * (1 - x)),
    grains: Math.min(1, 2 * x),
    bright: r((0.5 - y) * 4800),
  };
}

export function joyReadout(x, y) {
  const { synth, grains, bright } = joyMix(x, y);
  return `Synth ${Math.round(synth * 100)} % · Grains ${Math.round(grains * 100)} % · Bright ${bright > 0 ? '+' : ''}${bright} ct`;
}

// Keeps arrow-key steps on the 0.05 grid instead of drifting in binary.
export const clamp01 = v => Math.min(1, Math.max(0, Math.round(v * 1e6) / 1e6));
