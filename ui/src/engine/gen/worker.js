// The source worker: renders grain sources off the page's thread and posts each
// rendering as soon as it is done. Requests run one after the other, in order.
import { Random } from './random.js';
import { TIERED, bufferLength, kTieredSeed, makeTiered } from './tiered.js';
import { sungRenderings } from './choir.js';

self.onmessage = ({ data: req }) => {
  if (req.kind === 'tiered') {
    const rng = new Random(kTieredSeed);
    const n = bufferLength(req.sr);
    for (const [index, render] of TIERED) {
      const bufs = makeTiered(render(n, req.sr, rng), req.sr);
      self.postMessage({ kind: 'tiered', index, bufs }, bufs.map(b => b.data.buffer));
    }
  } else if (req.kind === 'sung') {
    for (const buf of sungRenderings(req.index, req.sr)) {
      self.postMessage({ kind: 'sung', index: req.index, buf }, [buf.data.buffer]);
    }
  }
};
