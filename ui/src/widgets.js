// The two widget kinds: a rotary knob for range parameters and a row of lit
// option buttons for choices. Both follow the value store and write through setP.
import { byId, SHORT_FORMS, WAVE_SWITCHES } from './params.js';
import { S, patchVals, setP, watch } from './store.js';
import { arcPath, displayText, fromNorm, pointerAngle, toNorm } from './format.js';
import { pluginMode, send } from './bridge.js';
import { lcdParam } from './lcd.js';
import { el, led, svgEl } from './dom.js';

const kDragPxPerRange = 160;
const kFineDragPxPerRange = 600;
const kHorizontalPxPerRange = 320;
const kNudge = 0.02;
const kFineNudge = 0.005;

// Moves a range parameter by a normalised amount. A stepped parameter whose few steps
// are wider than the nudge still moves one step, so keys and wheel never stall on it.
function nudge(p, dn) {
  const current = S[p.id];
  let next = fromNorm(p, toNorm(p, current) + dn);
  if (next === current && p.step) next = Math.min(p.max, Math.max(p.min, current + Math.sign(dn) * p.step));
  if (next !== current) setP(p.id, next);
  lcdParam(p.id);
}

export function knob(id, label, { large = false, colour } = {}) {
  const p = byId[id];
  const root = el('div', {
    class: large ? 'knob knob-lg' : 'knob', role: 'slider', tabindex: '0', 'aria-label': p.label,
    'aria-valuemin': String(p.min), 'aria-valuemax': String(p.max), 'data-id': id,
  });
  if (colour) root.style.setProperty('--sc', colour);
  const svg = svgEl('svg', { viewBox: '0 0 64 64', class: 'kdial', 'aria-hidden': 'true' });
  svg.append(
    svgEl('path', { class: 'ktrack', d: arcPath(1) }),
    svgEl('circle', { class: 'kskirt', cx: '32', cy: '32', r: '21' }),
    svgEl('circle', { class: 'kcap', cx: '32', cy: '32', r: '15', fill: 'url(#kcap)' }),
  );
  const arc = svgEl('path', { class: 'karc' });
  const pointer = svgEl('line', { class: 'kptr', x1: '32', y1: '30', x2: '32', y2: '14' });
  svg.insertBefore(arc, svg.children[1]);
  svg.append(pointer);
  const valueText = el('div', { class: 'kvalue' });
  root.append(svg, el('div', { class: 'klabel' }, label), valueText);

  watch(id, v => {
    const n = toNorm(p, v);
    arc.setAttribute('d', arcPath(n));
    pointer.setAttribute('transform', `rotate(${pointerAngle(n).toFixed(2)} 32 32)`);
    const text = displayText(p, v);
    valueText.textContent = text;
    root.setAttribute('aria-valuenow', String(v));
    root.setAttribute('aria-valuetext', text);
  });

  let drag = null;
  root.addEventListener('pointerdown', e => {
    if (e.button !== 0) return;
    e.preventDefault();
    root.focus({ preventScroll: true });
    root.setPointerCapture(e.pointerId);
    drag = { pointerId: e.pointerId, x: e.clientX, y: e.clientY, n: toNorm(p, S[id]) };
    lcdParam(id);
    if (pluginMode) send({ type: 'gesture', id, on: true });
  });
  root.addEventListener('pointermove', e => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const vertical = e.shiftKey ? kFineDragPxPerRange : kDragPxPerRange;
    const n = drag.n + (drag.y - e.clientY) / vertical + (e.clientX - drag.x) / kHorizontalPxPerRange;
    const v = fromNorm(p, n);
    if (v !== S[id]) setP(id, v);
    lcdParam(id);
  });
  const endDrag = e => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    drag = null;
    if (pluginMode) send({ type: 'gesture', id, on: false });
  };
  root.addEventListener('pointerup', endDrag);
  root.addEventListener('pointercancel', endDrag);
  root.addEventListener('lostpointercapture', endDrag);
  root.addEventListener('dblclick', () => {
    setP(id, patchVals[id]);
    lcdParam(id);
  });
  root.addEventListener('wheel', e => {
    e.preventDefault();
    if (e.deltaY === 0) return;
    nudge(p, -Math.sign(e.deltaY) * (e.shiftKey ? kFineNudge : kNudge));
  }, { passive: false });
  root.addEventListener('keydown', e => {
    const dir = { ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1 }[e.key];
    if (!dir) return;
    e.preventDefault();
    nudge(p, dir * kNudge);
  });
  return root;
}

// Wave drawings in a 16 x 12 box.
function sinePath() {
  const pts = [];
  for (let i = 0; i <= 32; i++) {
    const x = i / 2;
    pts.push(`${x.toFixed(2)} ${(6 - 5 * Math.sin((2 * Math.PI * x) / 16)).toFixed(2)}`);
  }
  return `M ${pts.join(' L ')}`;
}

const WAVE_PATHS = {
  sawtooth: 'M 0 11 L 8 1 L 8 11 L 16 1',
  square: 'M 0 11 L 0 1 L 8 1 L 8 11 L 16 11 L 16 1',
  triangle: 'M 0 11 L 4 1 L 8 11 L 12 1 L 16 11',
  sine: sinePath(),
};

function waveIcon(wave) {
  const svg = svgEl('svg', { viewBox: '-1 -1 18 14', width: '20', height: '14', class: 'wave', 'aria-hidden': 'true' });
  svg.append(svgEl('path', { d: WAVE_PATHS[wave] }));
  return svg;
}

export function optionSwitch(id, colour) {
  const p = byId[id];
  const root = el('div', { class: 'sw', role: 'group', 'aria-label': p.label, 'data-id': id });
  if (colour) root.style.setProperty('--sc', colour);
  const row = el('div', { class: 'swopts' });
  const buttons = p.options.map((opt, i) => {
    const b = el('button', { type: 'button', class: 'swopt', title: opt.label, 'aria-label': opt.label, 'data-value': opt.value });
    b.append(led());
    if (WAVE_SWITCHES.has(id)) b.append(waveIcon(opt.value));
    else b.append(el('span', { class: 'swtext' }, SHORT_FORMS[id]?.[i] ?? opt.label));
    b.addEventListener('click', () => {
      setP(id, opt.value);
      lcdParam(id);
    });
    row.append(b);
    return b;
  });
  root.append(el('div', { class: 'swlabel' }, p.sl), row);
  watch(id, v => {
    for (const b of buttons) b.setAttribute('aria-pressed', String(b.dataset.value === v));
  });
  return root;
}
