// The page's side of the grain player: one audio worklet (grainworklet.js) renders every
// grain, so a grain costs a message instead of three nodes built on the page's thread.
// The same module brings the voices (oscworklet.js) and the reverb (reverbworklet.js):
// `node` is set once it has loaded, and voices started earlier use the browser's nodes.
import workletText from 'worker-text:./worklets.js';

// Messages wait until the worklet has loaded, then `onLoad` is called; if it cannot load,
// `worklet` turns false and `onFallback` gets the waiting messages so the sources can
// become buffers.
export class GrainPlayer {
  constructor(ctx, bus) {
    this.ctx = ctx;
    this.worklet = Boolean(ctx.audioWorklet && globalThis.AudioWorkletNode);
    this.node = null;
    this.queue = [];
    this.onFallback = null;
    this.nextVoice = 1;
    this.grains = [];
    if (this.worklet) this.load(bus);
  }

  // A data URL, since a page opened from a file has an opaque origin its blob URLs cannot load from.
  async load(bus) {
    const url = `data:text/javascript;charset=utf-8,${encodeURIComponent(workletText)}`;
    try {
      await this.ctx.audioWorklet.addModule(url);
      this.node = new AudioWorkletNode(this.ctx, 'nvl-grains', { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
      this.node.connect(bus);
      this.onLoad?.();
      for (const [msg, transfer] of this.queue) this.node.port.postMessage(msg, transfer);
    } catch {
      this.worklet = false;
      this.onFallback?.(this.queue.map(([msg]) => msg));
    }
    this.queue = [];
  }

  post(msg, transfer = []) {
    if (this.node) this.node.port.postMessage(msg, transfer);
    else if (this.worklet) this.queue.push([msg, transfer]);
  }

  // A scheduler run's grains travel as one message.
  addGrain(grain) {
    this.grains.push(grain);
  }

  flush() {
    if (!this.grains.length) return;
    this.post({ type: 'grains', list: this.grains });
    this.grains = [];
  }

  startVoice(t0, p) {
    const id = this.nextVoice++;
    this.post({ type: 'voice', id, t0, atk: p.gAtk, dec: p.gDec, sus: p.gSus });
    return id;
  }
}
