// The page's parameter table and the layout of the editing tabs built from it.
import { P } from './generated/params.js';

export { P };
export const byId = Object.fromEntries(P.map(p => [p.id, p]));

// Tab id, label, and for the section tabs: [group, title, blocks]; a block is
// [sub-heading or '', ids].
export const TABS = [
  { id: 'perform', label: 'Perform' },
  {
    id: 'osc', label: 'Osc & Ring', sections: [
      ['osc', 'Oscillator A', [['', ['oscAWave', 'oscAOct', 'oscALvl']]]],
      ['osc', 'Oscillator B', [['', ['oscBWave', 'oscBOct', 'oscBSemi', 'oscBFine', 'oscBLvl']]]],
      ['osc', 'Unison & noise', [['', ['unison', 'detune', 'spread', 'noise']]]],
      ['ring', 'Ring modulator', [['', ['ringWave', 'ringAmt', 'ringRatio', 'ringAtk', 'ringSweep']]]],
    ],
  },
  {
    id: 'filt', label: 'Filter & Amp', sections: [
      ['filt', 'Filter', [['', ['fType', 'cutoff', 'reso', 'fEnv', 'keytrack']], ['Envelope', ['fA', 'fD', 'fS', 'fR']]]],
      ['amp', 'Amplifier', [['Envelope', ['aA', 'aD', 'aS', 'aR']]]],
      ['mod', 'Modulation', [['', ['vibRate', 'vibDepth', 'lfoRate', 'lfoDepth', 'panMove', 'drift']]]],
    ],
  },
  {
    id: 'grain', label: 'Grain Cloud', sections: [
      ['gr', 'Grain cloud', [
        ['', ['gSrc']],
        ['Grains', ['gMix', 'gSize', 'gDens', 'gSpray', 'gPos', 'gScan', 'gJit', 'gShim', 'gWidth', 'gTone']],
        ['Envelope', ['gAtk', 'gDec', 'gSus', 'gRel']],
      ]],
    ],
  },
  {
    id: 'fx', label: 'Effects', sections: [
      ['fx', 'Chorus', [['', ['chorus']]]],
      ['fx', 'Echo', [['', ['dMix', 'dTime', 'dFb']]]],
      ['fx', 'Reverb', [['', ['rMix', 'rSize']]]],
      ['fx', 'Output', [['', ['width', 'volume']]]],
    ],
  },
  { id: 'sys', label: 'System' },
];

// The eight large knobs of the Perform pane, each bound to one parameter.
export const MACROS = [
  ['Color', 'cutoff'], ['Motion', 'lfoDepth'], ['Ring', 'ringAmt'], ['Grains', 'gMix'],
  ['Spray', 'gSpray'], ['Attack', 'aA'], ['Space', 'rMix'], ['Width', 'width'],
];

export const GROUP_COLOUR = {
  osc: 'var(--c1)', ring: 'var(--c2)', filt: 'var(--c3)', amp: 'var(--c4)',
  mod: 'var(--c5)', gr: 'var(--c6)', fx: 'var(--c7)',
};

// Short forms on the faces of the text switches.
export const SHORT_FORMS = {
  fType: ['LP 24', 'BP', 'HP 24'],
  gSrc: ['Choir', 'Breathy', 'Solo', 'Glass', 'Breath', 'Strings', 'Spectrum'],
};
export const WAVE_SWITCHES = new Set(['oscAWave', 'oscBWave', 'ringWave']);
