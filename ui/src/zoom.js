// The panel is drawn at its design size and scaled to the window as a whole, so a larger
// editor window shows larger controls instead of empty space. A size setting (Fit, or 75 %
// to 200 %) is kept in the page's storage. Where the backend lets the panel reflow (an
// ordinary browser) and the window is narrower than the wide layout, Fit keeps the
// reflowing layouts for small screens.
import { backend } from './backend.js';
import { readText, write } from './storage.js';

const ZOOM_KEY = 'nvl-zoom';
const kNarrowPx = 1100;
export const ZOOMS = ['fit', '75', '90', '100', '110', '125', '150', '175', '200'];

let zoom = 'fit';
let scale = 1;
const views = [];

export const panelScale = () => scale;
export const getZoom = () => zoom;
export const zoomLabel = z => (z === 'fit' ? 'Fit the window' : `${z} %`);
export function onScale(view) {
  views.push(view);
}

// In the editor a fixed panel size lays the panel out for the window: as tall as the window
// (the panes take what the rows above and below leave, and scroll inside themselves), so the
// header, the tabs and the keyboard stay in view; as wide as the window, never narrower than
// the design (narrower, the rows would wrap and leave the panes no room), so a large size
// scrolls sideways. A size too large for the window's height is cut to the largest that fits.
// Fit keeps the design size and its proportions. Returns the scale, or null for Fit.
const kEditorMinW = 1280;
const kEditorMinH = 500; // the rows around the panes, and a pane to scroll in
function fitEditorWindow(page, w, h) {
  if (zoom === 'fit') {
    page.style.width = page.style.height = '';
    return null;
  }
  const s = Math.min(Number(zoom) / 100, h / kEditorMinH);
  page.style.width = `${Math.max(kEditorMinW, Math.floor(w / s))}px`;
  page.style.height = `${Math.max(kEditorMinH, Math.floor(h / s))}px`;
  return s;
}

function layout(doc) {
  const root = doc.documentElement;
  const page = doc.querySelector('.page');
  const w = innerWidth;
  const h = innerHeight;
  const scaled = !backend.reflows || zoom !== 'fit' || w > kNarrowPx;
  root.classList.toggle('scaled', scaled);
  root.classList.toggle('fit', zoom === 'fit');
  if (!scaled) {
    scale = 1;
    page.style.transform = page.style.left = page.style.top = '';
    doc.body.style.width = doc.body.style.height = '';
  } else {
    const editorScale = backend.reflows ? null : fitEditorWindow(page, w, h);
    const designW = page.offsetWidth;
    const designH = page.offsetHeight;
    scale = editorScale ?? (zoom === 'fit' ? Math.min(w / designW, h / designH) : Number(zoom) / 100);
    const sw = designW * scale;
    const sh = designH * scale;
    page.style.transform = `scale(${scale})`;
    page.style.left = `${Math.max(0, (w - sw) / 2)}px`;
    page.style.top = `${Math.max(0, (h - sh) / 2)}px`;
    // The body takes the scaled size, so a panel larger than the window scrolls.
    doc.body.style.width = `${Math.max(w, sw)}px`;
    doc.body.style.height = `${Math.max(h, sh)}px`;
  }
  for (const view of views) view(scale);
}

export function setZoom(doc, value) {
  zoom = ZOOMS.includes(value) ? value : 'fit';
  write(ZOOM_KEY, zoom);
  layout(doc);
}

export function initZoom(doc) {
  const stored = readText(ZOOM_KEY);
  zoom = ZOOMS.includes(stored) ? stored : 'fit';
  layout(doc);
  addEventListener('resize', () => layout(doc));
  // Fonts arriving late change the panel's height.
  doc.fonts?.ready?.then(() => layout(doc));
}
