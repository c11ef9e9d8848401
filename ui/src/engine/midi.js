// Web MIDI input for the page's engine: every input, every channel, re-attached
// whenever devices come and go. Only notes, the sustain pedal, controllers 1 and 74
// and pitch bend (±2 semitones, as the plug-in) are used; everything else is ignored.
export const MIDI_LABELS = {
  unavailable: 'MIDI: not available in this browser',
  blocked: 'MIDI: blocked here',
};

const kBendCents = 200;

export function inputsLabel(count) {
  if (count === 0) return 'MIDI: no input';
  return `MIDI: ${count} input${count === 1 ? '' : 's'}`;
}

// The engine's reading of one message, or null for one it ignores.
export function parseMidi(bytes) {
  const [status, a = 0, b = 0] = bytes;
  switch (status & 0xf0) {
    case 0x90:
      return b > 0 ? { type: 'noteOn', note: a, velocity: b / 127 } : { type: 'noteOff', note: a };
    case 0x80:
      return { type: 'noteOff', note: a };
    case 0xb0:
      if (a === 64) return { type: 'pedal', down: b >= 64 };
      if (a === 1) return { type: 'param', id: 'lfoDepth', position: b / 127 };
      if (a === 74) return { type: 'param', id: 'cutoff', position: b / 127 };
      return null;
    case 0xe0:
      return { type: 'bend', cents: ((b * 128 + a) - 8192) / 8192 * kBendCents };
    default:
      return null;
  }
}

export async function startMidi(nav, { label, handle }) {
  if (typeof nav?.requestMIDIAccess !== 'function') {
    label(MIDI_LABELS.unavailable);
    return;
  }
  let access;
  try {
    access = await nav.requestMIDIAccess();
  } catch {
    label(MIDI_LABELS.blocked);
    return;
  }
  const onMessage = e => {
    const msg = parseMidi(e.data ?? []);
    if (msg) handle(msg);
  };
  const attach = () => {
    let count = 0;
    for (const input of access.inputs.values()) {
      input.onmidimessage = onMessage;
      count++;
    }
    label(inputsLabel(count));
  };
  access.onstatechange = attach;
  attach();
}
