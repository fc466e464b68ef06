// Grid surfaces ("overlay-grid:<source>") and the outlines of a recorded area
// ("record-outline:<source>") or of a scrolling capture ("scroll-outline:<source>"): the role
// comes from the prefix of the window's label. Each draws what the program announces, when
// the native surfaces do not: the grid a frame along the source's edges and a grid revealed
// around the pointer and the attach hint the overlay works out under it (the outline of what a
// drawing would attach to and the ladder to choose from), the record outline the recorded area, the scroll outline the guide of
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

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// What the overlay offers to attach a drawing to, in the window's CSS pixels.
interface AttachHint {
  rect: Rect | null;
  mark: boolean;
  underline: { x: number; y: number; w: number } | null;
  startRect: Rect | null;
  panel: boolean;
  rungs: { name: string; kind: string; role?: string }[];
  index: number;
  phase: string;
  start: string | null;
}

const isNums = (v: unknown, keys: string[]) =>
  typeof v === "object" && v !== null && keys.every((k) => typeof (v as Record<string, unknown>)[k] === "number");

function readAttachHint(p: unknown): AttachHint | null {
  const v = p as Record<string, unknown> | null;
  if (!v || typeof v !== "object" || !Array.isArray(v.rungs) || typeof v.index !== "number" || typeof v.phase !== "string") return null;
  const rungs = v.rungs
    .filter((r): r is { name: string; kind: string; role?: unknown } => !!r && typeof r.name === "string" && typeof r.kind === "string")
    .map((r) => ({ name: r.name, kind: r.kind, ...(typeof r.role === "string" ? { role: r.role } : {}) }));
  return {
    rect: isNums(v.rect, ["x", "y", "w", "h"]) ? (v.rect as Rect) : null,
    mark: v.mark === true,
    underline: isNums(v.underline, ["x", "y", "w"]) ? (v.underline as AttachHint["underline"]) : null,
    startRect: isNums(v.startRect, ["x", "y", "w", "h"]) ? (v.startRect as Rect) : null,
    panel: v.panel !== false,
    rungs,
    index: v.index,
    phase: v.phase,
    start: typeof v.start === "string" ? v.start : null,
  };
}

const ROW = 20;

function paintAttach(g: CanvasRenderingContext2D, w: number, h: number, a: AttachHint) {
  const outline = (r: Rect, dash: number[], width: number) => {
    g.setLineDash(dash);
    g.lineWidth = width + 2;
    g.strokeStyle = "rgba(255, 255, 255, 0.9)";
    g.beginPath();
    g.roundRect(r.x, r.y, r.w, r.h, 4);
    g.stroke();
    g.lineWidth = width;
    g.strokeStyle = PURPLE(1);
    g.stroke();
  };
  if (a.startRect) outline(a.startRect, [3, 3], 1);
  // An offer is dashed; a settled choice and a drawing are plain.
  if (a.rect) outline(a.rect, a.phase === "hover" ? [6, 4] : [], a.mark ? 1.5 : 2);
  g.setLineDash([]);
  if (a.underline) {
    g.fillStyle = PURPLE(1);
    g.fillRect(a.underline.x, a.underline.y, a.underline.w, 2);
  }
  if (!a.panel || a.rungs.length === 0) return;
  // The ladder under the outline (above it when there is no room), the current rung marked.
  g.font = "12px sans-serif";
  const lines = a.rungs.map((r) => (r.kind === "element" && r.role ? `${r.name} (${r.role.replace(/^AX/, "")})` : r.name));
  if (a.start) lines.push(`from ${a.start}`);
  const pw = Math.min(w - 8, Math.max(...lines.map((l) => g.measureText(l).width)) + 24);
  const ph = lines.length * ROW + 8;
  const anchor = a.rect ?? { x: 8, y: 8, w: 0, h: 0 };
  const px = Math.max(4, Math.min(w - pw - 4, anchor.x));
  const below = anchor.y + anchor.h + 6;
  const py = below + ph <= h ? below : Math.max(4, anchor.y - ph - 6);
  g.fillStyle = "rgba(32, 28, 44, 0.92)";
  g.beginPath();
  g.roundRect(px, py, pw, ph, 6);
  g.fill();
  lines.forEach((line, i) => {
    const y = py + 4 + i * ROW;
    if (i === a.index) {
      g.fillStyle = PURPLE(0.9);
      g.fillRect(px + 2, y, pw - 4, ROW);
    }
    g.fillStyle = i < a.rungs.length ? "#ffffff" : "rgba(255, 255, 255, 0.7)";
    g.fillText(line, px + 12, y + 14);
  });
}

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

function runGrid(canvas: HTMLCanvasElement, source: string) {
  let cursor: { x: number; y: number } | null = null;
  let hint: AttachHint | null = null;
  const draw = setUp(canvas, (g, w, h) => {
    if (hint) paintAttach(g, w, h, hint);
    g.fillStyle = PURPLE(0.55);
    g.fillRect(0, 0, w, 2);
    g.fillRect(0, h - 2, w, 2);
    g.fillRect(0, 2, 2, h - 4);
    g.fillRect(w - 2, 2, 2, h - 4);
    if (!cursor) return;
    g.setLineDash([]);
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
  let hintHeard = false;
  const takeHint = (p: unknown) => {
    hint = readAttachHint(p);
    const rung = hint ? hint.rungs[hint.index] : undefined;
    canvas.setAttribute("aria-label", rung ? `Grid, attach to ${rung.name}` : "Grid");
    canvas.dataset.attach = hint ? `${hint.phase}:${hint.index}:${hint.rungs.map((r) => r.name).join("|")}` : "";
    draw();
  };
  listen("overlay-grid:attach", (p) => {
    hintHeard = true;
    takeHint(p);
  });
  // The hint the overlay pushed before this page listened.
  invoke("overlay_attach_hint", { source }).then((p) => hintHeard || takeHint(p), () => {});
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
    const source = label.slice("overlay-grid:".length);
    runGrid(canvas, source);
    followClip(source);
  }
});
