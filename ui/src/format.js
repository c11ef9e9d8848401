// Pure value arithmetic of the page: normalised positions, legal values, display
// texts and the conversions to and from the native raw values. No DOM here, so the
// rules can be checked in Node.

// Nearest integer, halves up (toward +infinity).
export const r = x => Math.floor(x + 0.5);

// x with exactly d decimals, halves up like r().
export function fixed(x, d) {
  const scale = 10 ** d;
  return (r(x * scale) / scale).toFixed(d);
}

export function toNorm(p, v) {
  const n = p.log ? Math.log(v / p.min) / Math.log(p.max / p.min) : (v - p.min) / (p.max - p.min);
  return Number.isFinite(n) ? n : 0;
}

export function fromNorm(p, n) {
  const c = Math.min(1, Math.max(0, n));
  let v = p.log ? p.min * (p.max / p.min) ** c : p.min + c * (p.max - p.min);
  if (p.step) v = p.step * r(v / p.step);
  return v;
}

// A number the native side would accept unchanged: inside the range and stepped.
export function legal(p, v) {
  let x = Math.min(p.max, Math.max(p.min, v));
  if (p.step) x = Math.min(p.max, Math.max(p.min, p.step * r(x / p.step)));
  return x;
}

// A value as the patch text shows it: a stepped parameter in its steps, any other at six
// significant digits, so a value the processor keeps in single precision reads as it was set
// (0.7, not 0.699999988079071).
export function textValue(p, v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return v;
  if (p?.step) {
    const decimals = Math.max(0, -Math.floor(Math.log10(p.step) + 1e-9));
    return Number((p.step * Math.round(v / p.step)).toFixed(Math.min(decimals + 1, 12)));
  }
  return Number(v.toPrecision(6));
}

const sign = v => (v > 0 ? '+' : '');

export function formatRange(p, v) {
  switch (p.unit) {
    case 's': return v < 1 ? `${r(v * 1000)} ms` : `${fixed(v, v < 10 ? 1 : 0)} s`;
    case 'Hz':
      if (v >= 1000) return `${fixed(v / 1000, v >= 10000 ? 0 : 1)} kHz`;
      return `${v < 10 ? fixed(v, 2) : r(v)} Hz`;
    case '%': return `${r(v * 100)} %`;
    case 'ct': return `${r(v)} ct`;
    case 'x': return `×${fixed(v, 2)}`;
    case 'ms': return `${r(v)} ms`;
    case '/s': return `${fixed(v, v < 10 ? 1 : 0)} /s`;
    case 'dB': return `${fixed(v, 1)} dB`;
    case 'oct': return `${sign(v)}${r(v)}`;
    case 'st': return `${sign(v)}${r(v)} st`;
    case 'bi': return `${sign(v)}${r(v * 100)} %`;
    default: return p.step >= 1 ? `${r(v)}` : fixed(v, 2);
  }
}

export const optionOf = (p, value) => p.options.find(o => o.value === value);

// The text the page shows for a value: a choice's option label, a range's formatted number.
export function displayText(p, value) {
  if (p.kind === 'choice') return optionOf(p, value)?.label ?? String(value);
  return formatRange(p, value);
}

export function toNative(p, value) {
  if (p.kind !== 'choice') return value;
  const i = p.options.findIndex(o => o.value === value);
  return i < 0 ? 0 : i;
}

export function fromNative(p, raw) {
  if (p.kind !== 'choice') return Number(raw);
  return (p.options[r(Number(raw))] ?? p.options[0]).value;
}

// Knob geometry on the 64-unit box: the value arc of radius 27 over 270 degrees.
const kArcRadius = 27;
const kArcStart = -0.75 * Math.PI;
const kMinArc = 0.002; // a knob at its minimum still shows a sliver of arc

const arcPoint = a => `${(32 + kArcRadius * Math.sin(a)).toFixed(2)} ${(32 - kArcRadius * Math.cos(a)).toFixed(2)}`;

export function arcPath(n) {
  const t = Math.max(Math.min(n, 1), kMinArc);
  const end = kArcStart + 1.5 * Math.PI * t;
  const large = t > 2 / 3 ? 1 : 0;
  return `M ${arcPoint(kArcStart)} A ${kArcRadius} ${kArcRadius} 0 ${large} 1 ${arcPoint(end)}`;
}

export const pointerAngle = n => -135 + 270 * Math.min(1, Math.max(0, n));

// A typed value: a number with or without its unit ("2.5k", "2500 Hz", "120 ms", "30 %"),
// or a choice's option by label, key or short form (a unique beginning is enough). Returns
// the legal value, or null when the text names none.
const SCALES = {
  Hz: { '': 1, hz: 1, khz: 1000 },
  s: { '': 1, s: 1, sec: 1, ms: 0.001 },
  ms: { '': 1, ms: 1, s: 1000, sec: 1000 },
  '%': { '': 0.01, '%': 0.01 },
  bi: { '': 0.01, '%': 0.01 },
  ct: { '': 1, ct: 1, cent: 1, cents: 1 },
  st: { '': 1, st: 1, semi: 1 },
  oct: { '': 1, oct: 1 },
  dB: { '': 1, db: 1 },
  '/s': { '': 1, '/s': 1 },
  x: { '': 1, x: 1, '×': 1 },
};

export function parseValue(p, text, shortForms = []) {
  const t = String(text ?? '').trim().toLowerCase().replace(/\u2212/g, '-');
  if (!t) return null;
  if (p.kind === 'choice') {
    const names = p.options.map((o, i) => [o.value, o.label, shortForms[i]].filter(Boolean).map(n => n.toLowerCase()));
    const exact = names.findIndex(n => n.includes(t));
    if (exact >= 0) return p.options[exact].value;
    const starts = names.flatMap((n, i) => (n.some(x => x.startsWith(t)) ? [i] : []));
    return starts.length === 1 ? p.options[starts[0]].value : null;
  }
  const m = t.replace(/^[×x]\s*/, p.unit === 'x' ? '' : '\0').replace(',', '.')
    .match(/^([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:e[+-]?\d+)?)\s*(k(?!hz))?\s*([a-z%×/]*)$/);
  if (!m) return null;
  const scale = (SCALES[p.unit] ?? { '': 1 })[m[3]];
  const v = Number(m[1]) * (m[2] ? 1000 : 1) * scale;
  return scale === undefined || !Number.isFinite(v) ? null : legal(p, v);
}
