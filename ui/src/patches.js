// The patch browser: 10 banks of 10 patches on two rows of keys, loading, writing
// and restoring. The programs themselves belong to the backend's program store (the
// processor's, or the page's own in local storage); this module shows them and keeps
// the selection and the title, and starts the undo history afresh at each change of program.
import { P } from './params.js';
import { BANK_NAMES } from './generated/factory.js';
import { S, isEdited, onChange, setP, snapshotPatch, storeReported, reportJoystick } from './store.js';
import { INIT, backend, kPrograms, kSlotsPerBank, patchValue } from './backend.js';
import { forget, resetAB } from './history.js';
import { ask } from './dialog.js';
import { lcdIdle, lcdIdleSoft, lcdShow, lcdState, patchCode, setEdited, setTitle } from './lcd.js';
import { el, led } from './dom.js';
import { showMsg } from './status.js';

const kNameMax = 20;

export { BANK_NAMES, INIT, patchValue };
export const kSlots = kSlotsPerBank;
export const kBanks = kPrograms / kSlots;

export const browser = {
  bank: 0,
  slot: 0,
  selBank: 0,
};

const programs = () => backend.programs;
export const patchAt = (bank, slot) => programs().patchAt(bank * kSlots + slot);
export const isUser = (bank, slot) => programs().isUser(bank * kSlots + slot);
export const loadedPatch = () => patchAt(browser.bank, browser.slot);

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
const known = () => backend.ready();

// Views that follow the loaded program's number and name.
const selectionViews = [];
export function onSelection(view) {
  selectionViews.push(view);
}

function refreshAll({ hard = true } = {}) {
  setTitle(browser.bank, browser.slot, known() ? loadedPatch().n : '');
  refreshKeys();
  refreshIdle(hard);
  for (const view of selectionViews) view();
}

function syncNameField() {
  dom.pname.value = loadedPatch().n;
  dom.restore.disabled = !isUser(browser.bank, browser.slot);
}

// A load the page asked for and the other side has not answered yet.
let loadAsked = false;

export function load(bank, slot) {
  if (!backend.ready()) return;
  loadAsked = true;
  programs().load(bank * kSlots + slot);
}

export function step(delta) {
  const index = (browser.bank * kSlots + browser.slot + delta + kPrograms) % kPrograms;
  load(Math.floor(index / kSlots), index % kSlots);
}

// The name a write stores: the typed one, trimmed and cut to length; with none typed, the slot's
// own name (a fresh name for an empty slot). The page settles it, so the question and the store
// say the same name in both modes.
export function nameToStore(bank, slot, typedName) {
  const typed = String(typedName ?? '').trim().slice(0, kNameMax);
  if (typed) return typed;
  const current = patchAt(bank, slot);
  return current === INIT ? `User ${bank + 1}-${slot + 1}` : current.n;
}

// The question before a write: the slot, the name it will store and the patch it replaces.
export function writeQuestion(bank, slot, typedName) {
  const current = patchAt(bank, slot);
  const stored = `Store the current sound as “${nameToStore(bank, slot, typedName)}” in ${patchCode(bank, slot)}`;
  return current === INIT ? `${stored}?` : `${stored}, replacing “${current.n}”?`;
}

// Write asks first.
export async function writePatch() {
  const { bank, slot } = browser;
  const ok = await ask(document, { title: 'Write patch', text: writeQuestion(bank, slot, dom.pname.value), ok: 'Write' });
  if (ok) writeTo(bank, slot, dom.pname.value);
}

export function writeTo(bank, slot, typedName) {
  if (!backend.ready()) return;
  programs().write(bank * kSlots + slot, nameToStore(bank, slot, typedName), S);
  lcdShow('Written', patchCode(bank, slot));
}

export function restorePatch() {
  programs().restore(browser.bank * kSlots + browser.slot);
}

// Selects a program; true when it is another than the one loaded.
function select(index) {
  const moved = index !== browser.bank * kSlots + browser.slot;
  browser.bank = browser.selBank = Math.floor(index / kSlots);
  browser.slot = index % kSlots;
  return moved;
}

// What the program store tells the browser: the processor's reports, or the page's own store
// answering at once.
const view = {
  load: index => load(Math.floor(index / kSlots), index % kSlots),
  // values: the stored patch the page sets now; null when the other side has reported them
  // already. edits: values the sound had over the stored patch (a session coming back).
  // A load asked for, or another program, empties the history: its steps belong to the sound
  // that was there before.
  loaded(index, values, edits = null) {
    const moved = select(index);
    if (values) for (const p of P) setP(p.id, values[p.id]);
    snapshotPatch();
    if (edits) for (const p of P) if (Object.hasOwn(edits, p.id) && edits[p.id] !== S[p.id]) setP(p.id, edits[p.id]);
    if (loadAsked || moved) forget();
    loadAsked = false;
    resetAB();
    syncNameField();
    refreshAll();
  },
  written(index) {
    if (select(index)) forget();
    snapshotPatch();
    refreshAll({ hard: false });
    syncNameField();
  },
  renamed(first, count) {
    const loaded = browser.bank * kSlots + browser.slot;
    if (loaded >= first && loaded < first + count) syncNameField();
    refreshAll();
  },
  reported({ values, joyX, joyY }) {
    for (const [id, value] of Object.entries(values)) storeReported(id, value);
    if (joyX != null || joyY != null) reportJoystick(joyX, joyY);
    refreshAll();
  },
  message: showMsg,
};

function browseBank(bank) {
  browser.selBank = bank;
  refreshKeys();
  refreshIdle(true);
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

  // The page's own store loads its first program here; the processor reports its own.
  programs().attach(view);
  refreshAll();
  forget(); // start-up is no step of the user's
}
