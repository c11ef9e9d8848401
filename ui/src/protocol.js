// The names of the page protocol, in one place. source/PageProtocol.h holds the same list
// for the editor; test/protocol.test.mjs keeps the two equal.
export const CHANNEL = 'nvl';

// Commands the page sends on CHANNEL, as the "type" of the command object.
export const CMD = Object.freeze({
  ready: 'ready',
  param: 'param',
  gesture: 'gesture',
  note: 'note',
  hold: 'hold',
  panic: 'panic',
  loadProgram: 'loadProgram',
  writeProgram: 'writeProgram',
  restoreProgram: 'restoreProgram',
  favourites: 'favourites',
  midiOptions: 'midiOptions',
  learn: 'learn',
  forget: 'forget',
  tuningScale: 'tuningScale',
  tuningMap: 'tuningMap',
  tuningChoose: 'tuningChoose',
  tuningReset: 'tuningReset',
  scopeShown: 'scopeShown',
});

// Events the editor sends to the page.
export const EVT = Object.freeze({
  params: 'nvlParams',
  state: 'nvlState',
  names: 'nvlNames',
  scope: 'nvlScope',
  midi: 'nvlMidi',
  tuning: 'nvlTuning',
});
