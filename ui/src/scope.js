// The phosphor scope: goniometer of the output (mid up, side across), correlation,
// and one glowing particle per grain, rising and fading. A picture is drawn when new data has
// arrived, or while particles glow and trails fade, and never more than fifteen a second: every
// picture costs the page and the web view's compositor, and the feed brings fewer than that.
// Once the picture has settled (trails faded, no particle left, scale steady) nothing is drawn
// until new data, a resize or the page showing again.
import { ScopeModel, particleAlpha, statsText } from './scopefeed.js';
import { panelScale } from './zoom.js';

const kBg = '#071113';
// The trail fill of one picture: the fade of four display frames at .2 each, since a picture
// stands for four frames of a 60 Hz display. The idle circle keeps the single frame's fill.
const kTrail = 'rgba(7,17,19,.59)';
const kIdleTrail = 'rgba(7,17,19,.2)';
const kGuide = 'rgba(127,227,200,.07)';
const kIdle = 'rgba(127,227,200,.18)';
const kPoint = 'rgba(127,227,200,.55)';
const kStatsMs = 500;
const kRisePxPerSecond = 14;
const kMaxPixelRatio = 2;

// Particle colours by alpha in steps of a fortieth, so a frame builds no style strings; the
// particles of one shade are filled as one path.
const kShades = 40;
const shades = base => Array.from({ length: kShades + 1 }, (_, i) => `rgba(${base},${i / kShades})`);
const WARM = shades('255,122,92');
const HIGH = shades('255,214,200');
const byShade = Array.from({ length: 2 * (kShades + 1) }, () => []);

// What the rest of the page feeds: the plug-in feed here, the page's engine otherwise.
export const scope = {
  model: new ScopeModel(),
  live: false, // false draws the idle circle (browser-only mode before audio starts)
  clock: () => performance.now() / 1000, // seconds, the clock particle times are on
  onShown: null, // told whether the scope is on screen, at start and at every change
};

let cv, ctx, stats;
let CW = 0;
let CH = 0;
let reduced = false;
let lastStats = 0;
let ratio = 1;
let scheduled = false;
let lastPictureMs = -Infinity;
let stillFrames = 0; // pictures drawn since anything but the fade last changed
let lastPoints = null;
let lastScale = 0;
let lastCorr = 1;
let shownStats = '';
let shownParticles = '';
let onScreen = null; // what onShown was last told
const kCorrSettled = 0.005; // half the last digit the stats line shows
const kSettledFrames = 8; // the .59 trail fill leaves 0.41^8 of a change: below one grey level
const kIdleFrameMs = 200; // the breathing circle moves slowly: five pictures a second are plenty
const kPictureMs = 1000 / 15;
const kEarlyMs = 8; // the timer wakes this much early: the display frame after it draws
// The panel may be scaled up as a whole: draw at the pixels it finally covers.
const pixelRatio = () => Math.min(kMaxPixelRatio, (globalThis.devicePixelRatio || 1) * panelScale());

function resize(width, height) {
  CW = width;
  CH = height;
  ratio = pixelRatio();
  cv.width = Math.round(CW * ratio);
  cv.height = Math.round(CH * ratio);
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.fillStyle = kBg;
  ctx.fillRect(0, 0, CW, CH);
  wake();
}

// The scope is on screen while its pane is shown (a hidden pane gives it no size) and the page
// is visible; whoever feeds it may rest otherwise.
function tellShown() {
  const now = CW > 0 && !document.hidden;
  if (now === onScreen) return;
  onScreen = now;
  scope.onShown?.(now);
}

// Asks for a picture: at the first display frame once the last picture is old enough.
function schedule() {
  if (scheduled || !CW || document.hidden) return;
  scheduled = true;
  const gap = scope.live ? kPictureMs : kIdleFrameMs;
  const wait = lastPictureMs + gap - kEarlyMs - performance.now();
  if (wait > 0) setTimeout(later, wait);
  else requestAnimationFrame(frame);
}

// A pane hidden or a page put away while the timer ran asks for no display frame.
function later() {
  if (!CW || document.hidden) scheduled = false;
  else requestAnimationFrame(frame);
}

function wake() {
  tellShown();
  stillFrames = 0;
  schedule();
}

function settled() {
  const { model } = scope;
  return stillFrames >= (reduced ? 1 : kSettledFrames) && model.l === lastPoints && !model.particles.length;
}

function frame(ms) {
  scheduled = false;
  // A hidden pane has no size and a hidden page shows nothing: their resize or visibility
  // change asks again.
  if (!CW || document.hidden) return;
  const gap = scope.live ? kPictureMs : kIdleFrameMs;
  if (ms - lastPictureMs < gap - kEarlyMs) {
    scheduled = true;
    requestAnimationFrame(frame);
    return;
  }
  lastPictureMs = ms;
  draw(ms);
  if (!scope.live || !settled()) schedule();
}

function draw(ms) {
  const { model } = scope;
  // Moving to a screen of another density changes no CSS size, so check here.
  if (pixelRatio() !== ratio) resize(CW, CH);
  const mx = CW / 2;
  const my = 0.52 * CH;
  const R = 0.42 * Math.min(CW, CH);

  ctx.fillStyle = reduced ? kBg : scope.live ? kTrail : kIdleTrail;
  ctx.fillRect(0, 0, CW, CH);

  ctx.strokeStyle = kGuide;
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(mx - R, my - R);
  ctx.lineTo(mx + R, my + R);
  ctx.moveTo(mx + R, my - R);
  ctx.lineTo(mx - R, my + R);
  ctx.moveTo(mx, my - 1.1 * R);
  ctx.lineTo(mx, my + 1.1 * R);
  ctx.stroke();

  if (!scope.live) {
    ctx.strokeStyle = kIdle;
    ctx.beginPath();
    ctx.arc(mx, my, R * (0.32 + 0.04 * Math.sin(ms / 900)), 0, 2 * Math.PI);
    ctx.stroke();
    return;
  }

  const { l, r } = model;
  let pk = 0;
  for (let i = 0; i < l.length; i++) pk = Math.max(pk, Math.abs(l[i]), Math.abs(r[i]));
  const k = 0.75 * R / model.follow(pk);
  stillFrames = model.l === lastPoints && k === lastScale && !model.particles.length ? stillFrames + 1 : 0;
  lastPoints = model.l;
  lastScale = k;
  let nm = 0;
  let el = 0;
  let er = 0;
  ctx.fillStyle = kPoint;
  ctx.beginPath();
  for (let i = 0; i < l.length; i++) {
    const a = l[i];
    const b = r[i];
    ctx.rect(mx + (b - a) * k * 0.707 - 0.75, my - (a + b) * k * 0.707 - 0.75, 1.5, 1.5);
    nm += a * b;
    el += a * a;
    er += b * b;
  }
  ctx.fill();
  const measured = model.correlate(nm, el, er);
  // The smoothed correlation moves on after the points stand still: the stats line follows it.
  if (Math.abs(model.corr - lastCorr) >= kCorrSettled) stillFrames = 0;
  lastCorr = model.corr;

  const now = scope.clock();
  const ps = model.particles;
  let removed = 0;
  for (let i = ps.length - 1; i >= 0; i--) {
    const p = ps[i];
    const age = now - p.t;
    const a = particleAlpha(age, p.d);
    if (a === null) {
      ps[i] = null;
      removed++;
      continue;
    }
    if (a <= 0) continue;
    byShade[Math.round(a * kShades) + (p.up ? kShades + 1 : 0)].push(p, age, a);
  }
  if (removed) model.particles = ps.filter(Boolean);
  for (let shade = 0; shade < byShade.length; shade++) {
    const list = byShade[shade];
    if (!list.length) continue;
    ctx.fillStyle = shade > kShades ? HIGH[shade - kShades - 1] : WARM[shade];
    ctx.beginPath();
    for (let j = 0; j < list.length; j += 3) {
      const p = list[j];
      const a = list[j + 2];
      const x = mx + 1.05 * p.x * R;
      const y = 0.86 * CH - 0.74 * p.y * CH - kRisePxPerSecond * list[j + 1];
      const radius = 1.2 + 3.2 * a;
      ctx.moveTo(x + radius, y);
      ctx.arc(x, y, radius, 0, 2 * Math.PI);
    }
    ctx.fill();
    list.length = 0;
  }

  // The line is written only when its text changes: a write costs the page a layout.
  if (ms - lastStats >= kStatsMs) {
    lastStats = ms;
    const text = statsText(model.voices, model.gps, model.corr, measured);
    if (text !== shownStats) stats.textContent = shownStats = text;
    const particles = String(model.particles.length);
    if (particles !== shownParticles) stats.dataset.particles = shownParticles = particles; // for tests and the benchmark
  }
}

export function initScope(doc, { live }) {
  cv = doc.getElementById('cv');
  stats = doc.getElementById('stats');
  // Every pixel of the picture is opaque: an opaque canvas is copied, not blended, wherever it is shown.
  ctx = cv.getContext('2d', { alpha: false });
  scope.live = live;
  scope.model.onChange = wake;
  doc.addEventListener('visibilitychange', wake);
  reduced = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  new ResizeObserver(([entry]) => {
    const box = entry.contentRect;
    resize(box.width, box.height);
  }).observe(cv);
  schedule();
  setTimeout(tellShown); // in case the scope starts hidden and no resize is reported
}
