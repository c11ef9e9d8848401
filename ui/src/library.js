// The patch library: every factory and user patch in one list, searched by name or bank,
// filtered by bank or favourites, loaded with Enter; Save As, and export and import of a
// patch or a bank of ten as JSON files. Names are user data: always set as text.
import { P } from './params.js';
import { S, joystick } from './store.js';
import { BANK_NAMES, INIT, browser, isUser, kBanks, kSlots, load, loadedPatch, patchAt, patchValue, writeQuestion, writeTo } from './patches.js';
import { NOT_A_PATCH, loadJsonText, readPatch, setValues } from './system.js';
import { asStep } from './history.js';
import { lcdShow, patchCode } from './lcd.js';
import { ask } from './dialog.js';
import { el } from './dom.js';
import { showMsg } from './status.js';
import { backend } from './backend.js';

const kNameMax = 20;
const ALL = 'all';
const FAVS = 'favs';

// The backend keeps the stars: the plug-in's user patch file, or the page's storage.
const favourites = new Set();
let renderList = null; // the open library's refresh
function takeFavourites(list) {
  if (!Array.isArray(list)) return;
  favourites.clear();
  for (const i of list) if (Number.isInteger(i) && i >= 0 && i < kBanks * kSlots) favourites.add(i);
}
const saveFavourites = () => backend.programs.saveFavourites([...favourites].sort((a, b) => a - b));

// One patch in the JSON exchange's format; null when the page does not know its values
// (a user patch the processor keeps, other than the loaded one).
function patchDoc(bank, slot) {
  const rec = patchAt(bank, slot);
  const loaded = bank === browser.bank && slot === browser.slot;
  if (!loaded && rec.valuesUnknown) return null;
  return {
    name: rec.n,
    bank: bank + 1,
    patch: slot + 1,
    params: Object.fromEntries(P.map(p => [p.id, loaded ? S[p.id] : patchValue(p, rec)])),
    ...(loaded ? { joystick: { x: joystick.x, y: joystick.y } } : {}),
  };
}

function download(doc, fileName, data) {
  const url = URL.createObjectURL(new Blob([JSON.stringify(data, null, 2)], { type: 'application/json' }));
  const a = el('a', { href: url, download: fileName });
  doc.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

const fileSafe = text => String(text).replace(/[^\w-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'patch';

export function exportPatch(doc) {
  const data = patchDoc(browser.bank, browser.slot);
  download(doc, `${fileSafe(data.name)}.json`, data);
  showMsg('Patch exported.');
}

export function exportBank(doc, bank) {
  const patches = Array.from({ length: kSlots }, (_, s) => patchDoc(bank, s)).filter(Boolean);
  download(doc, `bank-${bank + 1}-${fileSafe(BANK_NAMES[bank])}.json`, { bank: bank + 1, name: BANK_NAMES[bank], patches });
  showMsg(patches.length === kSlots
    ? `Bank ${bank + 1} exported.`
    : `Bank ${bank + 1}: ${patches.length} of 10 patches exported (the plug-in keeps the values of the other user patches).`);
}

// A patch file loads like pasted JSON (one undo step, Write stores it); a bank file writes
// its patches into the user slots of the bank it names, after asking. Either way the LCD
// says what came in: the patch's name, the bank, or that the file holds no patch.
export async function importText(doc, text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    lcdShow('Imported', NOT_A_PATCH);
    showMsg('Unreadable JSON.');
    return;
  }
  if (!data || typeof data !== 'object' || !Array.isArray(data.patches)) {
    showMsg(loadJsonText(text, doc.getElementById('pname'), 'Imported'));
    return;
  }
  const bank = Math.min(kBanks, Math.max(1, Math.trunc(Number(data.bank)) || browser.selBank + 1)) - 1;
  const entries = data.patches.map(readPatch).map((patch, j) => patch && { patch, entry: data.patches[j] }).filter(Boolean).slice(0, kSlots);
  if (!entries.length) {
    lcdShow('Imported', NOT_A_PATCH);
    showMsg('Not a patch file: no patches imported.');
    return;
  }
  const ok = await ask(doc, {
    title: 'Import bank',
    text: `Write ${entries.length} patches over bank ${bank + 1} (${BANK_NAMES[bank]})?`,
    ok: 'Import',
  });
  if (!ok) return;
  asStep(() => entries.forEach(({ patch, entry }, j) => {
    const slot = Number.isInteger(entry.patch) && entry.patch >= 1 && entry.patch <= kSlots ? entry.patch - 1 : j;
    setValues(patch.values);
    writeTo(bank, slot, patch.name);
  }));
  lcdShow('Imported', `Bank ${bank + 1}: ${entries.length} patches`);
  showMsg(`${entries.length} patches imported into bank ${bank + 1}.`);
}

let dialog = null;

export function openLibrary(doc) {
  if (dialog) return;
  dialog = el('dialog', { class: 'lib', 'aria-labelledby': 'libTitle' });
  const search = el('input', { type: 'search', id: 'libSearch', class: 'field', placeholder: 'Search name or bank', 'aria-label': 'Search patches', autocomplete: 'off', spellcheck: 'false' });
  const filter = el('select', { id: 'libBank', class: 'field', 'aria-label': 'Show' });
  filter.append(el('option', { value: ALL }, 'All banks'), el('option', { value: FAVS }, 'Favourites'));
  BANK_NAMES.forEach((name, b) => filter.append(el('option', { value: String(b) }, `Bank ${b + 1}: ${name}`)));
  const list = el('ul', { id: 'libList', class: 'liblist', 'aria-label': 'Patches' });
  const count = el('p', { class: 'libcount', role: 'status' });

  const slotPick = el('select', { id: 'saveSlot', class: 'field', 'aria-label': 'Slot' });
  for (let i = 0; i < kBanks * kSlots; i++) {
    const b = Math.floor(i / kSlots);
    const s = i % kSlots;
    slotPick.append(el('option', { value: String(i) }, `${patchCode(b, s)} ${patchAt(b, s).n}`));
  }
  slotPick.value = String(browser.bank * kSlots + browser.slot);
  const saveName = el('input', { type: 'text', id: 'saveName', class: 'field', maxlength: String(kNameMax), 'aria-label': 'Name', spellcheck: 'false', autocomplete: 'off' });
  saveName.value = loadedPatch().n;
  const saveBtn = el('button', { type: 'button', class: 'hb', id: 'saveAs' }, 'Save as');
  const exportOne = el('button', { type: 'button', class: 'hb', id: 'exportPatch' }, 'Export patch');
  const exportTen = el('button', { type: 'button', class: 'hb', id: 'exportBank' }, 'Export bank');
  const importBtn = el('button', { type: 'button', class: 'hb', id: 'importFile' }, 'Import…');
  const fileInput = el('input', { type: 'file', accept: '.json,application/json', hidden: '', id: 'importInput' });
  const close = el('button', { type: 'button', class: 'hb', id: 'libClose' }, 'Close');

  dialog.append(
    el('h2', { id: 'libTitle', class: 'lib-title' }, 'Patches'),
    Object.assign(el('div', { class: 'librow' }), {}),
    list, count,
    el('h3', { class: 'lib-sub' }, 'Save as'),
    el('div', { class: 'librow' }),
    el('div', { class: 'librow libfoot' }),
  );
  const rows = dialog.querySelectorAll('.librow');
  rows[0].append(search, filter);
  rows[1].append(slotPick, saveName, saveBtn);
  rows[2].append(exportOne, exportTen, importBtn, fileInput, close);

  const rowsShown = [];
  const render = () => {
    const q = search.value.trim().toLowerCase();
    const only = filter.value;
    list.replaceChildren();
    rowsShown.length = 0;
    for (let i = 0; i < kBanks * kSlots; i++) {
      const b = Math.floor(i / kSlots);
      const s = i % kSlots;
      const rec = patchAt(b, s);
      if (only === FAVS && !favourites.has(i)) continue;
      if (only !== ALL && only !== FAVS && Number(only) !== b) continue;
      const hay = `${rec.n} ${BANK_NAMES[b]} ${patchCode(b, s)}`.toLowerCase();
      if (q && !q.split(/\s+/).every(word => hay.includes(word))) continue;
      const pick = el('button', { type: 'button', class: 'libpick', 'data-index': String(i) });
      pick.append(
        el('span', { class: 'libcode' }, patchCode(b, s)),
        el('span', { class: 'libname' }, rec === INIT ? '(empty)' : rec.n),
        el('span', { class: 'libbank' }, `${BANK_NAMES[b]}${isUser(b, s) ? ' · user' : ''}`),
      );
      if (b === browser.bank && s === browser.slot) pick.setAttribute('aria-current', 'true');
      pick.addEventListener('click', () => {
        load(b, s);
        dialog.close();
      });
      const star = el('button', {
        type: 'button', class: 'libstar', 'aria-pressed': String(favourites.has(i)), 'aria-label': `Favourite: ${rec.n}`,
      }, '★');
      star.addEventListener('click', () => {
        if (favourites.has(i)) favourites.delete(i);
        else favourites.add(i);
        saveFavourites();
        star.setAttribute('aria-pressed', String(favourites.has(i)));
      });
      const li = el('li', { class: 'librec' });
      li.append(pick, star);
      list.append(li);
      rowsShown.push(pick);
    }
    count.textContent = `${rowsShown.length} patch${rowsShown.length === 1 ? '' : 'es'}`;
  };

  // Arrows move through the list from the search field or any row; Enter loads (a click).
  const moveFocus = (from, delta) => {
    if (!rowsShown.length) return;
    const at = rowsShown.indexOf(from);
    const next = at < 0 ? (delta > 0 ? 0 : rowsShown.length - 1) : Math.min(rowsShown.length - 1, Math.max(0, at + delta));
    rowsShown[next].focus();
    rowsShown[next].scrollIntoView({ block: 'nearest' });
  };
  dialog.addEventListener('keydown', e => {
    const onList = e.target === search || e.target.classList?.contains('libpick');
    if (!onList) return;
    const delta = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 }[e.key];
    if (delta) {
      e.preventDefault();
      moveFocus(e.target, delta);
    } else if (e.key === 'Enter' && e.target === search && rowsShown.length) {
      e.preventDefault();
      rowsShown[0].click();
    } else if (e.target !== search && e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey) {
      // type-ahead from the list goes to the search field
      search.focus();
    }
  });
  search.addEventListener('input', render);
  filter.addEventListener('change', render);
  saveBtn.addEventListener('click', async () => {
    const i = Number(slotPick.value);
    const b = Math.floor(i / kSlots);
    const s = i % kSlots;
    const ok = await ask(doc, { title: 'Save as', text: writeQuestion(b, s, saveName.value), ok: 'Save' });
    if (!ok) return;
    writeTo(b, s, saveName.value);
    dialog.close();
  });
  exportOne.addEventListener('click', () => exportPatch(doc));
  exportTen.addEventListener('click', () => exportBank(doc, filter.value === ALL || filter.value === FAVS ? browser.bank : Number(filter.value)));
  importBtn.addEventListener('click', () => fileInput.click());
  fileInput.addEventListener('change', async () => {
    const file = fileInput.files?.[0];
    if (!file) return;
    const text = await file.text();
    dialog.close();
    await importText(doc, text);
  });
  close.addEventListener('click', () => dialog.close());
  dialog.addEventListener('close', () => {
    dialog.remove();
    dialog = null;
  });

  renderList = render;
  dialog.addEventListener('close', () => { renderList = null; });
  render();
  doc.querySelector('.panel').append(dialog);
  dialog.showModal();
  search.focus();
}

export function initLibrary(doc) {
  backend.programs.onFavourites(list => {
    takeFavourites(list);
    renderList?.();
  });
  doc.getElementById('browse').addEventListener('click', () => openLibrary(doc));
  doc.getElementById('l1').addEventListener('click', () => openLibrary(doc));
}
