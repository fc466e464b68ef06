// Grid surfaces ("overlay-grid:<source>") and the outlines of a recorded area
// ("record-outline:<source>") or of a scrolling capture ("scroll-outline:<source>"): the role
// comes from the prefix of the window's label. Each draws what the program announces, when
// the native surfaces do not: the grid a frame along the source's edges and a grid revealed
// around the pointer, the record outline the recorded area, the scroll outline the guide of
// a scrolling capture (area, covered part, sticky bars, progress and the way to scroll).
import { invoke, listen, windowLabel } from "../lib/native";
import { followClip } from "../lib/overlay-clip";
import { startSurface } from "../lib/surface";

const PURPLE = (a: number) => `rgba(131, 105, 184, ${a})`;
const GRID_STEP = 24;
const GRID_REACH = 160;

interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface ScrollGuide {
  region: Region;
  axis: "vertical" | "horizontal";
  covered: number | null;
  coveredFrom: "top" | "bottom";
  stickyTop: number;
  stickyBottom: number;
  position: number | null;
  go: "up" | "down" | "hold" | null;
}

const isRegion = (v: unknown): v is Region =>
  typeof v === "object" && v !== null && ["x", "y", "width", "height"].every((k) => typeof (v as Record<string, unknown>)[k] === "number");

function setUp(canvas: HTMLCanvasElement, paint: (g: CanvasRenderingContext2D, w: number, h: number) => void) {
  const draw = () => {
    const ratio = window.devicePixelRatio || 1;
    const w = window.innerWidth;
    const h = window.innerHeight;
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, w, h);
    paint(g, w, h);
  };
  window.addEventListener("resize", draw);
  draw();
  return draw;
}

function runGrid(canvas: HTMLCanvasElement) {
  let cursor: { x: number; y: number } | null = null;
  const draw = setUp(canvas, (g, w, h) => {
    g.fillStyle = PURPLE(0.55);
    g.fillRect(0, 0, w, 2);
    g.fillRect(0, h - 2, w, 2);
    g.fillRect(0, 2, 2, h - 4);
    g.fillRect(w - 2, 2, 2, h - 4);
    if (!cursor) return;
    const { x, y } = cursor;
    const fade = g.createRadialGradient(x, y, 0, x, y, GRID_REACH);
    fade.addColorStop(0, PURPLE(0.6));
    fade.addColorStop(1, PURPLE(0));
    g.strokeStyle = fade;
    g.lineWidth = 1;
    g.beginPath();
    const x0 = Math.floor((x - GRID_REACH) / GRID_STEP) * GRID_STEP;
    const y0 = Math.floor((y - GRID_REACH) / GRID_STEP) * GRID_STEP;
    for (let gx = x0; gx <= x + GRID_REACH; gx += GRID_STEP) {
      g.moveTo(gx + 0.5, y - GRID_REACH);
      g.lineTo(gx + 0.5, y + GRID_REACH);
    }
    for (let gy = y0; gy <= y + GRID_REACH; gy += GRID_STEP) {
      g.moveTo(x - GRID_REACH, gy + 0.5);
      g.lineTo(x + GRID_REACH, gy + 0.5);
    }
    g.stroke();
  });
  canvas.setAttribute("aria-label", "Grid");
  listen("overlay-grid:cursor", (p) => {
    const at = p as { x?: unknown; y?: unknown } | null;
    const x = typeof at?.x === "number" ? at.x : -1;
    const y = typeof at?.y === "number" ? at.y : -1;
    // A point outside the window hides the grid.
    cursor = x >= 0 && y >= 0 && x <= window.innerWidth && y <= window.innerHeight ? { x, y } : null;
    canvas.dataset.cursor = cursor ? `${x},${y}` : "";
    draw();
  });
}

function runRecordOutline(canvas: HTMLCanvasElement) {
  let frame: Region | null = null;
  // The frame is in fractions of the source's width and height.
  const draw = setUp(canvas, (g, w, h) => {
    if (!frame) return;
    g.strokeStyle = "#e01b32";
    g.lineWidth = 2;
    g.setLineDash([8, 6]);
    g.strokeRect(frame.x * w - 1, frame.y * h - 1, frame.width * w + 2, frame.height * h + 2);
  });
  canvas.setAttribute("aria-label", "Recorded area");
  let heard = false;
  const take = (p: unknown) => {
    frame = isRegion(p) ? p : null;
    draw();
  };
  listen("overlay-grid:record-frame", (p) => {
    heard = true;
    take(p);
  });
  // The frame as the program holds it, unless an announcement came first.
  invoke("overlay_record_outline").then((p) => heard || take(p), () => {});
}

// The guide's region is in fractions of the display; everything else follows it.
function paintGuide(g: CanvasRenderingContext2D, w: number, h: number, s: ScrollGuide) {
  const r = { x: s.region.x * w, y: s.region.y * h, w: s.region.width * w, h: s.region.height * h };
  const vertical = s.axis !== "horizontal";
  const along = vertical ? r.h : r.w;
  const sticky = (pct: number) => (Math.min(100, Math.max(0, pct)) / 100) * along;
  g.fillStyle = "rgba(224, 27, 50, 0.12)";
  if (s.stickyTop > 0) {
    if (vertical) g.fillRect(r.x, r.y, r.w, sticky(s.stickyTop));
    else g.fillRect(r.x, r.y, sticky(s.stickyTop), r.h);
  }
  if (s.stickyBottom > 0) {
    const b = sticky(s.stickyBottom);
    if (vertical) g.fillRect(r.x, r.y + r.h - b, r.w, b);
    else g.fillRect(r.x + r.w - b, r.y, b, r.h);
  }
  if (s.covered !== null && s.covered > 0) {
    const c = sticky(s.covered);
    g.fillStyle = "rgba(46, 160, 67, 0.14)";
    const fromStart = s.coveredFrom !== "bottom";
    if (vertical) g.fillRect(r.x, fromStart ? r.y : r.y + r.h - c, r.w, c);
    else g.fillRect(fromStart ? r.x : r.x + r.w - c, r.y, c, r.h);
  }
  g.strokeStyle = "#e01b32";
  g.lineWidth = 2;
  g.strokeRect(r.x - 1, r.y - 1, r.w + 2, r.h + 2);
  if (s.position !== null) {
    const p = Math.min(1, Math.max(0, s.position));
    g.fillStyle = "rgba(20, 20, 24, 0.6)";
    if (vertical) {
      g.fillRect(r.x + r.w + 4, r.y, 6, r.h);
      g.fillStyle = "#e01b32";
      g.fillRect(r.x + r.w + 4, r.y, 6, r.h * p);
    } else {
      g.fillRect(r.x, r.y + r.h + 4, r.w, 6);
      g.fillStyle = "#e01b32";
      g.fillRect(r.x, r.y + r.h + 4, r.w * p, 6);
    }
  }
  if (s.go === "up" || s.go === "down") {
    const cx = r.x + r.w / 2;
    const cy = r.y + r.h / 2;
    const d = s.go === "down" ? 1 : -1;
    const size = Math.min(48, r.w / 4, r.h / 4);
    g.fillStyle = "rgba(224, 27, 50, 0.85)";
    g.beginPath();
    if (vertical) {
      g.moveTo(cx - size, cy - (d * size) / 2);
      g.lineTo(cx + size, cy - (d * size) / 2);
      g.lineTo(cx, cy + (d * size) / 2);
    } else {
      g.moveTo(cx - (d * size) / 2, cy - size);
      g.lineTo(cx - (d * size) / 2, cy + size);
      g.lineTo(cx + (d * size) / 2, cy);
    }
    g.closePath();
    g.fill();
  }
}

function runScrollOutline(canvas: HTMLCanvasElement) {
  let guide: ScrollGuide | null = null;
  const take = (p: unknown) => {
    const s = p as ScrollGuide | null;
    guide = s && isRegion(s.region) ? s : null;
    canvas.dataset.guide = guide ? `${guide.covered ?? ""},${guide.go ?? ""}` : "";
    draw();
  };
  const draw = setUp(canvas, (g, w, h) => {
    if (guide) paintGuide(g, w, h, guide);
  });
  canvas.setAttribute("aria-label", "Scrolling capture guide");
  let heard = false;
  listen("overlay-grid:scroll-guide", (p) => {
    heard = true;
    take(p);
  });
  invoke("overlay_scroll_guide").then((p) => heard || take(p), () => {});
}

startSurface(() => {
  const canvas = document.getElementById("grid") as HTMLCanvasElement | null;
  if (!canvas) throw new Error("the grid page has no canvas");
  canvas.setAttribute("role", "img");
  const label = windowLabel();
  if (label.startsWith("record-outline:")) runRecordOutline(canvas);
  else if (label.startsWith("scroll-outline:")) runScrollOutline(canvas);
  else {
    runGrid(canvas);
    followClip(label.slice("overlay-grid:".length));
  }
});
