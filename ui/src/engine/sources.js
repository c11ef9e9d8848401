// The grain sources of the page: the four tiered ones from the start, the three sung
// ones when first selected, rendered in a worker made from text carried by the page
// (or, where workers are missing, one rendering per turn of the main loop).
import workerText from 'worker-text:./gen/worker.js';
import { Random } from './gen/random.js';
import { TIERED, bufferLength, kTieredSeed, makeTiered } from './gen/tiered.js';
import { SUNG, sungRenderings } from './gen/choir.js';

const isSung = index => SUNG.some(s => s.index === index);

export class SourceBank {
  constructor(ctx, player) {
    this.ctx = ctx;
    // The grain player takes the sample data; without its worklet each rendering is an AudioBuffer.
    this.player = player;
    this.nextId = 1;
    this.byId = new Map();
    player.onFallback = waiting => this.toAudioBuffers(waiting);
    this.sources = new Map(); // index -> { multi, bufs: [{ id, length, f0, R, buffer? }] }
    this.requested = new Set();
    this.onChange = null;
    this.worker = null;
    this.queue = []; // main-loop renderings where there is no worker
    try {
      const url = URL.createObjectURL(new Blob([workerText], { type: 'text/javascript' }));
      this.worker = new Worker(url);
      this.worker.onmessage = ({ data }) => this.receive(data);
      this.worker.onerror = e => {
        e.preventDefault?.();
        this.useMainLoop();
      };
    } catch {
      this.worker = null;
    }
  }

  get(index) {
    return this.sources.get(index);
  }

  // Bytes of sample data held.
  bytes() {
    let total = 0;
    for (const s of this.sources.values()) for (const b of s.bufs) total += 4 * b.length;
    return total;
  }

  startTiered() {
    this.request({ kind: 'tiered', sr: this.ctx.sampleRate });
  }

  want(index) {
    if (!isSung(index) || this.requested.has(index)) return;
    this.requested.add(index);
    this.sources.set(index, { multi: true, bufs: [] });
    this.request({ kind: 'sung', index, sr: this.ctx.sampleRate });
  }

  request(req) {
    if (this.worker) {
      this.pending = [...(this.pending ?? []), req];
      this.worker.postMessage(req);
    } else {
      this.queue.push(this.renderings(req));
      if (this.queue.length === 1) setTimeout(() => this.turn(), 0);
    }
  }

  // A worker that fails (or cannot load) hands its requests to the main loop.
  useMainLoop() {
    if (!this.worker) return;
    this.worker.terminate();
    this.worker = null;
    for (const req of this.pending ?? []) this.request(req);
  }

  * renderings(req) {
    const { sr } = req;
    if (req.kind === 'tiered') {
      const rng = new Random(kTieredSeed);
      for (const [index, render] of TIERED) yield { kind: 'tiered', index, bufs: makeTiered(render(bufferLength(sr), sr, rng), sr) };
    } else {
      for (const buf of sungRenderings(req.index, sr)) yield { kind: 'sung', index: req.index, buf };
    }
  }

  turn() {
    const job = this.queue[0];
    if (!job) return;
    const step = job.next();
    if (step.done) this.queue.shift();
    else this.receive(step.value);
    if (this.queue.length) setTimeout(() => this.turn(), 0);
  }

  toBuffer({ data, f0, R }) {
    const buf = { id: this.nextId++, length: data.length, f0, R };
    if (this.player.worklet) {
      if (!this.player.node) this.byId.set(buf.id, buf);
      this.player.post({ type: 'buffer', id: buf.id, data }, [data.buffer]);
    } else {
      buf.buffer = this.audioBuffer(data);
    }
    return buf;
  }

  audioBuffer(data) {
    const buffer = this.ctx.createBuffer(1, data.length, this.ctx.sampleRate);
    buffer.copyToChannel(data, 0);
    return buffer;
  }

  // The worklet could not load: the renderings still waiting for it become buffers.
  toAudioBuffers(waiting) {
    for (const msg of waiting) {
      if (msg.type === 'buffer') this.byId.get(msg.id).buffer = this.audioBuffer(msg.data);
    }
    this.byId.clear();
  }

  receive(msg) {
    if (msg.kind === 'tiered') {
      this.sources.set(msg.index, { multi: false, bufs: msg.bufs.map(b => this.toBuffer(b)) });
    } else if (msg.kind === 'sung') {
      const source = this.sources.get(msg.index);
      if (!source || source.bufs.some(b => b.f0 === msg.buf.f0)) return;
      source.bufs.push(this.toBuffer(msg.buf));
    }
    this.onChange?.(msg);
  }
}
