// The two widget kinds: a rotary knob for range parameters and a row of lit
// option buttons for choices. Both follow the value store and write through their parameter port.
import { byId, SHORT_FORMS, WAVE_SWITCHES } from './params.js';
import { S, patchVals, paramPort, watch } from './store.js';
import { arcPath, displayText, fromNorm, parseValue, pointerAngle, toNorm } from './format.js';
import { burst, setInGesture } from './history.js';
import { accessibleName, tooltip } from './help.js';
import { lcdParam } from './lcd.js';
import { el, led, svgEl } from './dom.js';

const kDragPxPerRange = 160;
const kFineDragPxPerRange = 600;
const kHorizontalPxPerRange = 320;
const kNudge = 0.02;
const kFineWheel = 0.005;
const kFineKey = 0.002;
const kPage = 0.1;

// Moves a range parameter by a normalised amount. A stepped parameter whose few steps
// are wider than the nudge still moves one step, so keys and wheel never stall on it.
function nudge(p, dn) {
  const current = S[p.id];
  let next = fromNorm(p, toNorm(p, current) + dn);
  if (next === current && p.step) next = Math.min(p.max, Math.max(p.min, current + Math.sign(dn) * p.step));
  if (next !== current) burst(p.id).set(next);
  lcdParam(p.id);
}

// One whole change: its own gesture and its own step in the history (none when the value
// stays as it is).
export function setOnce(id, value) {
  setInGesture(id, value);
  lcdParam(id);
}

// The small field for typing a value: over a knob's value text, under a switch's buttons.
// A first character typed on the knob itself starts the text.
export function typeValue(root, first = null) {
  if (root.querySelector('.kentry')) return;
  const p = byId[root.dataset.id];
  const valueText = root.querySelector('.kvalue');
  const input = el('input', {
    type: 'text', class: 'kentry', 'aria-label': `${p.label} value`, spellcheck: 'false', autocomplete: 'off',
  });
  input.value = first ?? displayText(p, S[p.id]);
  if (valueText) valueText.hidden = true;
  root.append(input);
  let done = false;
  const close = () => {
    done = true;
    input.remove();
    if (valueText) valueText.hidden = false;
    (root.matches('[tabindex]') ? root : root.querySelector('[aria-pressed="true"]') ?? root.querySelector('button'))
      ?.focus({ preventScroll: true });
  };
  const commit = () => {
    const v = parseValue(p, input.value, SHORT_FORMS[p.id]);
    if (v === null) {
      input.setAttribute('aria-invalid', 'true');
      return false;
    }
    close();
    if (v !== S[p.id]) setOnce(p.id, v);
    else lcdParam(p.id);
    return true;
  };
  input.addEventListener('keydown', e => {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      commit();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  input.addEventListener('pointerdown', e => e.stopPropagation());
  input.addEventListener('dblclick', e => e.stopPropagation());
  input.addEventListener('blur', () => {
    if (!done && !commit()) close();
  });
  input.focus();
  if (first === null) input.select();
}

// Back to the value of the stored patch (a double-click, an Alt-click, the menu).
function backToStored(id) {
  if (S[id] !== patchVals[id]) setOnce(id, patchVals[id]);
  else lcdParam(id);
}

// Keys that start typing a value on a focused knob.
const TYPING_START = /^[0-9.,+-]$/;

export function knob(id, label, { large = false, colour } = {}) {
  const p = byId[id];
  const port = paramPort(id);
  const root = el('div', {
    class: large ? 'knob knob-lg' : 'knob', role: 'slider', tabindex: '0', 'aria-label': accessibleName(label, p.label),
    'aria-valuemin': String(p.min), 'aria-valuemax': String(p.max), 'data-id': id, title: tooltip(id),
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
    if (e.altKey) {
      backToStored(id);
      return;
    }
    root.setPointerCapture(e.pointerId);
    drag = { pointerId: e.pointerId, x: e.clientX, y: e.clientY, n: toNorm(p, S[id]), moved: false };
    lcdParam(id);
  });
  // The host hears of a drag once it changes the value: a click or a double-click is no edit.
  root.addEventListener('pointermove', e => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    const vertical = e.shiftKey ? kFineDragPxPerRange : kDragPxPerRange;
    const n = drag.n + (drag.y - e.clientY) / vertical + (e.clientX - drag.x) / kHorizontalPxPerRange;
    const v = fromNorm(p, n);
    if (v !== S[id]) {
      if (!drag.moved) port.begin();
      drag.moved = true;
      port.set(v);
    }
    lcdParam(id);
  });
  const endDrag = e => {
    if (!drag || e.pointerId !== drag.pointerId) return;
    if (drag.moved) port.end();
    drag = null;
  };
  root.addEventListener('pointerup', endDrag);
  root.addEventListener('pointercancel', endDrag);
  root.addEventListener('lostpointercapture', endDrag);
  root.addEventListener('dblclick', e => {
    if (!e.altKey) backToStored(id);
  });
  root.addEventListener('wheel', e => {
    e.preventDefault();
    if (e.deltaY === 0) return;
    nudge(p, -Math.sign(e.deltaY) * (e.shiftKey ? kFineWheel : kNudge));
  }, { passive: false });
  root.addEventListener('keydown', e => {
    if (e.target !== root) return;
    const fine = e.shiftKey ? kFineKey : kNudge;
    const move = {
      ArrowUp: fine, ArrowRight: fine, ArrowDown: -fine, ArrowLeft: -fine, PageUp: kPage, PageDown: -kPage, Home: -1, End: 1,
    }[e.key];
    if (e.key === 'Enter' || (TYPING_START.test(e.key) && !e.ctrlKey && !e.metaKey && !e.altKey)) {
      e.preventDefault();
      typeValue(root, e.key === 'Enter' ? null : e.key);
      return;
    }
    if (!move) return;
    e.preventDefault();
    nudge(p, move);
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
  const root = el('div', { class: 'sw', role: 'group', 'aria-label': accessibleName(p.sl, p.label), 'data-id': id, title: tooltip(id) });
  if (colour) root.style.setProperty('--sc', colour);
  const row = el('div', { class: 'swopts' });
  const buttons = p.options.map((opt, i) => {
    // The accessible name holds the visible short form, so speech input finds the button.
    const face = SHORT_FORMS[id]?.[i] ?? opt.label;
    const name = WAVE_SWITCHES.has(id) || opt.label.toLowerCase().includes(face.toLowerCase()) ? opt.label : `${face}: ${opt.label}`;
    const b = el('button', { type: 'button', class: 'swopt', title: opt.label, 'aria-label': name, 'data-value': opt.value });
    b.append(led());
    if (WAVE_SWITCHES.has(id)) b.append(waveIcon(opt.value));
    else b.append(el('span', { class: 'swtext' }, face));
    b.addEventListener('click', () => {
      if (S[id] !== opt.value) setOnce(id, opt.value);
      else lcdParam(id);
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
