// The Demo: the loaded patch's phrase, one chord per patch chord time, its notes
// rolled in 70 ms apart. Each step reads the loaded patch again.
import { demoPlan, demoVelocity } from './perfmath.js';
import { noteOn, release } from './notes.js';
import { backend } from './backend.js';
import { lcdIdle, lcdState } from './lcd.js';

const kRollMs = 70;

let button;
let loadedPatch = () => null;
let step = 0;
let chord = [];
let nextStep = 0;
let run = 0; // a new number for every start, so notes of an old run never sound

const running = () => lcdState.demo;

function playStep(token) {
  if (!running() || token !== run) return;
  const { phrase, seconds } = demoPlan(loadedPatch());
  const notes = phrase[step % phrase.length];
  for (const n of chord) release(n);
  notes.forEach((n, k) => {
    setTimeout(() => {
      if (running() && token === run) noteOn(n, demoVelocity(Math.random()));
    }, k * kRollMs);
  });
  chord = notes;
  step++;
  nextStep = setTimeout(() => playStep(token), seconds * 1000);
}

export function startDemo() {
  backend.startAudio();
  step = 0;
  run++;
  lcdState.demo = true;
  button.setAttribute('aria-pressed', 'true');
  lcdIdle();
  playStep(run);
}

export function stopDemo() {
  if (!running()) return;
  clearTimeout(nextStep);
  run++;
  for (const n of chord) release(n);
  chord = [];
  lcdState.demo = false;
  button.setAttribute('aria-pressed', 'false');
  lcdIdle();
}

export function initDemo(doc, { patch }) {
  loadedPatch = patch;
  button = doc.getElementById('demo');
  button.addEventListener('click', () => (running() ? stopDemo() : startDemo()));
}
