// The scope's data, apart from drawing: the compact strings of the processor's live
// feed, the particle list with its cap, the peak follower and the correlation.
export const kMaxParticles = 700;
export const kTail = 0.9; // seconds a grain glows on after its own length

const num = s => {
  const v = Number(s);
  return Number.isFinite(v) ? v : 0;
};

const DIGITS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
const DIGIT_VALUE = new Int8Array(128).fill(-1);
for (let i = 0; i < DIGITS.length; i++) DIGIT_VALUE[DIGITS.charCodeAt(i)] = i;
const kSteps = 2047;

// The processor's points: two base64 digits a sample (2048 + the sample in steps of 1/2047,
// high six bits first), left then right, every complete pair; a character outside the alphabet
// reads as silence. The older decimal form is read too: "l,r,l,r,...," in thousandths.
export function parsePoints(s) {
  const text = String(s ?? '');
  if (text.includes(',')) return parseDecimalPoints(text);
  const pairs = Math.floor(text.length / 4);
  const l = new Float32Array(pairs);
  const r = new Float32Array(pairs);
  const sample = at => {
    const hi = DIGIT_VALUE[text.charCodeAt(at) & 127];
    const lo = DIGIT_VALUE[text.charCodeAt(at + 1) & 127];
    return hi < 0 || lo < 0 ? 0 : ((hi << 6) + lo - 2048) / kSteps;
  };
  for (let i = 0; i < pairs; i++) {
    l[i] = sample(4 * i);
    r[i] = sample(4 * i + 2);
  }
  return { l, r };
}

function parseDecimalPoints(text) {
  const items = text.split(',');
  if (items.at(-1) === '') items.pop();
  const pairs = Math.floor(items.length / 2);
  const l = new Float32Array(pairs);
  const r = new Float32Array(pairs);
  for (let i = 0; i < pairs; i++) {
    l[i] = num(items[2 * i]) / 1000;
    r[i] = num(items[2 * i + 1]) / 1000;
  }
  return { l, r };
}

// "x,y,dur;..." with pan and pitch height in hundredths and the length in ms.
export function parseGrains(g) {
  const out = [];
  for (const item of String(g ?? '').split(';')) {
    if (!item) continue;
    const [x, y, d] = item.split(',').map(Number);
    if (![x, y, d].every(Number.isFinite)) continue;
    out.push({ x: x / 100, y: y / 100, d: d / 1000 });
  }
  return out;
}

export function parseNotes(n) {
  const out = new Set();
  for (const item of String(n ?? '').split(',')) {
    if (item === '') continue;
    const v = Number(item);
    if (Number.isInteger(v) && v >= 0 && v <= 127) out.add(v);
  }
  return out;
}

export const countOf = v => Math.max(0, Math.trunc(Number(v) || 0));

export class ScopeModel {
  constructor() {
    this.l = new Float32Array(0);
    this.r = new Float32Array(0);
    this.gpk = 0.05;
    this.corr = 1;
    this.particles = [];
    this.voices = 0;
    this.gps = 0;
    this.onChange = null; // the scope wakes its frame loop here
  }

  // Grains beyond the cap are simply not drawn.
  addParticle(p) {
    if (this.particles.length >= kMaxParticles) return false;
    this.particles.push(p);
    this.onChange?.();
    return true;
  }

  // A message without points (the scope is off screen) keeps the last ones and wakes nothing.
  ingest(msg, now, random = Math.random) {
    if (msg.s !== undefined) {
      ({ l: this.l, r: this.r } = parsePoints(msg.s));
      this.onChange?.();
    }
    this.voices = countOf(msg.voices);
    this.gps = countOf(msg.gps);
    for (const g of parseGrains(msg.g)) {
      if (!this.addParticle({ x: g.x, y: g.y, t: now, d: g.d, up: g.y > 0.6 && random() < 0.3 })) break;
    }
    return parseNotes(msg.n);
  }

  // A loud burst widens the scale at once; it recovers by 1.5 % per frame.
  follow(pk) {
    this.gpk = Math.max(pk, 0.985 * this.gpk, 0.03);
    return this.gpk;
  }

  // Returns whether there was signal enough to measure.
  correlate(nm, el, er) {
    if (el + er <= 1e-5) return false;
    this.corr = 0.92 * this.corr + 0.08 * nm / Math.sqrt(el * er + 1e-12);
    return true;
  }
}

// Brightness of a particle at its age: swells and fades over its length, then a faint
// tail; null once it is gone, 0 before it starts.
export function particleAlpha(age, d) {
  if (age < 0) return 0;
  if (age > d + kTail) return null;
  if (age < d) return Math.sin(Math.PI * age / d);
  return 0.2 * (1 - (age - d) / kTail);
}

export function statsText(voices, gps, corr, measured) {
  const c = measured ? (Math.abs(corr) < 0.005 ? 0 : corr).toFixed(2) : '—';
  return `Voices ${voices}/8 · Grains ${gps} /s · L/R correlation ${c}`;
}
