// One line on what each control does, for the tooltips.
import { byId } from './params.js';
import { displayText } from './format.js';

const WHAT = {
  oscAWave: 'Waveform of oscillator A.',
  oscAOct: 'Octave of oscillator A.',
  oscALvl: 'Loudness of oscillator A in the mix.',
  oscBWave: 'Waveform of oscillator B.',
  oscBOct: 'Octave of oscillator B.',
  oscBSemi: 'Transposes oscillator B in semitones, for intervals.',
  oscBFine: 'Fine-tunes oscillator B against A for a slow beating.',
  oscBLvl: 'Loudness of oscillator B in the mix.',
  unison: 'Stacked copies of each note, for a thicker sound.',
  detune: 'How far the unison copies drift apart in pitch.',
  spread: 'How wide the unison copies spread across the stereo field.',
  noise: 'Adds white noise to the oscillators, for breath and air.',
  ringAmt: 'How much of the ring-modulated, bell-like sound is mixed in.',
  ringRatio: 'Pitch of the ring modulator as a multiple of the note.',
  ringWave: 'Waveform of the ring modulator.',
  ringAtk: 'Time the ring modulation takes to fade in after a note starts.',
  ringSweep: 'Slow wandering of the ring modulator\'s pitch.',
  fType: 'Which frequencies the filter lets through.',
  cutoff: 'Corner frequency of the filter: lower is darker.',
  reso: 'Emphasis at the cutoff frequency.',
  fEnv: 'How far the filter envelope moves the cutoff, up or down.',
  keytrack: 'How much the cutoff follows the played note.',
  fA: 'Time for the filter envelope to rise.',
  fD: 'Time for the filter envelope to fall to its sustain level.',
  fS: 'Filter envelope level while the key is held.',
  fR: 'Time for the filter envelope to fall after the key is let go.',
  aA: 'Time for a note to fade in.',
  aD: 'Time for a note to fall to its sustain level.',
  aS: 'Loudness while the key is held.',
  aR: 'Time for a note to fade out after the key is let go.',
  vibRate: 'Speed of the vibrato.',
  vibDepth: 'Depth of the vibrato.',
  lfoRate: 'Speed of the slow filter sweep.',
  lfoDepth: 'Depth of the slow filter sweep (CC1).',
  panMove: 'Slow movement of each voice across the stereo field.',
  drift: 'Slight random detuning per voice, like an old analog synth.',
  gSrc: 'The recorded-like material the grain cloud is cut from.',
  gMix: 'Loudness of the grain cloud.',
  gSize: 'Length of each grain.',
  gDens: 'Grains started per second per voice.',
  gSpray: 'Random scatter of where grains are taken from the source.',
  gPos: 'Where in the source grains are taken (the vowel for sung sources).',
  gScan: 'How fast the read position moves through the source.',
  gJit: 'Random pitch scatter of the grains.',
  gShim: 'Share of grains played an octave up, for a shimmer.',
  gWidth: 'How wide the grains spread across the stereo field.',
  gAtk: 'Time for the grain cloud to fade in.',
  gDec: 'Time for the grain cloud to fall to its sustain level.',
  gSus: 'Grain cloud level while the key is held.',
  gRel: 'Time for the grain cloud to fade out after the key is let go.',
  gTone: 'Brightness of the grain cloud: a low-pass on the grains.',
  chorus: 'Chorus modes: off or three depths.',
  dMix: 'Loudness of the echoes.',
  dTime: 'Time between echoes.',
  dFb: 'How many echoes follow each sound.',
  rMix: 'Loudness of the reverb.',
  rSize: 'Length of the reverb tail.',
  width: 'Stereo width of the whole sound: 0 is mono, above 100 % wider.',
  volume: 'Output level.',
};

export function tooltip(id) {
  const p = byId[id];
  const range = p.kind === 'choice'
    ? p.options.map(o => o.label).join(', ')
    : `${displayText(p, p.min)} to ${displayText(p, p.max)}`;
  return `${p.label}: ${range}\n${WHAT[id] ?? ''}`.trim();
}

export const describedIds = () => Object.keys(WHAT);

// An accessible name that holds the visible label word for word, so speech input finds the
// control by what it shows: the long label when it does, else both ("Color (cutoff)").
export function accessibleName(visible, long) {
  const words = text => ` ${String(text).toLowerCase().split(/[^a-z0-9]+/).filter(Boolean).join(' ')} `;
  if (!visible || words(long).includes(words(visible))) return long;
  return `${visible} (${long[0].toLowerCase()}${long.slice(1)})`;
}
