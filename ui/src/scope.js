// The phosphor scope: goniometer of the output (mid up, side across), correlation,
// and one glowing particle per grain, rising and fading. A picture is drawn when new data has
// arrived, or while particles glow and trails fade, and never more than ten a second: every
// picture costs the web view a repaint and a hand-over of several milliseconds whatever its size,
// and the trails keep the motion smooth at that rate.
// Once the picture has settled (trails faded, no particle left, scale steady) nothing is drawn
// until new data, a resize or the page showing again.
// A picture redraws only the box around what it and the pictures before it drew, as long as
// their trails show: the page repaints and hands on only what the canvas was drawn over, and that
// cost grows with the area. Outside the box the canvas has faded to its resting picture.
import { ScopeModel, particleAlpha, statsText } from './scopefeed.js';
import { panelScale } from './zoom.js';

const kBg = '#071113';
// The trail fill of one picture: the fade of six display frames at .2 each (1 - 0.8^6), since a
// picture stands for six frames of a 60 Hz display. The idle circle keeps the single frame's fill.
const kTrail = 'rgba(7,17,19,.74)';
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
// The boxes the last pictures drew in, [left, top, right, bottom] in CSS pixels, newest last.
const boxes = [];
const kCorrSettled = 0.005; // half the last digit the stats line shows
const kStillPx = 0.25; // a point that moves less than this is drawn in the same place
const kSettledFrames = 5; // the .74 trail fill leaves 0.26^5 of a change: below one grey level
const kIdleFrameMs = 200; // the breathing circle moves slowly: five pictures a second are plenty
const kPictureMs = 1000 / 10;
const kStatsApartMs = kPictureMs / 2; // halfway between two pictures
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
  // The guides are drawn over the fading fill until they settle: the whole canvas, that often.
  boxes.length = 0;
  for (let i = 0; i < kSettledFrames; i++) boxes.push([0, 0, CW, CH]);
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

// The part of the guides inside a box, one pixel wider on each side so their ends lie outside it.
function guides(mx, my, R, [x0, y0, x1, y1]) {
  const left = x0 - 1 - mx;
  const right = x1 + 1 - mx;
  const top = y0 - 1 - my;
  const bottom = y1 + 1 - my;
  ctx.beginPath();
  // down to the right: x - mx = y - my
  let a = Math.max(-R, left, top);
  let b = Math.min(R, right, bottom);
  if (a < b) {
    ctx.moveTo(mx + a, my + a);
    ctx.lineTo(mx + b, my + b);
  }
  // up to the right: x - mx = my - y
  a = Math.max(-R, left, -bottom);
  b = Math.min(R, right, -top);
  if (a < b) {
    ctx.moveTo(mx + a, my - a);
    ctx.lineTo(mx + b, my - b);
  }
  if (left <= 0 && right >= 0) {
    a = Math.max(-1.1 * R, top);
    b = Math.min(1.1 * R, bottom);
    if (a < b) {
      ctx.moveTo(mx, my + a);
      ctx.lineTo(mx, my + b);
    }
  }
  ctx.stroke();
}

// The box to redraw: this picture's and those of the pictures before it whose trails still show,
// on whole device pixels so the fill's edges are not blended.
function dirtyBox(box) {
  let [x0, y0, x1, y1] = box;
  for (const [a, b, c, d] of boxes) {
    x0 = Math.min(x0, a);
    y0 = Math.min(y0, b);
    x1 = Math.max(x1, c);
    y1 = Math.max(y1, d);
  }
  boxes.push(box);
  if (boxes.length > kSettledFrames) boxes.shift();
  x0 = Math.max(0, Math.floor(x0 * ratio) / ratio);
  y0 = Math.max(0, Math.floor(y0 * ratio) / ratio);
  x1 = Math.min(CW, Math.ceil(x1 * ratio) / ratio);
  y1 = Math.min(CH, Math.ceil(y1 * ratio) / ratio);
  return [x0, y0, x1, y1];
}

function draw(ms) {
  const { model } = scope;
  // Moving to a screen of another density changes no CSS size, so check here.
  if (pixelRatio() !== ratio) resize(CW, CH);
  const mx = CW / 2;
  const my = 0.52 * CH;
  const R = 0.42 * Math.min(CW, CH);

  if (!scope.live) {
    const all = dirtyBox([0, 0, CW, CH]);
    ctx.fillStyle = reduced ? kBg : kIdleTrail;
    ctx.fillRect(0, 0, CW, CH);
    ctx.strokeStyle = kGuide;
    ctx.lineWidth = 1;
    guides(mx, my, R, all);
    ctx.strokeStyle = kIdle;
    ctx.beginPath();
    ctx.arc(mx, my, R * (0.32 + 0.04 * Math.sin(ms / 900)), 0, 2 * Math.PI);
    ctx.stroke();
    return;
  }

  // Where this picture draws: the points (side across, mid up) and the particles.
  const { l, r } = model;
  let pk = 0;
  let sMin = Infinity;
  let sMax = -Infinity;
  let mMin = Infinity;
  let mMax = -Infinity;
  for (let i = 0; i < l.length; i++) {
    const a = l[i];
    const b = r[i];
    pk = Math.max(pk, Math.abs(a), Math.abs(b));
    sMin = Math.min(sMin, b - a);
    sMax = Math.max(sMax, b - a);
    mMin = Math.min(mMin, a + b);
    mMax = Math.max(mMax, a + b);
  }
  const k = 0.75 * R / model.follow(pk);
  // The scale recovers for many pictures after a loud passage; once that moves no point by a
  // visible amount (a quiet tail, silence) the picture counts as still.
  const steady = Math.abs(k - lastScale) * pk * 1.5 < kStillPx;
  stillFrames = model.l === lastPoints && steady && !model.particles.length ? stillFrames + 1 : 0;
  lastPoints = model.l;
  lastScale = k;
  const box = l.length
    ? [mx + sMin * k * 0.707 - 2, my - mMax * k * 0.707 - 2, mx + sMax * k * 0.707 + 2, my - mMin * k * 0.707 + 2]
    : [mx, my, mx, my];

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
    const x = mx + 1.05 * p.x * R;
    const y = 0.86 * CH - 0.74 * p.y * CH - kRisePxPerSecond * age;
    const radius = 1.2 + 3.2 * a;
    box[0] = Math.min(box[0], x - radius - 1);
    box[1] = Math.min(box[1], y - radius - 1);
    box[2] = Math.max(box[2], x + radius + 1);
    box[3] = Math.max(box[3], y + radius + 1);
    byShade[Math.round(a * kShades) + (p.up ? kShades + 1 : 0)].push(x, y, radius);
  }
  if (removed) model.particles = ps.filter(Boolean);

  const dirty = dirtyBox(box);
  const [x0, y0, x1, y1] = dirty;
  if (x1 > x0 && y1 > y0) {
    ctx.fillStyle = reduced ? kBg : kTrail;
    ctx.fillRect(x0, y0, x1 - x0, y1 - y0);
    ctx.save();
    ctx.beginPath();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    ctx.clip();
    ctx.strokeStyle = kGuide;
    ctx.lineWidth = 1;
    guides(mx, my, R, dirty);
    ctx.restore();
  }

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

  for (let shade = 0; shade < byShade.length; shade++) {
    const list = byShade[shade];
    if (!list.length) continue;
    ctx.fillStyle = shade > kShades ? HIGH[shade - kShades - 1] : WARM[shade];
    ctx.beginPath();
    for (let j = 0; j < list.length; j += 3) {
      const x = list[j];
      const y = list[j + 1];
      const radius = list[j + 2];
      ctx.moveTo(x + radius, y);
      ctx.arc(x, y, radius, 0, 2 * Math.PI);
    }
    ctx.fill();
    list.length = 0;
  }

  // The line is written only when its text changes: a write costs the page a layout. It is
  // written apart from the picture: painted together, the web view hands on the one box around
  // both, twice the picture's own area.
  if (ms - lastStats >= kStatsMs) {
    lastStats = ms;
    const text = statsText(model.voices, model.gps, model.corr, measured);
    const particles = String(model.particles.length);
    if (text !== shownStats || particles !== shownParticles) setTimeout(() => writeStats(text, particles), kStatsApartMs);
  }
}

function writeStats(text, particles) {
  if (text !== shownStats) stats.textContent = shownStats = text;
  if (particles !== shownParticles) stats.dataset.particles = shownParticles = particles; // for tests and the benchmark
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
