// The page's one seam to what plays its sound. Inside the editor that is the processor,
// reached through the framework's bridge (the page's side of the native EditorPort); in an
// ordinary browser it is the page's own engine and the page's own storage. main.js picks one
// backend at start-up with useBackend; every other module asks `backend` and never which one
// it is talking to. Both backends have the same shape:
//
//   kind                      'plugin' or 'browser' (the body's class is set from it)
//   reflows                   true: a narrow window may reflow the panel instead of scaling it
//   ready()                   the other side has said what it holds (the processor's first full
//                             state); before that the page sends no loads, writes or joystick moves
//   start()                   the page stands: the processor is asked for its full state, the
//                             page's engine builds its (held) audio graph
//
//   Parameters (values in the store's form; the backend converts for its side)
//   setParam(id, value)       a patch parameter changed on the page
//   beginGesture(id), endGesture(id)   around a run of changes, for the host's automation
//   setJoystick(x, y)         the stick moved (screen orientation, y = 0 at the top)
//
//   Notes
//   noteOn(n, velocity), noteOff(n), setHold(on), panic()
//   startAudio()              a user's gesture that is about to play (the demo's start): browsers
//                             let the page's audio start only from one
//
//   programs                  the hundred programs: patchAt(index), isUser(index), load(index),
//                             write(index, name, values), restore(index), saveFavourites(list),
//                             onFavourites(take), attach(view). The view is the patch browser:
//                             view.loaded(index, values | null), view.written(index),
//                             view.renamed(first, count), view.reported({ values, joyX, joyY }),
//                             view.load(index), view.message(text). The processor answers later,
//                             through the view; the page's own store answers at once.
//   midi                      the processor's MIDI settings, or null where there is none:
//                             onSettings(fn), learn(id | null), forget(id), setOptions({ mpe | programChange })
//   tuning                    attach(show, pickFile), choose(map), reset(), scale(text, name), map(text);
//                             show({ tuned, name, description, map, error }) after every change
//   feedsScope                true: the scope is fed from the start (the processor's feed)
//   onFeed(fn)                the processor's scope feed messages; the page's engine draws on the
//                             scope through its own reports (see main.js) and never calls fn
//   showScope(on)             whether the scope is on screen: the processor's feed then carries only
//                             the held notes and the counts, and only when they change
//   onMidiInputs(fn)          the text of the MIDI input labels, whenever it changes
//
// The processor keeps its own program, values and tuning across sessions; the page's own
// store keeps them in local storage, so a reload comes back to the sound the user left.
//
// Nothing here imports the page's views: they register with the backend, so the seam has no
// cycles. Something new the page asks of what plays goes into both backends (the browser's may
// do nothing, as its gestures do) and, for the plug-in, into the protocol (protocol.js and the
// editor's copy); no other module sends or listens on the bridge.
import { send, on } from './bridge.js';
import { CMD, EVT } from './protocol.js';
import { P, byId } from './params.js';
import { fromNative, legal, toNative } from './format.js';
import { clamp01, joyMix } from './perfmath.js';
import { FACTORY } from './generated/factory.js';
import { kTwelveToneScale, loadTuning, setKeyTable } from './tuning.js';
import { readJson, write } from './storage.js';

export let backend = null;
export function useBackend(chosen) {
  backend = chosen;
}

export const kPrograms = 100;
export const kSlotsPerBank = 10;
export const INIT = Object.freeze({ n: 'Init', demo: 0, dd: 7, p: {} });
const kMaxTuningFileBytes = 64 * 1024;

// The factory bank and the user patches over it, as one side or the other reports them.
function programTable() {
  const factory = FACTORY.map(r => ({ ...r })); // the processor may rename them
  let user = {};
  return {
    patchAt: index => user[index] ?? factory[index] ?? INIT,
    isUser: index => index in user,
    factoryAt: index => factory[index],
    setUser(index, rec) { user[index] = rec; },
    clearUser(index) { delete user[index]; },
    replaceUsers(all) { user = all; },
    users: () => user,
  };
}

// --- Inside the editor: the processor holds the programs, plays and tunes --------------------

export function pluginBackend() {
  let ready = false;
  on(EVT.state, () => { ready = true; });
  const table = programTable();
  const sendParam = (id, value) => send({ type: CMD.param, id, value });

  const programs = {
    patchAt: table.patchAt,
    isUser: table.isUser,
    load: index => send({ type: CMD.loadProgram, index }),
    // The processor stores its own values under the name the page settled (an empty one keeps
    // the slot's name).
    write: (index, name) => send({ type: CMD.writeProgram, index, name }),
    restore: index => send({ type: CMD.restoreProgram, index }),
    // The user patch file keeps the stars, so every window and host sees the same ones.
    saveFavourites: list => send({ type: CMD.favourites, list }),
    onFavourites: take => on(EVT.state, state => { if (Array.isArray(state.favourites)) take(state.favourites); }),
    // Full state in the order it arrives: params, state, names.
    attach(view) {
      on(EVT.params, ({ params }) => {
        if (!params || typeof params !== 'object') return;
        const values = {};
        let joyX = null;
        let joyY = null;
        for (const [id, raw] of Object.entries(params)) {
          if (id === 'joyX') joyX = Number(raw);
          else if (id === 'joyY') joyY = Number(raw);
          else if (byId[id] && Number.isFinite(Number(raw))) values[id] = fromNative(byId[id], raw);
        }
        view.reported({ values, joyX, joyY });
      });
      on(EVT.state, ({ program }) => view.loaded(Math.min(kPrograms - 1, Math.max(0, Math.trunc(Number(program) || 0))), null));
      on(EVT.names, ({ offset, names, user }) => {
        const first = Math.trunc(Number(offset) || 0);
        if (!Array.isArray(names)) return;
        names.forEach((name, j) => {
          const i = first + j;
          if (i < 0 || i >= kPrograms) return;
          const text = String(name ?? '');
          if (user?.[j]) {
            const base = table.factoryAt(i);
            // The processor keeps the user patch's values; the page knows only its name.
            table.setUser(i, { n: text, demo: base?.demo ?? 0, dd: base?.dd ?? 7, p: {}, valuesUnknown: true });
          } else {
            table.clearUser(i);
            const base = table.factoryAt(i);
            if (base) base.n = text;
          }
        });
        view.renamed(first, names.length);
      });
    },
  };

  return {
    kind: 'plugin',
    reflows: false,
    ready: () => ready,
    start: () => send({ type: CMD.ready }),

    setParam: (id, value) => sendParam(id, toNative(byId[id], value)),
    beginGesture: id => send({ type: CMD.gesture, id, on: true }),
    endGesture: id => send({ type: CMD.gesture, id, on: false }),
    // The axes are no patch parameters: raw, joyY counting upward. Before the first full
    // state the processor is not listening yet.
    setJoystick(x, y) {
      if (!ready) return;
      sendParam('joyX', x);
      sendParam('joyY', clamp01(1 - y));
    },

    noteOn: (n, vel) => send({ type: CMD.note, n, vel, on: true }),
    noteOff: n => send({ type: CMD.note, n, vel: 0, on: false }),
    setHold: on => send({ type: CMD.hold, on }),
    panic: () => send({ type: CMD.panic }),
    startAudio() {},

    programs,
    midi: {
      onSettings: fn => on(EVT.midi, fn),
      learn: id => send({ type: CMD.learn, id }),
      forget: id => send({ type: CMD.forget, id }),
      setOptions: options => send({ type: CMD.midiOptions, ...options }),
    },
    // The processor reads the files (its own file chooser, or text pasted on the page) and
    // answers with what it now plays.
    tuning: {
      attach: show => on(EVT.tuning, show),
      choose: map => send({ type: CMD.tuningChoose, map }),
      reset: () => send({ type: CMD.tuningReset }),
      scale: text => send({ type: CMD.tuningScale, text, name: '' }),
      map: text => send({ type: CMD.tuningMap, text }),
    },
    feedsScope: true,
    onFeed: fn => on(EVT.scope, fn),
    showScope: on => send({ type: CMD.scopeShown, on }),
    // The standalone program takes notes from the inputs chosen in its Options (and, on
    // JACK, its own MIDI port); a plug-in from its host.
    onMidiInputs: fn => {
      fn('MIDI: from host');
      on(EVT.midi, ({ ownInputs }) => fn(ownInputs === true ? 'MIDI: inputs in Options' : 'MIDI: from host'));
    },
  };
}

// --- In an ordinary browser: the page's engine plays, local storage keeps the user patches ---

const SLOTS_KEY = 'nvl-slots';
const FAV_KEY = 'nvl-favourites';
const SESSION_KEY = 'nvl-session';
const kSessionSaveMs = 400;

// Stored user patches by program index; anything malformed is left out.
function readUserPatches() {
  const stored = readJson(SLOTS_KEY);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const clean = {};
  for (const [key, rec] of Object.entries(stored)) {
    if (!/^\d-\d$/.test(key) || !rec || typeof rec !== 'object') continue;
    const [bank, slot] = key.split('-').map(Number);
    clean[bank * kSlotsPerBank + slot] = {
      n: typeof rec.n === 'string' ? rec.n : 'Init',
      demo: Number.isInteger(rec.demo) ? rec.demo : 0,
      dd: Number.isFinite(rec.dd) ? rec.dd : 7,
      p: rec.p && typeof rec.p === 'object' ? rec.p : {},
    };
  }
  return clean;
}

function writeUserPatches(user) {
  const stored = {};
  for (const [index, rec] of Object.entries(user)) stored[`${Math.floor(index / kSlotsPerBank)}-${index % kSlotsPerBank}`] = rec;
  return write(SLOTS_KEY, JSON.stringify(stored));
}

// A stored value in the form the store keeps: option key for choices, finite number for ranges.
export function patchValue(p, rec) {
  const v = rec.p[p.id];
  if (v === undefined) return p.def;
  if (p.kind === 'choice') return String(v);
  return Number.isFinite(Number(v)) ? Number(v) : p.def;
}

// The sound the user left: { program, values, tuning: { scl, kbm, name } | null }, every
// part checked; values holds only known parameters with legal values.
function readSession() {
  const stored = readJson(SESSION_KEY);
  const session = { program: 0, values: {}, tuning: null };
  if (!stored || typeof stored !== 'object') return session;
  const program = Number(stored.program);
  if (Number.isInteger(program) && program >= 0 && program < kPrograms) session.program = program;
  const values = stored.values && typeof stored.values === 'object' ? stored.values : {};
  for (const p of P) {
    const v = values[p.id];
    if (p.kind === 'choice') {
      if (p.options.some(o => o.value === v)) session.values[p.id] = v;
    } else if (typeof v === 'number' && Number.isFinite(v)) {
      session.values[p.id] = legal(p, v);
    }
  }
  const t = stored.tuning;
  if (t && typeof t === 'object' && typeof t.scl === 'string' && typeof t.kbm === 'string' && typeof t.name === 'string') {
    session.tuning = { scl: t.scl, kbm: t.kbm, name: t.name };
  }
  return session;
}

// engine: the page's BrowserEngine (noteOn, noteOff, panic, setParam, setJoystick, prepare, report).
export function browserBackend(engine) {
  const table = programTable();
  let view = null;
  const valuesOf = rec => Object.fromEntries(P.map(p => [p.id, patchValue(p, rec)]));

  // What a reload comes back to, written a moment after the last change and as the page goes.
  const left = readSession();
  const session = { program: left.program, values: {}, tuning: left.tuning };
  let saveTimer = 0;
  const saveSession = () => {
    clearTimeout(saveTimer);
    saveTimer = 0;
    write(SESSION_KEY, JSON.stringify(session));
  };
  const keepSession = () => {
    if (!saveTimer) saveTimer = setTimeout(saveSession, kSessionSaveMs);
  };
  globalThis.addEventListener?.('pagehide', () => { if (saveTimer) saveSession(); });

  const programs = {
    patchAt: table.patchAt,
    isUser: table.isUser,
    load(index) {
      session.program = index;
      keepSession();
      view.loaded(index, valuesOf(table.patchAt(index)));
    },
    write(index, typedName, values) {
      session.program = index;
      keepSession();
      const current = table.patchAt(index);
      const name = typedName
        || (current === INIT ? `User ${Math.floor(index / kSlotsPerBank) + 1}-${index % kSlotsPerBank + 1}` : current.n);
      table.setUser(index, { n: name, demo: current.demo ?? 0, dd: current.dd ?? 7, p: { ...values } });
      const saved = writeUserPatches(table.users());
      view.written(index);
      view.message(saved
        ? `Written to bank ${Math.floor(index / kSlotsPerBank) + 1}, patch ${index % kSlotsPerBank + 1}.`
        : 'Written for this session only: copy the JSON to keep it.');
    },
    restore(index) {
      table.clearUser(index);
      writeUserPatches(table.users());
      view.load(index);
      view.message('Factory patch restored.');
    },
    saveFavourites: list => write(FAV_KEY, JSON.stringify(list)),
    onFavourites: take => take(readJson(FAV_KEY)),
    // The program the user left, with the edits they left on it.
    attach(patchView) {
      view = patchView;
      table.replaceUsers(readUserPatches());
      view.loaded(left.program, valuesOf(table.patchAt(left.program)), left.values);
    },
  };

  // The texts in use, so that a mapping applies to the loaded scale and back.
  let current = null; // { scl, kbm, name, description }
  let show = () => {};
  let pickFile = async () => null;
  const keepWithError = error => show({ tuned: Boolean(current), ...current, map: Boolean(current?.kbm), error });
  const applyTuning = (scl, kbm, name) => {
    try {
      const tuning = loadTuning(scl, kbm);
      setKeyTable(tuning.table);
      current = { scl, kbm, name, description: tuning.description };
      session.tuning = { scl, kbm, name };
      keepSession();
      show({ tuned: true, name, description: tuning.description, map: tuning.map, error: '' });
    } catch (e) {
      keepWithError(e.message);
    }
  };
  const tuning = {
    // pickFile(map) resolves to the chosen file ({ name, size, text() }) or null.
    attach(showTuning, pick) {
      show = showTuning;
      pickFile = pick;
      if (left.tuning) applyTuning(left.tuning.scl, left.tuning.kbm, left.tuning.name);
    },
    scale: (text, name) => applyTuning(text, current?.kbm ?? '', name),
    map: text => applyTuning(current?.scl ?? kTwelveToneScale, text, current?.name ?? '12-TET'),
    async choose(map) {
      const file = await pickFile(map);
      if (!file) return;
      if (file.size > kMaxTuningFileBytes) {
        keepWithError(`${map ? 'Keyboard mapping' : 'Scale file'}: larger than 64 KiB`);
        return;
      }
      const text = await file.text();
      if (map) tuning.map(text);
      else tuning.scale(text, file.name.replace(/\.[^.]*$/, ''));
    },
    reset() {
      setKeyTable(null);
      current = null;
      session.tuning = null;
      keepSession();
      show({ tuned: false });
    },
  };

  return {
    kind: 'browser',
    reflows: true,
    ready: () => true,
    // Audio is built, held, once the page stands, so the first note only has to resume it;
    // MIDI inputs are listed from then on.
    start: () => setTimeout(() => {
      engine.prepare({ hold: true });
      engine.listen();
    }, 0),

    setParam(id, value) {
      session.values[id] = value;
      keepSession();
      engine.setParam(id, value);
    },
    beginGesture() {},
    endGesture() {},
    setJoystick: (x, y) => engine.setJoystick({ x, y, ...joyMix(x, y) }),

    // A key struck again releases its sounding voice first (a no-op for a silent key).
    noteOn(n, vel) {
      engine.noteOff(n);
      engine.noteOn(n, vel);
    },
    noteOff: n => engine.noteOff(n),
    setHold() {},
    panic: () => engine.panic(),
    startAudio: () => engine.start(),

    programs,
    midi: null,
    tuning,
    feedsScope: false,
    onFeed() {},
    showScope() {},
    onMidiInputs: fn => { engine.report.midiInputs = fn; },
  };
}
