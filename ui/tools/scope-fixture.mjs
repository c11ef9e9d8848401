// Writes test/fixtures/scope-chord.json: 1.5 s of "nvlScope" events for a held
// five-note chord, in the feed's exact string formats, from a fixed seed. The
// screenshot and the frame-time benchmark replay it.
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const here = dirname(fileURLToPath(import.meta.url));
export const fixturePath = join(here, '../test/fixtures/scope-chord.json');

const kRate = 48000;
const kTickMs = 50;
const kEvents = 30;
const CHORD = [48, 55, 60, 64, 67];

let seed = 2024;
const rand = () => {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return (seed >>> 8) * 2 ** -24;
};

const freq = n => 440 * 2 ** ((n - 69) / 12);
// Each note slightly detuned and phase-shifted between the sides, like a wide pad.
const partials = CHORD.map(n => ({ f: freq(n), dl: 1 + 0.002 * (rand() - 0.5), dr: 1 + 0.002 * (rand() - 0.5), p: rand() * 6 }));

function sample(t) {
  let l = 0;
  let r = 0;
  for (const { f, dl, dr, p } of partials) {
    l += Math.sin(2 * Math.PI * f * dl * t + p);
    r += Math.sin(2 * Math.PI * f * dr * t + p + 0.9);
  }
  return [0.11 * l, 0.11 * r];
}

// Halves to even, as the feed rounds.
const round = x => {
  const f = Math.floor(x);
  const d = x - f;
  return d > 0.5 || (d === 0.5 && f % 2 !== 0) ? f + 1 : f;
};

export function makeEvents() {
  const events = [];
  for (let e = 0; e < kEvents; e++) {
    const end = Math.round(((e + 1) * kTickMs / 1000) * kRate);
    let s = '';
    for (let i = 0; i < 160; i++) {
      const [l, r] = sample((end - 320 + 2 * i) / kRate);
      s += `${round(l * 1000)},${round(r * 1000)},`;
    }
    let g = '';
    const count = 4 + Math.floor(rand() * 5);
    for (let k = 0; k < count; k++) {
      const n = CHORD[Math.floor(rand() * CHORD.length)] + (rand() < 0.3 ? 12 : 0);
      const y = (Math.log2(freq(n)) - Math.log2(55)) / 7;
      g += `${round((rand() * 1.6 - 0.8) * 100)},${round(y * 100)},${round((0.16 + 0.24 * rand()) * 1000)};`;
    }
    events.push({ s, g, n: CHORD.map(n => `${n},`).join(''), voices: CHORD.length, gps: 124 });
  }
  return events;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  writeFileSync(fixturePath, `${JSON.stringify(makeEvents(), null, 0)}\n`);
  console.log(`wrote ${fixturePath}`);
}
