// The tab row and the section panes, built from TABS, plus the macro knobs of the
// Perform pane and the Mutate button.
import { P, TABS, MACROS, GROUP_COLOUR, byId } from './params.js';
import { S } from './store.js';
import { fromNorm, toNorm } from './format.js';
import { knob, optionSwitch } from './widgets.js';
import { lcdShow } from './lcd.js';
import { el } from './dom.js';
import { readText, write } from './storage.js';
import { asStep, setInGesture } from './history.js';

const TAB_KEY = 'nvl-tab';
const TAB_TIPS = {
  perform: 'Scope, performance knobs and joystick',
  osc: 'Oscillators, unison, noise and ring modulator',
  filt: 'Filter, envelopes and modulation',
  grain: 'The grain cloud: source, grains and their envelope',
  fx: 'Chorus, echo, reverb and output',
  sys: 'Patch name and data, MIDI, tuning, panel size',
};
const kMutateSpread = 0.07;
const MUTATE_SKIPS = new Set(['volume', 'unison', 'oscAOct', 'oscBOct', 'oscBSemi']);

function widget(id) {
  const p = byId[id];
  const colour = GROUP_COLOUR[p.group];
  return p.kind === 'choice' ? optionSwitch(id, colour) : knob(id, p.sl, { colour });
}

function section([group, title, blocks]) {
  const card = el('section', { class: `sect sect-${group}`, 'aria-label': title });
  card.style.setProperty('--sc', GROUP_COLOUR[group]);
  card.append(el('h3', { class: 'sect-head' }, title));
  const body = el('div', { class: 'sect-body' });
  for (const [heading, ids] of blocks) {
    const block = el('div', { class: 'block' });
    if (heading) block.append(el('h4', { class: 'block-head' }, heading));
    const row = el('div', { class: 'wrow' });
    for (const id of ids) row.append(widget(id));
    block.append(row);
    body.append(block);
  }
  card.append(body);
  return card;
}

export function buildPanel(doc, { onShowTab } = {}) {
  const tabList = doc.getElementById('tabs');
  const buttons = {};
  const select = id => {
    for (const tab of TABS) {
      const on = tab.id === id;
      buttons[tab.id].setAttribute('aria-selected', String(on));
      buttons[tab.id].tabIndex = on ? 0 : -1;
      doc.getElementById(`pane-${tab.id}`).hidden = !on;
    }
    onShowTab?.(id);
    write(TAB_KEY, id);
  };

  for (const tab of TABS) {
    const b = el('button', {
      type: 'button', role: 'tab', class: 'tab', id: `tab-${tab.id}`, 'aria-controls': `pane-${tab.id}`, 'data-tab': tab.id,
      title: TAB_TIPS[tab.id] ?? tab.label,
    }, tab.label);
    b.addEventListener('click', () => select(tab.id));
    b.addEventListener('keydown', e => moveTab(e, tab.id));
    buttons[tab.id] = b;
    tabList.append(b);
    const pane = doc.getElementById(`pane-${tab.id}`);
    pane.setAttribute('aria-labelledby', b.id);
    if (tab.sections) pane.append(...tab.sections.map(section));
  }

  // The tabs pattern: arrows, Home and End move between tabs, Enter or Space (a click) selects.
  const moveTab = (e, id) => {
    const i = TABS.findIndex(t => t.id === id);
    const to = { ArrowRight: i + 1, ArrowLeft: i - 1, Home: 0, End: TABS.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = TABS[(to + TABS.length) % TABS.length];
    for (const tab of TABS) buttons[tab.id].tabIndex = tab === next ? 0 : -1;
    buttons[next.id].focus();
  };

  const macros = doc.getElementById('knobs');
  for (const [label, id] of MACROS) macros.append(knob(id, label, { large: true, colour: GROUP_COLOUR[byId[id].group] }));

  doc.getElementById('mutate').addEventListener('click', mutate);

  const stored = readText(TAB_KEY);
  select(TABS.some(t => t.id === stored) ? stored : 'perform');
  return { select };
}

export function mutate() {
  asStep(() => {
    for (const p of P) {
      if (p.kind !== 'range' || MUTATE_SKIPS.has(p.id)) continue;
      const n = toNorm(p, S[p.id]) + (Math.random() * 2 - 1) * kMutateSpread;
      setInGesture(p.id, fromNorm(p, n));
    }
  });
  lcdShow('Mutate', '±7 %');
}
