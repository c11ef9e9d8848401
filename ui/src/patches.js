// The patch browser: 10 banks of 10 patches on two rows of keys, loading, writing
// and restoring. In plug-in mode the processor owns the programs and the page shows
// what the full state reports; in browser-only mode the page keeps its own user
// patches in local storage.
import { P, byId } from './params.js';
import { BANK_NAMES, FACTORY } from './generated/factory.js';
import { S, isEdited, onChange, setP, snapshotPatch, storeReported, reportJoystick } from './store.js';
import { fromNative } from './format.js';
import { pluginMode, send, on } from './bridge.js';
import { CMD, EVT } from './protocol.js';
import { asStep, forget, record, resetAB, snapshot } from './history.js';
import { ask } from './dialog.js';
import { lcdIdle, lcdIdleSoft, lcdShow, lcdState, patchCode, setEdited, setTitle } from './lcd.js';
import { el, led } from './dom.js';
import { readJson, write } from './storage.js';
import { showMsg } from './status.js';

const SLOTS_KEY = 'nvl-slots';
const kNameMax = 20;
export const INIT = Object.freeze({ n: 'Init', demo: 0, dd: 7, p: {} });

export { BANK_NAMES };
export const kBanks = 10;
export const kSlots = 10;

export const browser = {
  bank: 0,
  slot: 0,
  selBank: 0,
  ready: false, // plug-in mode: the first full state has arrived
};

// Mutable copy: in plug-in mode the processor's reported names replace the factory ones.
const factory = FACTORY.map(r => ({ ...r }));
let overrides = {};

const slotKey = (bank, slot) => `${bank}-${slot}`;
export const patchAt = (bank, slot) => overrides[slotKey(bank, slot)] ?? factory[bank * kSlots + slot] ?? INIT;
export const isUser = (bank, slot) => slotKey(bank, slot) in overrides;
export const loadedPatch = () => patchAt(browser.bank, browser.slot);

function readOverrides() {
  const stored = readJson(SLOTS_KEY);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const clean = {};
  for (const [key, rec] of Object.entries(stored)) {
    if (!/^\d-\d$/.test(key) || !rec || typeof rec !== 'object') continue;
    clean[key] = {
      n: typeof rec.n === 'string' ? rec.n : 'Init',
      demo: Number.isInteger(rec.demo) ? rec.demo : 0,
      dd: Number.isFinite(rec.dd) ? rec.dd : 7,
      p: rec.p && typeof rec.p === 'object' ? rec.p : {},
    };
  }
  return clean;
}

const saveOverrides = () => write(SLOTS_KEY, JSON.stringify(overrides));

// A stored value in the form the store keeps: option key for choices, finite number for ranges.
export function patchValue(p, rec) {
  const v = rec.p[p.id];
  if (v === undefined) return p.def;
  if (p.kind === 'choice') return String(v);
  return Number.isFinite(Number(v)) ? Number(v) : p.def;
}

let dom;
let bankKeys = [];
let slotKeys = [];

function refreshKeys() {
  bankKeys.forEach((b, i) => b.setAttribute('aria-pressed', String(i === browser.selBank)));
  slotKeys.forEach((b, s) => {
    const bank = browser.selBank;
    const rec = patchAt(bank, s);
    b.title = rec.n;
    b.setAttribute('aria-label', `Patch ${s + 1}: ${rec.n}`);
    b.setAttribute('aria-pressed', String(bank === browser.bank && s === browser.slot));
    b.classList.toggle('empty', rec === INIT);
  });
}

function refreshIdle(hard) {
  lcdState.bankName = BANK_NAMES[browser.bank];
  lcdState.browsingName = browser.selBank === browser.bank ? null : BANK_NAMES[browser.selBank];
  if (hard) lcdIdle();
  else lcdIdleSoft();
}

// Before the first full state the processor has named nothing: the title shows the code alone.
const known = () => !pluginMode || browser.ready;

function refreshAll({ hard = true } = {}) {
  setTitle(browser.bank, browser.slot, known() ? loadedPatch().n : '');
  refreshKeys();
  refreshIdle(hard);
}

function syncNameField() {
  dom.pname.value = loadedPatch().n;
  dom.restore.disabled = !isUser(browser.bank, browser.slot);
}

// The values before a load the processor has not answered yet: the load's undo step.
let beforeLoad = null;

export function load(bank, slot) {
  if (pluginMode) {
    if (!browser.ready) return;
    beforeLoad = snapshot();
    send({ type: CMD.loadProgram, index: bank * kSlots + slot });
    return;
  }
  browser.bank = browser.selBank = bank;
  browser.slot = slot;
  const rec = patchAt(bank, slot);
  asStep(() => { for (const p of P) setP(p.id, patchValue(p, rec)); });
  snapshotPatch();
  resetAB();
  refreshAll();
  syncNameField();
}

export function step(delta) {
  const index = (browser.bank * kSlots + browser.slot + delta + kBanks * kSlots) % (kBanks * kSlots);
  load(Math.floor(index / kSlots), index % kSlots);
}

// Write asks first, naming the slot and the patch it replaces.
export async function writePatch() {
  const { bank, slot } = browser;
  const current = patchAt(bank, slot);
  const ok = await ask(document, {
    title: 'Write patch',
    text: current === INIT
      ? `Store the current sound in ${patchCode(bank, slot)}?`
      : `Replace ${patchCode(bank, slot)} “${current.n}” with the current sound?`,
    ok: 'Write',
  });
  if (ok) writeTo(bank, slot, dom.pname.value);
}

export function writeTo(bank, slot, typedName) {
  let name = String(typedName ?? '').trim().slice(0, kNameMax);
  const code = patchCode(bank, slot);
  if (pluginMode) {
    if (!browser.ready) return;
    send({ type: CMD.writeProgram, index: bank * kSlots + slot, name });
    lcdShow('Written', code);
    return;
  }
  const current = patchAt(bank, slot);
  if (!name) name = current === INIT ? `User ${bank + 1}-${slot + 1}` : current.n;
  overrides[slotKey(bank, slot)] = { n: name, demo: current.demo ?? 0, dd: current.dd ?? 7, p: { ...S } };
  const saved = saveOverrides();
  browser.bank = browser.selBank = bank;
  browser.slot = slot;
  snapshotPatch();
  refreshAll({ hard: false });
  syncNameField();
  lcdShow('Written', code);
  showMsg(saved
    ? `Written to bank ${bank + 1}, patch ${slot + 1}.`
    : 'Written for this session only: copy the JSON to keep it.');
}

export function restorePatch() {
  const { bank, slot } = browser;
  if (pluginMode) {
    send({ type: CMD.restoreProgram, index: bank * kSlots + slot });
    return;
  }
  delete overrides[slotKey(bank, slot)];
  saveOverrides();
  load(bank, slot);
  showMsg('Factory patch restored.');
}

function browseBank(bank) {
  browser.selBank = bank;
  refreshKeys();
  refreshIdle(true);
}

// Full state from the processor, in the order it arrives: params, state, names.
function onParams({ params }) {
  if (!params || typeof params !== 'object') return;
  let joyX = null;
  let joyY = null;
  for (const [id, raw] of Object.entries(params)) {
    if (id === 'joyX') joyX = Number(raw);
    else if (id === 'joyY') joyY = Number(raw);
    else if (byId[id] && Number.isFinite(Number(raw))) storeReported(id, fromNative(byId[id], raw));
  }
  if (joyX != null || joyY != null) reportJoystick(joyX, joyY);
  refreshAll();
}

function onState({ program }) {
  browser.ready = true;
  const index = Math.min(99, Math.max(0, Math.trunc(Number(program) || 0)));
  browser.bank = browser.selBank = Math.floor(index / kSlots);
  browser.slot = index % kSlots;
  record(beforeLoad);
  beforeLoad = null;
  snapshotPatch();
  resetAB();
  syncNameField();
  refreshAll();
}

function onNames({ offset, names, user }) {
  const first = Math.trunc(Number(offset) || 0);
  if (!Array.isArray(names)) return;
  names.forEach((name, j) => {
    const i = first + j;
    if (i < 0 || i >= kBanks * kSlots) return;
    const key = slotKey(Math.floor(i / kSlots), i % kSlots);
    const text = String(name ?? '');
    if (user?.[j]) {
      const base = factory[i];
      // The processor keeps the user patch's values; the page knows only its name.
      overrides[key] = { n: text, demo: base?.demo ?? 0, dd: base?.dd ?? 7, p: {}, valuesUnknown: true };
    } else {
      delete overrides[key];
      if (factory[i]) factory[i].n = text;
    }
  });
  const loaded = browser.bank * kSlots + browser.slot;
  if (loaded >= first && loaded < first + names.length) syncNameField();
  refreshAll();
}

function buildKeys(container, count, labelFor, onClick) {
  return Array.from({ length: count }, (_, i) => {
    const b = el('button', { type: 'button', class: 'hb key', 'aria-pressed': 'false' });
    b.append(led(), el('span', { class: 'keynum' }, String(i + 1)));
    b.addEventListener('click', () => onClick(i));
    if (labelFor) {
      b.title = labelFor(i);
      b.setAttribute('aria-label', `Bank ${i + 1}: ${labelFor(i)}`);
    }
    container.append(b);
    return b;
  });
}

export function initPatches(doc) {
  dom = {
    pname: doc.getElementById('pname'),
    restore: doc.getElementById('restore'),
  };
  bankKeys = buildKeys(doc.getElementById('banks'), kBanks, i => BANK_NAMES[i], browseBank);
  slotKeys = buildKeys(doc.getElementById('slots'), kSlots, null, s => load(browser.selBank, s));
  slotKeys.forEach((b, s) => b.addEventListener('pointerenter', () => {
    lcdShow(patchCode(browser.selBank, s), patchAt(browser.selBank, s).n);
  }));
  doc.getElementById('prev').addEventListener('click', () => step(-1));
  doc.getElementById('next').addEventListener('click', () => step(1));
  doc.getElementById('save').addEventListener('click', writePatch);
  doc.getElementById('write2').addEventListener('click', writePatch);
  dom.restore.addEventListener('click', restorePatch);
  onChange(() => setEdited(known() && isEdited()));

  if (pluginMode) {
    on(EVT.params, onParams);
    on(EVT.state, onState);
    on(EVT.names, onNames);
    refreshAll();
  } else {
    overrides = readOverrides();
    load(0, 0);
    forget();
  }
}
