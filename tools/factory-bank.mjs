// The factory bank: the one place its 100 patches are written down. Each patch lists
// only the values that differ from the parameter defaults, choices by option key.
// ui/tools/gen-factory.mjs expands it into resources/factory.json (every value, choices
// by index) and into the page's copy; a test checks that the two agree.
//
// Entry: [name, demo phrase 0..3, seconds per demo chord, values]. Demo phrases: 0 and 1
// sit in the middle register, 2 is a low pedal phrase for dark sounds, 3 a high one.

const bank = (name, patches) => ({ name, patches });

export const BANKS = [
  // The instrument's calling cards: each patch shows one idea of the engine at its best.
  bank('Signature', [
    ['Fantasia 87', 3, 7, { oscBWave: 'square', oscBOct: 1, oscBFine: 6, oscBLvl: 0.3, detune: 12, cutoff: 3000, reso: 3, fEnv: 0.25, fA: 0.02, fD: 2.5, fS: 0.6, fR: 3.5, aA: 0.12, aD: 3, aS: 0.8, aR: 3.5, gSrc: 'glass', gMix: 0.6, gSize: 90, gDens: 24, gSpray: 0.5, gPos: 0.2, gScan: 0.3, gJit: 6, gShim: 0.45, gAtk: 0.01, gDec: 2.5, gSus: 0.3, gRel: 4, gTone: 12000, dMix: 0.3, dTime: 0.375, dFb: 0.5, rSize: 6, width: 1.4, volume: 0.53 }],
    ['Milano Ensemble', 1, 8, { unison: 4, detune: 18, oscBLvl: 0.4, cutoff: 3200, fEnv: 0.15, fA: 0.6, aA: 0.5, aR: 2.5, gSrc: 'strings', gMix: 0.35, gAtk: 1, chorus: '3', width: 1.5, volume: 0.53 }],
    ['Rings of Saturn', 2, 10, { oscAWave: 'triangle', oscBSemi: 7, oscBLvl: 0.3, ringAmt: 0.75, ringRatio: 1.414, ringAtk: 6, ringSweep: 0.4, cutoff: 2600, reso: 6, fEnv: 0.1, aA: 3, aD: 4, aS: 0.9, aR: 7, lfoRate: 0.07, lfoDepth: 1500, gSrc: 'glass', gMix: 0.35, gSize: 300, gDens: 8, gSpray: 0.7, gJit: 30, gAtk: 4, gRel: 7, chorus: '1', dMix: 0.3, dTime: 0.6, dFb: 0.6, rMix: 0.6, rSize: 11, width: 1.6, volume: 0.57 }],
    ['Cloud Choir', 0, 10, { oscAWave: 'triangle', oscALvl: 0.35, oscBWave: 'sine', oscBLvl: 0.25, cutoff: 1400, aA: 2.5, aR: 6, gSrc: 'choir', gMix: 0.8, gSize: 220, gDens: 18, gPos: 0.45, gScan: 0.35, gAtk: 2.5, gRel: 7, rMix: 0.6, rSize: 10, volume: 0.87, width: 1.7 }],
    ['Slow Dawn', 1, 14, { cutoff: 500, fEnv: 0.7, fA: 8, fD: 10, fS: 0.8, fR: 8, aA: 4, aR: 8, lfoRate: 0.05, gSrc: 'strings', gMix: 0.3, gAtk: 6, gRel: 8, rMix: 0.55, rSize: 10, volume: 0.52 }],
    ['Nebula', 0, 12, { oscAWave: 'sine', oscBWave: 'triangle', oscBOct: 1, oscBLvl: 0.3, cutoff: 2500, aA: 2, aR: 7, gSrc: 'spectre', gMix: 0.7, gSize: 350, gDens: 10, gSpray: 0.8, gScan: 0.5, gJit: 20, gRel: 8, dMix: 0.3, dTime: 0.55, rMix: 0.7, rSize: 13, width: 1.8, volume: 0.47 }],
    ['Frost', 3, 8, { oscAWave: 'square', oscALvl: 0.5, oscBWave: 'sine', oscBOct: 2, oscBLvl: 0.25, cutoff: 5000, reso: 5, fEnv: -0.2, aA: 0.4, gSrc: 'glass', gMix: 0.55, gSize: 60, gDens: 30, gShim: 0.5, gAtk: 0.8, gTone: 14000, chorus: '1', dMix: 0.35, dTime: 0.3, rMix: 0.55, volume: 0.43 }],
    ['Moving Spectrum', 0, 11, { oscALvl: 0.4, oscBLvl: 0.2, cutoff: 1200, reso: 6, lfoRate: 0.08, lfoDepth: 2400, gSrc: 'spectre', gMix: 0.75, gSize: 200, gPos: 0.5, gScan: 0.8, volume: 0.8 }],
    ['Cathedral', 2, 13, { oscAWave: 'square', oscALvl: 0.5, oscBWave: 'sine', oscBOct: 1, oscBLvl: 0.35, unison: 2, cutoff: 1600, fEnv: 0.15, aA: 2, aR: 9, gSrc: 'choir', gMix: 0.55, gPos: 0.3, gRel: 9, dMix: 0.15, rMix: 0.8, rSize: 15, volume: 0.39 }],
    ['Whispers', 1, 9, { oscALvl: 0.5, oscBLvl: 0.3, noise: 0.2, fType: 'bandpass', cutoff: 900, reso: 4, fEnv: 0.2, panMove: 0.9, gSrc: 'choirB', gMix: 0.7, gSize: 120, gDens: 22, gSpray: 0.7, gPos: 0.6, rMix: 0.6, volume: 1.83 }],
  ]),

  // Sung sources first: every patch stands on a choir, the solo voice or tuned breath,
  // and the position knob chooses the vowel (u, o, a, e, i from 0 to 1).
  bank('Voices', [
    ['Vox 87', 0, 8, { oscBWave: 'square', oscBLvl: 0.35, cutoff: 1200, reso: 4, fEnv: 0.2, vibRate: 5, vibDepth: 6, gSrc: 'choir', gMix: 0.6, gPos: 0.55, gScan: 0.15, volume: 0.45 }],
    ['Boys Choir', 3, 9, { oscAWave: 'triangle', oscALvl: 0.3, oscBWave: 'sine', oscBLvl: 0.25, cutoff: 3000, gSrc: 'choir', gMix: 0.8, gPos: 0.8, gShim: 0.6, gTone: 9000, rMix: 0.6, volume: 1.12 }],
    ['Monks', 2, 12, { oscAOct: -1, oscALvl: 0.45, oscBWave: 'square', oscBOct: -1, oscBLvl: 0.3, cutoff: 600, fEnv: 0.15, gSrc: 'choir', gMix: 0.75, gPos: 0.15, gScan: 0.1, gJit: 3, gShim: 0, gTone: 3000, rMix: 0.65, rSize: 12, volume: 0.58 }],
    ['Ooh Pad', 1, 9, { oscAWave: 'triangle', oscBWave: 'sine', oscBLvl: 0.35, cutoff: 900, fEnv: 0.1, aA: 1.5, gSrc: 'choir', gMix: 0.7, gPos: 0.08, gScan: 0.1, gShim: 0.1, volume: 0.51 }],
    ['Ee Shimmer', 3, 10, { oscAWave: 'sine', oscAOct: 1, oscALvl: 0.35, oscBWave: 'triangle', oscBLvl: 0.25, cutoff: 4000, gSrc: 'choir', gMix: 0.75, gPos: 0.9, gScan: 0.1, gShim: 0.55, gTone: 12000, dMix: 0.35, dTime: 0.5, dFb: 0.55, volume: 0.91 }],
    ['Breath Swell', 0, 12, { oscAWave: 'sine', oscALvl: 0.35, oscBLvl: 0.2, noise: 0.15, cutoff: 1500, fEnv: 0.5, fA: 5, aA: 4, aR: 6, gSrc: 'breath', gMix: 0.75, gAtk: 5, gRel: 7, volume: 0.93 }],
    ['Solo Aria', 3, 8, { oscAWave: 'triangle', oscALvl: 0.3, oscBLvl: 0, unison: 1, cutoff: 2500, vibRate: 5.2, vibDepth: 10, gSrc: 'solo', gMix: 0.85, gSize: 250, gDens: 10, gSpray: 0.15, gScan: 0.25, gJit: 4, gShim: 0.05, gWidth: 0.4, dMix: 0.3, rMix: 0.55, volume: 1.02 }],
    ['Vowel Morph', 1, 10, { oscALvl: 0.5, oscBLvl: 0.3, cutoff: 1000, reso: 10, lfoRate: 0.15, lfoDepth: 1800, gSrc: 'choir', gMix: 0.75, gSize: 180, gPos: 0.5, gScan: 1, volume: 0.66 }],
    ['Choir & Bells', 0, 9, { oscAWave: 'sine', oscBWave: 'triangle', oscBOct: 1, oscBLvl: 0.2, ringAmt: 0.6, ringRatio: 3.5, ringAtk: 0.05, cutoff: 6000, fEnv: 0, aA: 0.005, aD: 3, aS: 0.5, aR: 5, gSrc: 'choir', gMix: 0.6, gPos: 0.4, gAtk: 2, volume: 0.92 }],
    ['Ghost Voices', 2, 13, { oscAWave: 'sine', oscALvl: 0.2, oscBLvl: 0, cutoff: 800, panMove: 1, gSrc: 'choirB', gMix: 0.8, gSize: 300, gDens: 6, gSpray: 0.9, gScan: 0.6, gJit: 35, gRel: 9, dMix: 0.4, dFb: 0.65, rMix: 0.7, rSize: 14, volume: 1.17 }],
  ]),

  // The subtractive voice on its own or nearly: saws and squares, unison and detune,
  // the filter envelope and the chorus. The grains only thicken, if at all.
  bank('Analog', [
    ['Analog Velvet', 1, 8, { detune: 16, cutoff: 1400, reso: 3, fEnv: 0.3, aA: 0.8, aR: 3, gSrc: 'strings', gMix: 0.1, volume: 0.49 }],
    ['Brass Haze', 0, 7, { cutoff: 900, reso: 4, fEnv: 0.6, fA: 0.4, fD: 2, fS: 0.4, aA: 0.3, aS: 0.9, aR: 2.5, drift: 0.5, gSrc: 'strings', gMix: 0.15, volume: 0.44 }],
    ['Eight Voice Strings', 1, 8, { oscBOct: 1, oscBLvl: 0.3, unison: 4, detune: 22, cutoff: 2600, fEnv: 0.1, keytrack: 0.7, aA: 0.7, aR: 3, gSrc: 'strings', gMix: 0.2, chorus: '3', volume: 0.6 }],
    ['Chorus Wash', 0, 10, { oscAWave: 'square', unison: 2, detune: 10, cutoff: 2000, fEnv: 0.2, aA: 1.5, aR: 5, gMix: 0.1, chorus: '3', dMix: 0.3, width: 1.8, volume: 0.36 }],
    ['Warm Poly', 1, 7, { oscBWave: 'square', oscBOct: -1, unison: 2, detune: 10, cutoff: 1100, reso: 2.5, fEnv: 0.35, fA: 0.3, fD: 1.5, fS: 0.45, fR: 2, aA: 0.15, aD: 1.5, aS: 0.8, aR: 2, gMix: 0.05, rMix: 0.35, volume: 0.44 }],
    ['Brass Ensemble', 0, 7, { unison: 4, detune: 12, cutoff: 700, reso: 3, fEnv: 0.75, fA: 0.25, fD: 1.2, fS: 0.55, fR: 1.5, aA: 0.2, aR: 1.5, vibDepth: 5, gMix: 0, rMix: 0.35, volume: 0.47, spread: 1, width: 1.8, chorus: '3' }],
    ['Poly Sweep', 1, 10, { cutoff: 300, reso: 10, fEnv: 0.9, fA: 3, fD: 5, fS: 0.2, fR: 5, lfoDepth: 1200, gSrc: 'strings', gMix: 0.1, volume: 0.41 }],
    ['Warm Square', 0, 8, { oscAWave: 'square', oscBWave: 'square', oscBOct: -1, oscBFine: 4, unison: 2, cutoff: 1300, reso: 1, fEnv: 0.2, gSrc: 'strings', gMix: 0.1, volume: 0.34 }],
    ['Detuned Dream', 3, 11, { oscBFine: 25, unison: 4, detune: 45, drift: 0.8, cutoff: 1600, aA: 1.5, aR: 6, dMix: 0.35, rMix: 0.6, volume: 0.48 }],
    ['Soft Sine Bed', 1, 12, { oscAWave: 'sine', oscBWave: 'sine', oscBOct: 1, oscBLvl: 0.3, detune: 8, cutoff: 6000, fEnv: 0, aA: 2, aR: 5, gSrc: 'strings', gMix: 0.15, volume: 0.51 }],
  ]),

  // Late-eighties digital: glass and bell tones, hard-edged envelopes, bright and crisp,
  // wavetable-like steps through the moving spectrum.
  bank('Digital 87', [
    ['Glass Horizon', 3, 10, { oscAWave: 'triangle', oscBWave: 'sine', oscBOct: 2, oscBLvl: 0.25, cutoff: 4500, fEnv: 0.1, gSrc: 'glass', gMix: 0.6, gSize: 200, gScan: 0.4, chorus: '1', dMix: 0.3, rMix: 0.55, rSize: 9, volume: 0.6 }],
    ['Crystal Bell Pad', 3, 9, { oscAWave: 'sine', oscBWave: 'sine', oscBOct: 1, oscBLvl: 0.2, ringAmt: 0.7, ringRatio: 2.76, ringAtk: 0.01, cutoff: 8000, fEnv: 0, aA: 0.005, aD: 4, aS: 0.7, aR: 4, gSrc: 'glass', gMix: 0.4, gAtk: 0.5, volume: 0.69 }],
    ['Digital Breath', 0, 9, { oscAWave: 'square', oscBLvl: 0.3, noise: 0.1, fType: 'bandpass', cutoff: 900, reso: 3, lfoRate: 0.3, lfoDepth: 1500, gSrc: 'breath', gMix: 0.6, volume: 1.33 }],
    ['Wave Steps', 1, 6.5, { oscAWave: 'square', oscBOct: 1, oscBLvl: 0.35, cutoff: 1500, fEnv: 0.5, fA: 0.01, fD: 0.8, fS: 0.3, aA: 0.01, aD: 1, aS: 0.6, aR: 1.5, lfoRate: 2, lfoDepth: 1200, gSrc: 'spectre', gMix: 0.5, gSize: 80, gDens: 20, gScan: 0.9, gAtk: 0.01, volume: 0.48 }],
    ['Staccato Heaven', 3, 6, { cutoff: 1200, fEnv: 0.6, fA: 0.001, fD: 0.4, fS: 0, fR: 0.5, aA: 0.003, aD: 0.6, aS: 0.25, aR: 0.5, gSrc: 'glass', gMix: 0.4, gAtk: 0.01, gDec: 0.6, gSus: 0.25, gRel: 0.5, dMix: 0.45, dTime: 0.33, dFb: 0.55, rMix: 0.7, rSize: 12, volume: 1.38 }],
    ['Pluck Pad', 1, 7, { cutoff: 600, reso: 4, fEnv: 0.7, fA: 0.001, fD: 0.7, fS: 0.2, aA: 0.004, aD: 2, aS: 0.4, aR: 3, gSrc: 'strings', gMix: 0.45, gAtk: 2.5, volume: 0.98 }],
    ['Vector Choir', 0, 9, { oscAWave: 'square', oscALvl: 0.5, oscBWave: 'triangle', oscBOct: 1, oscBLvl: 0.35, cutoff: 2000, lfoRate: 0.2, lfoDepth: 1600, gSrc: 'choir', gMix: 0.65, gScan: 0.7, volume: 0.45 }],
    ['Spectral Bells', 3, 8, { oscAWave: 'sine', oscBWave: 'sine', oscBSemi: 12, oscBLvl: 0.2, ringAmt: 0.5, ringRatio: 3.01, ringWave: 'triangle', ringAtk: 0.01, cutoff: 7000, fEnv: 0, aA: 0.01, aD: 3, aS: 0.4, gSrc: 'spectre', gMix: 0.55, gSize: 120, volume: 1.15 }],
    ['Pacific Glass', 3, 12, { oscBWave: 'triangle', oscBSemi: 7, oscBLvl: 0.3, cutoff: 5000, gSrc: 'glass', gMix: 0.6, gSize: 400, gDens: 8, gSpray: 0.6, dMix: 0.4, dTime: 0.75, dFb: 0.5, rMix: 0.6, width: 1.7, volume: 0.51, oscBOct: 1, gShim: 0.5 }],
    ['LA Strings', 1, 8, { oscBOct: 1, oscBLvl: 0.35, unison: 4, detune: 18, cutoff: 3500, fEnv: 0.15, aA: 0.4, aR: 2.5, gSrc: 'strings', gMix: 0.4, chorus: '3', width: 1.6, volume: 0.55 }],
  ]),

  // Every patch runs through the ring modulator: bells from inharmonic ratios, metal
  // from square modulators, slow drift of the ratio for living surfaces.
  bank('Ring & Metal', [
    ['Saturn Bells', 3, 10, { oscAWave: 'sine', oscBLvl: 0.2, ringAmt: 0.8, ringRatio: 3.5, ringAtk: 0.01, ringSweep: 0.15, cutoff: 7000, fEnv: 0, aA: 0.005, aD: 5, aS: 0.55, aR: 6, gSrc: 'glass', gMix: 0.3, rMix: 0.6, rSize: 11 }],
    ['Tin Choir', 0, 9, { ringAmt: 0.55, ringRatio: 1.26, ringWave: 'triangle', ringAtk: 1, cutoff: 2500, reso: 5, gSrc: 'choir', gMix: 0.6, gPos: 0.6, volume: 0.6 }],
    ['Sonar', 2, 12, { oscAWave: 'sine', oscBLvl: 0, unison: 1, ringAmt: 0.6, ringRatio: 2.02, ringAtk: 0.01, cutoff: 2500, reso: 8, fEnv: 0, keytrack: 1, aA: 0.002, aD: 1.5, aS: 0.35, aR: 3, gMix: 0.1, gSrc: 'glass', dMix: 0.55, dTime: 0.8, dFb: 0.7, rMix: 0.65, rSize: 14, volume: 0.96 }],
    ['Iron Clouds', 2, 11, { ringAmt: 0.6, ringRatio: 1.78, ringWave: 'square', ringSweep: 0.3, cutoff: 1000, reso: 6, lfoDepth: 1500, gSrc: 'spectre', gMix: 0.4, gSpray: 0.6, volume: 0.39, spread: 1, width: 1.8, chorus: '3' }],
    ['Ring Harp', 1, 6, { oscAWave: 'triangle', oscBWave: 'sine', oscBLvl: 0.3, ringAmt: 0.45, ringRatio: 2, ringAtk: 0.01, cutoff: 1500, fEnv: 0.5, fA: 0.001, fD: 0.6, fS: 0, aA: 0.002, aD: 1.8, aS: 0.3, aR: 1.8, gMix: 0.15, gSrc: 'glass', gAtk: 0.01, gDec: 1.5, gSus: 0.3, gRel: 1.5, dMix: 0.3, dTime: 0.25, rMix: 0.5, volume: 1.74 }],
    ['Gamelan Haze', 0, 9, { oscAWave: 'sine', oscBWave: 'sine', oscBSemi: 7, oscBLvl: 0.2, ringAmt: 0.75, ringRatio: 2.4, ringWave: 'triangle', ringAtk: 0.01, cutoff: 5000, fEnv: 0, aA: 0.01, aD: 4, aS: 0.6, aR: 5, gSrc: 'glass', gMix: 0.35, gJit: 20, dMix: 0.35, dTime: 0.6, rMix: 0.6, volume: 0.79 }],
    ['Rust', 2, 10, { noise: 0.08, ringAmt: 0.6, ringRatio: 0.71, ringWave: 'square', ringAtk: 0.5, cutoff: 700, reso: 8, drift: 0.7, gSrc: 'breath', gMix: 0.3, gTone: 3000, volume: 0.46 }],
    ['Mercury', 1, 10, { oscAWave: 'triangle', oscBWave: 'sine', ringAmt: 0.5, ringRatio: 1.5, ringAtk: 3, ringSweep: 0.8, cutoff: 2400, reso: 7, lfoRate: 0.25, lfoDepth: 2000, gSrc: 'glass', gMix: 0.25, chorus: '3', volume: 0.53 }],
    ['Bell Choir', 0, 10, { oscAWave: 'sine', oscBLvl: 0.2, oscBWave: 'triangle', ringAmt: 0.7, ringRatio: 4.2, ringAtk: 0.01, cutoff: 6000, fEnv: 0, aA: 0.01, aD: 3.5, aS: 0.6, aR: 5, gSrc: 'choir', gMix: 0.55, gPos: 0.7, volume: 0.73 }],
    ['Broken Radio', 1, 8, { noise: 0.2, ringAmt: 0.7, ringRatio: 5.3, ringWave: 'square', ringSweep: 1, fType: 'bandpass', cutoff: 1400, reso: 12, lfoRate: 1.2, lfoDepth: 3000, gSrc: 'solo', gMix: 0.5, gJit: 50, dMix: 0.35, dTime: 0.19, dFb: 0.6, width: 0.6, volume: 1.9 }],
  ]),

  // The granular layer leads and the synth only grounds it: each patch explores one
  // corner of grain size, density, spray and pitch blur.
  bank('Grain Clouds', [
    ['Dust', 2, 12, { oscAWave: 'sine', oscALvl: 0.15, oscBLvl: 0, cutoff: 800, gSrc: 'breath', gMix: 0.9, gSize: 25, gDens: 8, gSpray: 1, gJit: 40, gShim: 0.3, rMix: 0.6, volume: 1.94, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Fog Bank', 2, 13, { oscAWave: 'triangle', oscALvl: 0.25, oscBLvl: 0.1, cutoff: 700, gSrc: 'breath', gMix: 0.85, gSize: 500, gDens: 10, gSpray: 0.5, gTone: 2500, gRel: 9, rMix: 0.7, rSize: 13, volume: 1.15, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Starfield', 3, 11, { oscAWave: 'triangle', oscALvl: 0.35, oscBLvl: 0, gSrc: 'glass', gMix: 0.85, gSize: 30, gDens: 15, gSpray: 1, gJit: 15, gShim: 0.6, gWidth: 1, gTone: 16000, dMix: 0.35, rMix: 0.65, volume: 1.14, panMove: 1, lfoDepth: 3600, lfoRate: 0.08 }],
    ['Swarm', 0, 10, { oscALvl: 0.35, oscBLvl: 0.1, cutoff: 1200, gSrc: 'strings', gMix: 0.85, gSize: 40, gDens: 30, gSpray: 0.8, gJit: 60, volume: 1.14, panMove: 1, lfoDepth: 3600, lfoRate: 0.08, spread: 1, width: 1.8, gWidth: 1 }],
    ['Rain on Glass', 3, 9, { oscAWave: 'triangle', oscALvl: 0.35, oscBLvl: 0, noise: 0.05, gSrc: 'glass', gMix: 0.85, gSize: 15, gDens: 12, gSpray: 1, gJit: 25, gShim: 0.4, gAtk: 0.5, dMix: 0.25, dTime: 0.23, volume: 1.38, panMove: 1, lfoDepth: 3600, lfoRate: 0.08 }],
    ['Spectral Snow', 3, 12, { oscAWave: 'sine', oscALvl: 0.35, oscBLvl: 0, gSrc: 'spectre', gMix: 0.85, gSize: 45, gDens: 15, gSpray: 0.9, gScan: 1, gShim: 0.7, gTone: 14000, rMix: 0.6, volume: 1.04, panMove: 1, lfoDepth: 3600, lfoRate: 0.08 }],
    ['Choir Particles', 0, 10, { oscAWave: 'triangle', oscALvl: 0.35, oscBLvl: 0, gSrc: 'choir', gMix: 0.85, gSize: 50, gDens: 15, gSpray: 0.8, gScan: 1, gJit: 12, volume: 1.2, panMove: 1, lfoDepth: 3600, lfoRate: 0.08 }],
    ['Frozen Strings', 1, 13, { oscALvl: 0.3, oscBLvl: 0.1, cutoff: 1500, gSrc: 'strings', gMix: 0.85, gSize: 600, gDens: 6, gSpray: 0.05, gPos: 0.4, gScan: 0, gJit: 2, gAtk: 4, gRel: 9, volume: 1.11, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Tidal', 2, 14, { oscALvl: 0.3, oscBLvl: 0.1, lfoRate: 0.08, lfoDepth: 3600, panMove: 1, gSrc: 'breath', gMix: 0.8, gSize: 350, gDens: 12, gScan: 1, gRel: 9, volume: 1.03 }],
    ['Cloud Chamber', 0, 12, { oscAWave: 'triangle', oscALvl: 0.5, oscBLvl: 0.1, ringAmt: 0.4, ringRatio: 1.41, gSrc: 'spectre', gMix: 0.65, gSize: 150, gDens: 10, gSpray: 0.7, gJit: 30, rMix: 0.7, rSize: 14, volume: 0.87, panMove: 1, lfoDepth: 4800, lfoRate: 0.1, cutoff: 1000 }],
  ]),

  // Nothing arrives quickly: attacks of seconds, long releases, LFOs slower than breath.
  bank('Slow Motion', [
    ['Dawn Chorus', 3, 12, { oscAWave: 'triangle', oscBWave: 'sine', oscBOct: 1, oscBLvl: 0.25, cutoff: 2500, fA: 6, aA: 5, aR: 7, gSrc: 'glass', gMix: 0.6, gSize: 60, gDens: 12, gJit: 40, gShim: 0.5, gAtk: 6, gRel: 8, chorus: '3', volume: 0.65, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Glacier', 2, 14, { cutoff: 900, fEnv: 0.6, fA: 10, fD: 12, fS: 0.9, fR: 12, aA: 8, aR: 12, lfoRate: 0.06, gSrc: 'glass', gMix: 0.45, gSize: 500, gAtk: 8, gRel: 12, rMix: 0.6, rSize: 14, volume: 0.55, panMove: 1, lfoDepth: 2400 }],
    ['Tides of Light', 3, 14, { oscAWave: 'triangle', oscBOct: 1, oscBLvl: 0.25, cutoff: 2000, aA: 5, aR: 8, lfoRate: 0.08, lfoDepth: 2400, gSrc: 'spectre', gMix: 0.6, gScan: 0.6, gAtk: 6, gRel: 9, rMix: 0.6, volume: 0.65, panMove: 1 }],
    ['Long Exposure', 1, 14, { cutoff: 1300, aA: 6, aR: 14, fR: 14, gSrc: 'strings', gMix: 0.55, gSize: 600, gDens: 5, gAtk: 10, gRel: 16, dMix: 0.4, dTime: 1.2, dFb: 0.7, rMix: 0.7, rSize: 16, volume: 0.42, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Blooming', 0, 13, { cutoff: 250, reso: 5, fEnv: 0.9, fA: 7, fD: 10, fS: 1, fR: 8, aA: 3, aR: 7, gSrc: 'choir', gMix: 0.5, gPos: 0.2, gScan: 0.3, gAtk: 7, gRel: 8, volume: 0.48, panMove: 1, lfoDepth: 2400, lfoRate: 0.06 }],
    ['Drift Station', 2, 13, { oscBFine: -20, detune: 30, drift: 1, panMove: 1, aA: 4, aR: 10, lfoRate: 0.02, lfoDepth: 1800, gSrc: 'breath', gMix: 0.4, gSpray: 0.6, gRel: 10, rMix: 0.65, volume: 0.49 }],
    ['Slow Saturn', 2, 14, { oscAWave: 'triangle', ringAmt: 0.7, ringRatio: 1.414, ringAtk: 10, ringSweep: 0.5, aA: 5, aR: 10, gSrc: 'glass', gMix: 0.3, gAtk: 8, gRel: 10, rSize: 13, volume: 0.7 }],
    ['Evening Choir', 1, 13, { oscAWave: 'triangle', oscBLvl: 0.3, cutoff: 1100, aA: 4, aR: 9, gSrc: 'choir', gMix: 0.7, gPos: 0.35, gAtk: 5, gRel: 10, rMix: 0.65, volume: 0.56, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Continental', 0, 14, { oscBWave: 'square', oscBOct: -1, unison: 4, detune: 20, cutoff: 800, fEnv: 0.5, fA: 6, aA: 3.5, aR: 8, gSrc: 'strings', gMix: 0.45, gAtk: 6, chorus: '3', width: 1.9, volume: 0.4, panMove: 1, lfoDepth: 2400, lfoRate: 0.08 }],
    ['Infinite Fade', 1, 14, { oscAWave: 'sine', oscBWave: 'triangle', fA: 12, fR: 20, aA: 10, aR: 20, gSrc: 'choirB', gMix: 0.55, gAtk: 12, gRel: 20, dMix: 0.4, dTime: 1, dFb: 0.8, rMix: 0.75, rSize: 16, volume: 0.45 }],
  ]),

  // Low, closed and heavy: octaves down, low cut-offs, dark grain tone and the low
  // demo phrase; the levels are lifted to make up for what the filters take away.
  bank('Dark Matter', [
    ['Abyss', 2, 14, { oscAOct: -1, oscBWave: 'sine', oscBOct: -1, oscBLvl: 0.6, cutoff: 350, reso: 4, fEnv: 0.2, aA: 3, aR: 9, gSrc: 'breath', gMix: 0.4, gTone: 900, rMix: 0.7, rSize: 15, volume: 0.4 }],
    ['Black Choir', 2, 13, { oscAOct: -1, oscALvl: 0.5, oscBLvl: 0.3, cutoff: 450, gSrc: 'choir', gMix: 0.8, gPos: 0.12, gJit: 12, gShim: 0, gTone: 1800, rMix: 0.7, volume: 0.74 }],
    ['Undertow', 2, 12, { oscAOct: -1, oscBWave: 'square', oscBOct: -1, cutoff: 300, reso: 9, lfoRate: 0.09, lfoDepth: 2400, panMove: 0.9, gSrc: 'spectre', gMix: 0.35, gTone: 1500, volume: 0.36 }],
    ['Cold War', 2, 12, { oscAWave: 'square', oscBSemi: 6, oscBLvl: 0.4, noise: 0.05, ringAmt: 0.3, ringRatio: 0.5, ringWave: 'square', cutoff: 600, reso: 7, gSrc: 'glass', gMix: 0.35, gTone: 2500, dMix: 0.35, dTime: 0.9, dFb: 0.6, volume: 0.36 }],
    ['Event Horizon', 2, 14, { oscAOct: -1, ringAmt: 0.5, ringRatio: 0.25, ringWave: 'triangle', ringSweep: 0.6, cutoff: 500, fEnv: 0.5, fA: 8, aA: 4, aR: 12, gSrc: 'spectre', gMix: 0.5, gJit: 40, gTone: 2000, rMix: 0.75, rSize: 16, volume: 0.59 }],
    ['Low Tide', 2, 13, { oscAWave: 'sine', oscAOct: -1, oscBWave: 'triangle', noise: 0.12, cutoff: 700, lfoRate: 0.06, lfoDepth: 2000, panMove: 1, gSrc: 'breath', gMix: 0.5, gTone: 1200, volume: 0.49 }],
    ['Catacombs', 2, 13, { oscAWave: 'square', oscAOct: -1, oscBLvl: 0.3, fType: 'bandpass', cutoff: 500, reso: 8, gSrc: 'choirB', gMix: 0.75, gPos: 0.05, gSpray: 0.5, gTone: 1400, dMix: 0.35, dTime: 0.55, dFb: 0.6, rMix: 0.8, rSize: 14, volume: 1.29 }],
    ['Monolith', 2, 12, { oscAOct: -1, oscBWave: 'square', oscBOct: -2, oscBLvl: 0.4, unison: 4, detune: 8, cutoff: 400, reso: 3, fEnv: 0.1, aA: 2, gSrc: 'strings', gMix: 0.2, gTone: 1500, width: 0.9, volume: 0.49 }],
    ['Night Watch', 0, 12, { oscAWave: 'triangle', oscBOct: -1, oscBLvl: 0.35, cutoff: 800, reso: 10, lfoRate: 0.2, lfoDepth: 1200, gSrc: 'solo', gMix: 0.45, gPos: 0.15, gTone: 2500, dMix: 0.4, dTime: 0.85, dFb: 0.55, volume: 0.52 }],
    ['Requiem', 2, 14, { oscAOct: -1, oscBWave: 'square', cutoff: 650, aA: 3.5, aR: 8, gSrc: 'choir', gMix: 0.8, gPos: 0.25, gAtk: 4, gRel: 10, gTone: 3500, rMix: 0.75, rSize: 15, volume: 0.37 }],
  ]),

  // Open filters, octave-up grains, air and the high demo phrase, spread wide.
  bank('Bright Air', [
    ['Heaven', 3, 11, { oscBOct: 1, oscBLvl: 0.3, cutoff: 6000, fEnv: 0.1, gSrc: 'choir', gMix: 0.7, gPos: 0.85, gShim: 0.6, gTone: 14000, rMix: 0.65, rSize: 11, width: 1.7, volume: 0.5 }],
    ['Air Glass', 3, 10, { oscBWave: 'sine', oscBOct: 1, oscBLvl: 0.3, noise: 0.15, fType: 'highpass', cutoff: 600, fEnv: 0, gSrc: 'glass', gMix: 0.65, gShim: 0.7, gTone: 15000, volume: 0.55 }],
    ['Sunrise Strings', 3, 12, { unison: 4, detune: 16, cutoff: 800, fEnv: 0.7, fA: 4, fS: 0.8, aA: 1.5, gSrc: 'strings', gMix: 0.45, gShim: 0.4, gTone: 12000, chorus: '3', width: 1.6, volume: 0.49 }],
    ['Silk', 1, 10, { oscBWave: 'triangle', unison: 4, detune: 10, cutoff: 6000, fEnv: 0, aA: 1.5, gSrc: 'strings', gMix: 0.4, gSize: 300, gSpray: 0.2, gTone: 14000, volume: 0.47, oscBOct: 1, gShim: 0.4 }],
    ['Halo', 3, 12, { oscAWave: 'triangle', oscBWave: 'sine', oscBOct: 2, oscBLvl: 0.35, cutoff: 8000, fEnv: 0, gSrc: 'glass', gMix: 0.75, gShim: 0.8, gTone: 16000, dMix: 0.35, dTime: 0.5, dFb: 0.55, rMix: 0.7, volume: 0.6, oscALvl: 0.4 }],
    ['Feather', 3, 11, { oscAWave: 'triangle', oscALvl: 0.3, oscBLvl: 0, unison: 2, noise: 0.06, cutoff: 6000, fEnv: 0, aA: 2, gSrc: 'breath', gMix: 0.7, gSize: 200, gTone: 12000, volume: 1.23 }],
    ['Sparkle Ensemble', 3, 8, { unison: 4, detune: 20, cutoff: 4500, fEnv: 0.1, aA: 0.5, gSrc: 'glass', gMix: 0.45, gSize: 40, gDens: 30, gShim: 0.6, gTone: 15000, chorus: '3', dMix: 0.3, dTime: 0.3, volume: 0.5, spread: 1, width: 1.8 }],
    ['Summer Haze', 1, 11, { detune: 25, drift: 0.6, cutoff: 5000, gSrc: 'breath', gMix: 0.45, gTone: 12000, rMix: 0.55, width: 1.6, volume: 0.49, gShim: 0.35 }],
    ['Angel Dust', 3, 12, { oscALvl: 0.25, oscBLvl: 0, gSrc: 'choir', gMix: 0.85, gSize: 35, gDens: 40, gSpray: 1, gPos: 0.9, gShim: 1, gTone: 18000, rMix: 0.7, volume: 1.47, oscAOct: 1, cutoff: 8000 }],
    ['Open Sky', 3, 12, { oscBOct: 1, oscBLvl: 0.35, cutoff: 7000, fEnv: 0, gSrc: 'strings', gMix: 0.35, gShim: 0.3, gTone: 12000, rMix: 0.6, rSize: 12, width: 2, volume: 0.43 }],
  ]),

  // The corners: unusual filter modes, inverted envelopes, extreme blur and feedback.
  bank('Experiments', [
    ['Bandpass Ghost', 1, 11, { noise: 0.3, fType: 'bandpass', cutoff: 900, reso: 14, lfoRate: 0.15, lfoDepth: 3000, panMove: 1, gSrc: 'choirB', gMix: 0.6, gSpray: 0.8, volume: 1.81 }],
    ['Highpass Wind', 3, 12, { oscALvl: 0.2, oscBLvl: 0, noise: 0.5, fType: 'highpass', cutoff: 2500, reso: 8, fEnv: 0, lfoRate: 0.09, lfoDepth: 2400, gSrc: 'breath', gMix: 0.6, gTone: 12000, volume: 0.82 }],
    ['Ring Choir Glitch', 0, 8, { ringAmt: 0.8, ringRatio: 6.3, ringWave: 'square', ringAtk: 0.01, ringSweep: 1, aA: 0.01, gSrc: 'choir', gMix: 0.65, gSize: 12, gDens: 50, gSpray: 1, gJit: 70, gAtk: 0.01, dMix: 0.4, dTime: 0.125, dFb: 0.7, volume: 0.32 }],
    ['Inverted Envelope', 1, 10, { cutoff: 8000, reso: 6, fEnv: -0.9, fA: 3, fD: 4, fS: 0.2, aA: 0.5, gMix: 0.2, gSrc: 'strings', volume: 0.44 }],
    ['Pitch Smear', 0, 12, { detune: 60, drift: 1, vibRate: 0.3, vibDepth: 25, gSrc: 'strings', gMix: 0.8, gSize: 400, gDens: 20, gJit: 100, volume: 0.45 }],
    ['Granular Organ', 0, 8, { oscAWave: 'square', oscBWave: 'sine', oscBOct: 1, unison: 1, fEnv: 0, cutoff: 3000, aA: 0.02, aS: 1, aR: 0.4, vibDepth: 0, gSrc: 'strings', gMix: 0.5, gSize: 10, gDens: 60, gSpray: 0, gJit: 0, gShim: 0.5, gAtk: 0.02, gDec: 0.5, gRel: 0.4, chorus: '3', volume: 0.3 }],
    ['Metallic Rain', 3, 9, { oscAWave: 'sine', ringAmt: 0.9, ringRatio: 7.1, ringWave: 'square', ringAtk: 0.01, cutoff: 6000, fEnv: 0, aA: 0.002, aD: 0.8, aS: 0.3, aR: 2, gSrc: 'glass', gMix: 0.6, gSize: 12, gDens: 40, gSpray: 1, dMix: 0.4, dTime: 0.16, volume: 0.63 }],
    ['Tape Choir', 1, 11, { noise: 0.04, vibRate: 0.6, vibDepth: 14, drift: 1, gSrc: 'choir', gMix: 0.75, gJit: 15, gTone: 4500, chorus: '1', width: 0.8, volume: 0.49 }],
    ['Hyperspace', 3, 10, { ringAmt: 0.6, ringRatio: 8, ringSweep: 1, lfoRate: 3, lfoDepth: 4800, gSrc: 'spectre', gMix: 0.6, gSpray: 1, gScan: 1, gShim: 0.5, dMix: 0.5, dTime: 0.08, dFb: 0.85, width: 2, volume: 0.36 }],
    ['Feedback Cathedral', 2, 12, { oscAWave: 'triangle', oscALvl: 0.3, oscBLvl: 0, unison: 2, cutoff: 1500, aA: 3, aR: 10, gMix: 0.8, gSize: 300, gPos: 0.5, gScan: 0.5, gAtk: 4, gRel: 10, dMix: 0.5, dTime: 0.66, dFb: 0.85, rMix: 0.7, rSize: 16, width: 1.7, volume: 0.87 }],
  ]),
];
