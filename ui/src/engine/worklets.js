// The page's audio worklet module: the grain player and the voices' oscillator banks.
import './grainworklet.js';
import './oscworklet.js';
