// The scenes the page engine is measured in, shared by the benchmark and the tests: an
// 8-note chord, and the native bench's worst case (defaults, then these values).
import { P } from '../src/generated/params.js';

export const CHORD = [48, 52, 55, 59, 62, 64, 67, 71];
export const WORST = { unison: 4, ringAmt: 1, noise: 1, gDens: 60, gSize: 600, gShim: 0.5, rSize: 16, chorus: '3', dFb: 0.9 };
export const worstPatch = () => ({ ...Object.fromEntries(P.map(p => [p.id, p.def])), ...WORST });
