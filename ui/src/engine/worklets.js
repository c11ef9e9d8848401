// The page's audio worklet module: the grain player, the voices and the reverb.
import './grainworklet.js';
import './oscworklet.js';
import './reverbworklet.js';
