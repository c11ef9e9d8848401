// The reverb on the audio thread (reverb.js): one stereo input, one stereo output.
// processorOptions: { seconds }; messages: { type: 'size', seconds }.
import { FeedbackReverb } from './reverb.js';

class Reverb extends AudioWorkletProcessor {
  constructor({ processorOptions: { seconds } }) {
    super();
    this.reverb = new FeedbackReverb(sampleRate, seconds);
    this.port.onmessage = ({ data }) => {
      if (data.type === 'size') this.reverb.setSeconds(data.seconds);
    };
  }

  process(inputs, outputs) {
    const input = inputs[0];
    const left = outputs[0][0];
    const right = outputs[0][1];
    // No input channels: nothing connected, or silence the browser skipped.
    const inL = input.length ? input[0] : null;
    const inR = input.length > 1 ? input[1] : inL;
    this.reverb.process(inL, inR, left, right, left.length);
    return true;
  }
}

registerProcessor('nvl-reverb', Reverb);
