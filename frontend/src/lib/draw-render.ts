// Draws shapes of the drawing model on a 2D canvas with the look of the program's native
// renderer: freehand strokes as filled outlines, arrows with markers and bends, outlines with
// erased stretches, text in the handwriting face with a halo, counter badges, highlight
// bands, pictures and redaction areas.
import { apply, compose, isLightColor, type Marker, type Point, type Shape, type Transform } from "./draw-scene";

export const TEXT_FONTS = '"Patrick Hand", "Comic Sans MS", "Comic Neue", "Chalkboard SE", "Comic Relief", cursive';
const BADGE_FONTS = "system-ui, -apple-system, 'Segoe UI', Roboto, Arial, sans-serif";

type XY = { x: number; y: number };
type PP = { x: number; y: number; p: number };

// ---- freehand outline ----

const R = 3.1416926535897933;
const steps = (n: number, count: number): number[] => {
  const out: number[] = [];
  let s = 0;
  for (let k = 0; k < count; k++) {
    s += 1 / n;
    out.push(s);
  }
  return out;
};
const STEPS13 = steps(13, 13);
const STEPS29 = steps(29, 29);
const CORNER = [0, ...STEPS13];

const sub = (a: XY, b: XY): XY => ({ x: a.x - b.x, y: a.y - b.y });
const add = (a: XY, b: XY): XY => ({ x: a.x + b.x, y: a.y + b.y });
const mul = (a: XY, k: number): XY => ({ x: a.x * k, y: a.y * k });
const len = (a: XY) => Math.hypot(a.x, a.y);
const unit = (a: XY): XY => {
  const l = len(a);
  return l === 0 ? { x: 0, y: 0 } : { x: a.x / l, y: a.y / l };
};
const per = (a: XY): XY => ({ x: a.y, y: -a.x });
const dot = (a: XY, b: XY) => a.x * b.x + a.y * b.y;
const rot = (p: XY, c: XY, r: number): XY => {
  const s = Math.sin(r);
  const co = Math.cos(r);
  const px = p.x - c.x;
  const py = p.y - c.y;
  return { x: c.x + co * px - s * py, y: c.y + s * px + co * py };
};

interface StrokePoint {
  point: XY;
  vector: XY;
  pressure: number;
  distance: number;
  running: number;
}

// The filled outline of a freehand stroke (pressure 0.5 where a point has none is the
// caller's); empty for no points or a size not above 0.
export function freehandOutline(input: { x: number; y: number; p?: number }[], size: number, simulate: boolean): XY[] {
  if (input.length === 0 || !(size > 0)) return [];
  const thinning = 0.6;
  const smoothing = 0.5;
  const streamline = 0.5;
  let pts = input.map((q) => ({ ...q }));
  if (pts.length === 2) {
    const a = pts[0];
    const b = pts[1];
    pts = [a, ...[1, 2, 3, 4].map((k) => ({ x: a.x + ((b.x - a.x) * k) / 4, y: a.y + ((b.y - a.y) * k) / 4, p: undefined }))];
  } else if (pts.length === 1) {
    pts.push({ x: pts[0].x + 1, y: pts[0].y + 1, p: pts[0].p });
  }
  const t = 0.15 + (1 - streamline) * 0.85;
  const P: StrokePoint[] = [
    { point: { x: pts[0].x, y: pts[0].y }, pressure: pts[0].p !== undefined && pts[0].p >= 0 ? pts[0].p : 0.25, vector: { x: 1, y: 1 }, distance: 0, running: 0 },
  ];
  let prev = P[0];
  let running = 0;
  let long = false;
  const max = pts.length - 1;
  for (let i = 1; i <= max; i++) {
    const q = pts[i];
    const point = i === max ? { x: q.x, y: q.y } : add(prev.point, mul(sub(q, prev.point), t));
    if (point.x === prev.point.x && point.y === prev.point.y) continue;
    const distance = len(sub(point, prev.point));
    running += distance;
    if (i < max && !long) {
      if (running < size) continue;
      long = true;
    }
    const sp: StrokePoint = {
      point,
      pressure: q.p !== undefined && q.p >= 0 ? q.p : 0.5,
      vector: unit(sub(prev.point, point)),
      distance,
      running,
    };
    P.push(sp);
    prev = sp;
  }
  P[0].vector = P.length >= 2 ? P[1].vector : { x: 0, y: 0 };

  const n = P.length;
  const L = P[n - 1].running;
  const minD = (size * smoothing) ** 2;
  let acc = P[0].pressure;
  for (const q of P.slice(0, Math.min(n, 10))) {
    let p: number;
    if (simulate) {
      const sp = Math.min(1, q.distance / size);
      const rp = Math.min(1, 1 - sp);
      p = Math.min(1, acc + (rp - acc) * sp * 0.275);
    } else {
      p = q.pressure;
    }
    acc = (acc + p) / 2;
  }
  let prevPressure = acc;
  let radius = size * (0.5 - thinning * (0.5 - P[n - 1].pressure));
  let prevVector = P[0].vector;
  let pl = P[0].point;
  let pr = P[0].point;
  let prevSharp = false;
  const left: XY[] = [];
  const right: XY[] = [];
  if (n === 1) {
    const start = sub(P[0].point, mul(unit(per({ x: -1, y: -1 })), radius));
    return STEPS13.map((s) => rot(start, P[0].point, 2 * R * s));
  }
  for (let i = 0; i < n; i++) {
    const point = P[i];
    const last = i === n - 1;
    if (!last && L - point.running < 3) continue;
    let pressure = point.pressure;
    if (simulate) {
      const sp = Math.min(1, point.distance / size);
      const rp = Math.min(1, 1 - sp);
      pressure = Math.min(1, prevPressure + (rp - prevPressure) * sp * 0.275);
    }
    radius = Math.max(size * (0.5 - thinning * (0.5 - pressure)), 0.01);
    const nextVector = last ? point.vector : P[i + 1].vector;
    const nextDot = last ? 1 : dot(point.vector, nextVector);
    const prevDot = dot(point.vector, prevVector);
    const sharp = prevDot < 0 && !prevSharp;
    const nextSharp = !last && nextDot < 0;
    if (sharp || nextSharp) {
      const offset = mul(per(prevVector), radius);
      for (const s of CORNER) {
        left.push(rot(sub(point.point, offset), point.point, R * s));
        right.push(rot(add(point.point, offset), point.point, -R * s));
      }
      pl = left[left.length - 1];
      pr = right[right.length - 1];
      if (nextSharp) prevSharp = true;
      continue;
    }
    prevSharp = false;
    if (last) {
      const offset = mul(per(point.vector), radius);
      left.push(sub(point.point, offset));
      right.push(add(point.point, offset));
      continue;
    }
    const offset = mul(per(add(nextVector, mul(sub(point.vector, nextVector), nextDot))), radius);
    const tl = sub(point.point, offset);
    if (i <= 1 || len(sub(pl, tl)) ** 2 > minD) {
      left.push(tl);
      pl = tl;
    }
    const tr = add(point.point, offset);
    if (i <= 1 || len(sub(pr, tr)) ** 2 > minD) {
      right.push(tr);
      pr = tr;
    }
    prevPressure = pressure;
    prevVector = point.vector;
  }
  const first = P[0].point;
  const startCap = right.length > 0 ? STEPS13.map((s) => rot(right[0], first, R * s)) : [];
  const end = P[n - 1];
  const direction = { x: -end.vector.y, y: end.vector.x };
  const endStart = add(end.point, mul(direction, radius));
  const endCap = STEPS29.map((s) => rot(endStart, end.point, 3 * R * s));
  return [...left, ...endCap, ...right.slice().reverse(), ...startCap];
}

// ---- outlines and cuts ----

interface Outline {
  points: XY[];
  params: number[];
}

function flatten(A: XY, B: XY, curve: { t: number; u: number } | undefined): XY[] {
  if (curve && curve.u !== 0) {
    const C = controlPoint(A, B, curve);
    const out = [A];
    for (let k = 1; k <= 23; k++) {
      const s = k / 24;
      out.push({
        x: (1 - s) ** 2 * A.x + 2 * (1 - s) * s * C.x + s * s * B.x,
        y: (1 - s) ** 2 * A.y + 2 * (1 - s) * s * C.y + s * s * B.y,
      });
    }
    out.push(B);
    return out;
  }
  return [A, B];
}

function handlePoint(A: XY, B: XY, curve: { t: number; u: number }): XY {
  return { x: A.x + curve.t * (B.x - A.x) - curve.u * (B.y - A.y), y: A.y + curve.t * (B.y - A.y) + curve.u * (B.x - A.x) };
}

function controlPoint(A: XY, B: XY, curve: { t: number; u: number }): XY {
  const P = handlePoint(A, B, curve);
  return { x: 2 * P.x - (A.x + B.x) / 2, y: 2 * P.y - (A.y + B.y) / 2 };
}

function withParams(points: XY[]): Outline {
  const d = [0];
  for (let i = 1; i < points.length; i++) d.push(d[i - 1] + len(sub(points[i], points[i - 1])));
  const total = d[d.length - 1];
  const params = d.map((v, i) => (total > 0 ? v / total : i / (points.length - 1)));
  params[params.length - 1] = 1;
  return { points, params };
}

function outlineOf(shape: Shape): Outline | null {
  const S = shape.transform;
  const g = shape.geometry;
  if (shape.type === "arrow") {
    if (!g.a || !g.b) return null;
    return withParams(flatten(apply(S, g.a.x, g.a.y), apply(S, g.b.x, g.b.y), g.curve));
  }
  const w = g.w ?? 0;
  const h = g.h ?? 0;
  if (shape.type === "rect") {
    return {
      points: [
        [0, 0],
        [w, 0],
        [w, h],
        [0, h],
        [0, 0],
      ].map(([x, y]) => apply(S, x, y)),
      params: [0, 0.25, 0.5, 0.75, 1],
    };
  }
  if (shape.type === "ellipse") {
    const points: XY[] = [];
    const params: number[] = [];
    for (let k = 0; k <= 128; k++) {
      const th = (k / 128) * Math.PI * 2;
      points.push(apply(S, w / 2 + (Math.abs(w) / 2) * Math.cos(th), h / 2 + (Math.abs(h) / 2) * Math.sin(th)));
      params.push(k / 128);
    }
    return { points, params };
  }
  return null;
}

function pointAt(path: Outline, s: number): XY {
  const { points, params } = path;
  if (points.length === 0) return { x: 0, y: 0 };
  if (s <= params[0]) return points[0];
  let j = 1;
  while (j < params.length && !(s <= params[j])) j++;
  if (j >= params.length) return points[points.length - 1];
  const span = params[j] - params[j - 1];
  const f = span > 0 ? (s - params[j - 1]) / span : 0;
  return add(points[j - 1], mul(sub(points[j], points[j - 1]), f));
}

function subOutline(path: Outline, a: number, b: number): XY[] {
  const out = [pointAt(path, a)];
  const n = Math.min(path.points.length, path.params.length);
  for (let i = 0; i < n; i++) if (path.params[i] > a && path.params[i] < b) out.push(path.points[i]);
  out.push(pointAt(path, b));
  return out;
}

// The stretch of the shape's outline (arrow, rectangle, ellipse) that an eraser of the given
// reach takes at a point, as outline parameters [from, to]; null when the eraser misses the
// outline or the shape has none.
export function eraserCut(shape: Shape, at: XY, reach: number): [number, number] | null {
  const path = outlineOf(shape);
  if (!path || path.points.length < 2) return null;
  const { points, params } = path;
  let total = 0;
  for (let i = 1; i < points.length; i++) total += len(sub(points[i], points[i - 1]));
  if (total <= 0) return null;
  let best: { d: number; s: number } | null = null;
  for (let i = 1; i < points.length; i++) {
    const p = points[i - 1];
    const v = sub(points[i], p);
    const l2 = v.x * v.x + v.y * v.y;
    const f = l2 > 0 ? Math.max(0, Math.min(1, ((at.x - p.x) * v.x + (at.y - p.y) * v.y) / l2)) : 0;
    const d = len(sub(add(p, mul(v, f)), at));
    if (!best || d < best.d) best = { d, s: params[i - 1] + f * (params[i] - params[i - 1]) };
  }
  if (!best || best.d > reach + shape.style.size / 2) return null;
  const half = reach / total;
  return [Math.max(0, best.s - half), Math.min(1, best.s + half)];
}

export function visibleIntervals(cuts: [number, number][]): [number, number][] {
  const kept = cuts
    .map(([x, y]) => [Math.max(0, Math.min(x, y)), Math.min(1, Math.max(x, y))] as [number, number])
    .filter(([lo, hi]) => hi - lo > 1e-6)
    .sort((p, q) => p[0] - q[0]);
  const merged: [number, number][] = [];
  for (const c of kept) {
    const last = merged[merged.length - 1];
    if (last && last[1] + 1e-6 >= c[0]) last[1] = Math.max(last[1], c[1]);
    else merged.push([c[0], c[1]]);
  }
  const out: [number, number][] = [];
  let start = 0;
  for (const [lo, hi] of merged) {
    if (lo - start > 1e-6) out.push([start, lo]);
    start = hi;
  }
  if (1 - start > 1e-6) out.push([start, 1]);
  return out;
}

// ---- shapes ----

export interface RenderOptions {
  // The picture of an image shape, or null while it is not there.
  image?: (shape: Shape) => CanvasImageSource | null;
  // What lies beneath the canvas, stretched over the canvas's user space before the view
  // transform (width × height units); mosaic and blur areas are made from it.
  backdrop?: Backdrop | null;
}

export interface Backdrop {
  picture: CanvasImageSource;
  // The part of the picture that lies beneath: from (left, top), pictureWidth × pictureHeight
  // of its pixels (the whole picture when left and top are absent and the sizes are its own).
  left?: number;
  top?: number;
  pictureWidth: number;
  pictureHeight: number;
  width: number;
  height: number;
}

function strokePath(g: CanvasRenderingContext2D, T: Transform, pts: XY[], close = false) {
  g.beginPath();
  pts.forEach((p, i) => {
    const q = apply(T, p.x, p.y);
    if (i === 0) g.moveTo(q.x, q.y);
    else g.lineTo(q.x, q.y);
  });
  if (close) g.closePath();
  g.stroke();
}

export function drawMarker(g: CanvasRenderingContext2D, x: number, y: number, th: number, M: number, kind: Marker) {
  const c = Math.cos(th);
  const s = Math.sin(th);
  g.beginPath();
  switch (kind) {
    case "arrow": {
      const a = 0.4487989505128276;
      g.moveTo(x, y);
      g.lineTo(x - M * Math.cos(th - a), y - M * Math.sin(th - a));
      g.moveTo(x, y);
      g.lineTo(x - M * Math.cos(th + a), y - M * Math.sin(th + a));
      g.stroke();
      break;
    }
    case "triangle":
      g.moveTo(x, y);
      g.lineTo(x - 0.9 * M * c - 0.42 * M * s, y - 0.9 * M * s + 0.42 * M * c);
      g.lineTo(x - 0.9 * M * c + 0.42 * M * s, y - 0.9 * M * s - 0.42 * M * c);
      g.closePath();
      g.fill();
      break;
    case "dot":
      g.arc(x, y, 0.3 * M, 0, Math.PI * 2);
      g.fill();
      break;
    case "circle":
      g.arc(x, y, 0.3 * M, 0, Math.PI * 2);
      g.save();
      g.fillStyle = "#ffffff";
      g.fill();
      g.restore();
      g.stroke();
      break;
    case "bar":
      g.moveTo(x - 0.45 * M * s, y + 0.45 * M * c);
      g.lineTo(x + 0.45 * M * s, y - 0.45 * M * c);
      g.stroke();
      break;
    default:
      break;
  }
}

function drawStroke(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const pts = shape.geometry.points ?? [];
  if (pts.length === 0) return;
  const simulate = !pts.some((p: Point) => typeof p.p === "number");
  const mapped: PP[] = pts.map((p) => {
    const local = apply(shape.transform, p.x, p.y);
    const q = apply(T, local.x, local.y);
    return { x: q.x, y: q.y, p: typeof p.p === "number" ? p.p : 0.5 };
  });
  const outline = freehandOutline(mapped, shape.style.size * T[0], simulate);
  const n = outline.length;
  if (n === 0) return;
  const mid = (a: XY, b: XY) => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  g.fillStyle = shape.style.color;
  g.beginPath();
  const m0 = mid(outline[0], outline[n - 1]);
  g.moveTo(m0.x, m0.y);
  for (let i = 0; i < n; i++) {
    const e = mid(outline[i], outline[(i + 1) % n]);
    g.quadraticCurveTo(outline[i].x, outline[i].y, e.x, e.y);
  }
  g.closePath();
  g.fill("nonzero");
}

function drawArrow(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const geo = shape.geometry;
  if (!geo.a || !geo.b) return;
  const A = apply(shape.transform, geo.a.x, geo.a.y);
  const B = apply(shape.transform, geo.b.x, geo.b.y);
  if (len(sub(B, A)) < 2) return;
  g.strokeStyle = shape.style.color;
  g.fillStyle = shape.style.color;
  g.lineWidth = shape.style.size * T[0];
  g.lineCap = "round";
  const bent = geo.curve !== undefined && geo.curve !== null && geo.curve.u !== 0;
  const C = bent ? controlPoint(A, B, geo.curve!) : null;
  const cuts = geo.cuts ?? [];
  if (cuts.length === 0) {
    g.beginPath();
    const ta = apply(T, A.x, A.y);
    const tb = apply(T, B.x, B.y);
    g.moveTo(ta.x, ta.y);
    if (C) {
      const tc = apply(T, C.x, C.y);
      g.quadraticCurveTo(tc.x, tc.y, tb.x, tb.y);
    } else {
      g.lineTo(tb.x, tb.y);
    }
    g.stroke();
  } else {
    const path = withParams(flatten(A, B, geo.curve));
    let L = 0;
    for (let i = 1; i < path.points.length; i++) L += len(sub(path.points[i], path.points[i - 1]));
    const pad = L > 0 ? (shape.style.size * 0.5) / L : 0;
    for (const [s, e] of visibleIntervals(cuts)) {
      let from = s;
      let to = e;
      let cap: CanvasLineCap = "round";
      if (s <= 0 && e < 1) to = Math.max(s, e - pad);
      else if (s > 0 && e >= 1) from = Math.min(e, s + pad);
      else if (s > 0 && e < 1) cap = "butt";
      if (!(to > from)) continue;
      g.lineCap = cap;
      strokePath(g, T, subOutline(path, from, to));
    }
  }
  const markers = shape.style.markers ?? { a: "none", b: "arrow", mid: "none" };
  const M = Math.max(3 * g.lineWidth, 10);
  const covered = (v: number) => cuts.some(([f, t]) => f <= v && v <= t);
  const mark = (Q: XY, d: XY, kind: Marker) => {
    const u = unit(d);
    const tq = apply(T, Q.x, Q.y);
    const td = apply(T, Q.x + u.x, Q.y + u.y);
    g.lineCap = "round";
    drawMarker(g, tq.x, tq.y, Math.atan2(td.y - tq.y, td.x - tq.x), M, kind);
  };
  if (markers.a !== "none" && !covered(0)) mark(A, sub(A, C ?? B), markers.a);
  if (markers.b !== "none" && !covered(1)) mark(B, sub(B, C ?? A), markers.b);
  if (markers.mid !== "none" && !covered(0.5)) {
    const P = C ? handlePoint(A, B, geo.curve!) : mul(add(A, B), 0.5);
    mark(P, sub(B, A), markers.mid);
  }
}

function drawOutline(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const path = outlineOf(shape);
  if (!path || path.points.length < 2) return;
  g.strokeStyle = shape.style.color;
  g.lineWidth = shape.style.size * T[0];
  const cuts = shape.geometry.cuts ?? [];
  if (cuts.length === 0) {
    strokePath(g, T, path.points.slice(0, -1), true);
    return;
  }
  g.lineCap = "butt";
  for (const [s, e] of visibleIntervals(cuts)) strokePath(g, T, subOutline(path, s, e));
}

function setMatrix(g: CanvasRenderingContext2D, m: Transform) {
  g.transform(m[0], m[1], m[2], m[3], m[4], m[5]);
}

function drawBox(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const w = shape.geometry.w ?? 0;
  const h = shape.geometry.h ?? 0;
  if (shape.style.fill) {
    g.save();
    setMatrix(g, compose(T, shape.transform));
    g.fillStyle = shape.style.fill;
    if (shape.type === "rect") {
      g.fillRect(0, 0, w, h);
    } else {
      g.beginPath();
      g.ellipse(w / 2, h / 2, Math.abs(w) / 2, Math.abs(h) / 2, 0, 0, Math.PI * 2);
      g.fill("nonzero");
    }
    g.restore();
  }
  drawOutline(g, T, shape);
}

const fontPx = (f: number) => `${Number(f.toFixed(6))}px`;

function drawText(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const S = shape.transform;
  const text = shape.geometry.text ?? "";
  const lines = text.split("\n");
  let f = shape.style.fontSize ?? 24;
  let layout: Transform = S;
  if (shape.geometry.constrained === true) {
    const fix = (v: number) => (Number.isFinite(v) && v > 0 ? v : 1);
    const gx = fix(Math.hypot(S[0], S[1]));
    const ky = fix(Math.hypot(S[2], S[3]));
    layout = [S[0] / gx, S[1] / gx, S[2] / ky, S[3] / ky, S[4], S[5]];
    const bw = (shape.geometry.w ?? 0) * gx;
    const bh = (shape.geometry.h ?? 0) * ky;
    g.save();
    g.font = `${fontPx(f)} ${TEXT_FONTS}`;
    const W = Math.max(0, ...lines.map((l) => g.measureText(l).width));
    g.restore();
    let fv = Math.min(f, bh / (1.2 * lines.length));
    if (Number.isNaN(fv)) fv = f;
    let f2 = W > 0 ? Math.min(fv, (f * bw) / W) : fv;
    if (Number.isNaN(f2)) f2 = fv;
    f = Math.max(f2, 2);
  }
  setMatrix(g, compose(T, layout));
  g.font = `${fontPx(f)} ${TEXT_FONTS}`;
  g.textBaseline = "alphabetic";
  const m = g.measureText("Mg");
  const A = Number.isFinite(m.fontBoundingBoxAscent) ? m.fontBoundingBoxAscent : 0.8 * f;
  const D = Number.isFinite(m.fontBoundingBoxDescent) ? m.fontBoundingBoxDescent : 0.2 * f;
  const y0 = A + (1.2 * f - (A + D)) / 2;
  g.strokeStyle = isLightColor(shape.style.color) ? "#000000" : "#FFFFFF";
  g.lineWidth = Math.max(0.06 * f, 0.5);
  g.lineJoin = "round";
  g.miterLimit = 2;
  g.fillStyle = shape.style.color;
  lines.forEach((line, k) => {
    if (line === "") return;
    const y = y0 + 1.2 * f * k;
    g.strokeText(line, 0, y);
    g.fillText(line, 0, y);
  });
}

function drawCounter(g: CanvasRenderingContext2D, T: Transform, shape: Shape) {
  const r = shape.geometry.r ?? 0;
  setMatrix(g, compose(T, shape.transform));
  g.beginPath();
  g.arc(r, r, r, 0, Math.PI * 2);
  g.fillStyle = shape.style.color;
  g.fill();
  g.fillStyle = isLightColor(shape.style.color) ? "#111111" : "#FFFFFF";
  g.font = `bold ${Math.floor(1.15 * r + 0.5)}px ${BADGE_FONTS}`;
  g.textAlign = "center";
  g.textBaseline = "alphabetic";
  const label = String(shape.geometry.n ?? 0);
  const m = g.measureText(label);
  g.fillText(label, r, r + (m.actualBoundingBoxAscent - m.actualBoundingBoxDescent) / 2);
}

// The area of the backdrop under a redaction, reduced to `cols` × `rows` pixels (a cheap
// average of each cell); null when the backdrop does not reach the area.
function reducedBackdrop(b: Backdrop, M: Transform, w: number, h: number, cols: number, rows: number) {
  const corners = [apply(M, 0, 0), apply(M, w, 0), apply(M, w, h), apply(M, 0, h)];
  const x0 = Math.min(...corners.map((p) => p.x));
  const y0 = Math.min(...corners.map((p) => p.y));
  const x1 = Math.max(...corners.map((p) => p.x));
  const y1 = Math.max(...corners.map((p) => p.y));
  if (!(b.width > 0 && b.height > 0 && x1 > x0 && y1 > y0 && cols > 0 && rows > 0)) return null;
  const kx = b.pictureWidth / b.width;
  const ky = b.pictureHeight / b.height;
  const small = document.createElement("canvas");
  small.width = cols;
  small.height = rows;
  const c = small.getContext("2d");
  if (!c) return null;
  c.imageSmoothingEnabled = true;
  c.imageSmoothingQuality = "high";
  c.drawImage(b.picture, (b.left ?? 0) + x0 * kx, (b.top ?? 0) + y0 * ky, Math.max(1, (x1 - x0) * kx), Math.max(1, (y1 - y0) * ky), 0, 0, cols, rows);
  return small;
}

// A redaction area over a live screen: blocks (or a blur) made from the backdrop of what
// lies beneath when the page has one; without it the page cannot read the screen, so it
// shows the area as opaque blocks (or a frosted wash for a blur) that hide it on screen.
function drawMosaic(g: CanvasRenderingContext2D, T: Transform, shape: Shape, backdrop?: Backdrop | null) {
  const w = shape.geometry.w ?? 0;
  const h = shape.geometry.h ?? 0;
  const style = shape.style.mosaic ?? { effect: "mosaic", strength: shape.style.size };
  const M = compose(T, shape.transform);
  setMatrix(g, M);
  const blur = style.effect === "blur";
  const cell = blur ? Math.max(4, 4 * style.strength) : Math.max(4, 3 * style.strength);
  const cols = Math.max(1, Math.ceil(w / cell));
  const rows = Math.max(1, Math.ceil(h / cell));
  const small = backdrop ? reducedBackdrop(backdrop, M, w, h, cols, rows) : null;
  if (small) {
    g.beginPath();
    g.rect(0, 0, w, h);
    g.clip();
    // Blocks keep their edges; a blur lets the reduced picture run smoothly into itself.
    g.imageSmoothingEnabled = blur;
    g.drawImage(small, 0, 0, cols, rows, 0, 0, blur ? w : cols * cell, blur ? h : rows * cell);
  } else if (blur) {
    g.fillStyle = "rgba(200, 200, 206, 0.92)";
    g.fillRect(0, 0, w, h);
  } else {
    const cell = Math.max(4, 3 * style.strength);
    for (let y = 0, row = 0; y < h; y += cell, row++) {
      for (let x = 0, col = 0; x < w; x += cell, col++) {
        const shade = 120 + ((row * 7 + col * 13) % 5) * 18;
        g.fillStyle = `rgb(${shade}, ${shade}, ${shade + 6})`;
        g.fillRect(x, y, Math.min(cell, w - x), Math.min(cell, h - y));
      }
    }
  }
  if (style.scrim !== undefined && style.scrim > 0) {
    g.globalAlpha = Math.min(1, style.scrim);
    g.fillStyle = shape.style.background ?? "#F6F2EC";
    g.fillRect(0, 0, w, h);
  }
}

export function renderShape(g: CanvasRenderingContext2D, T: Transform, shape: Shape, options: RenderOptions = {}) {
  g.save();
  switch (shape.type) {
    case "stroke":
      drawStroke(g, T, shape);
      break;
    case "arrow":
      drawArrow(g, T, shape);
      break;
    case "rect":
    case "ellipse":
      drawBox(g, T, shape);
      break;
    case "text":
      drawText(g, T, shape);
      break;
    case "highlight":
      setMatrix(g, compose(T, shape.transform));
      g.fillStyle = shape.style.color;
      g.fillRect(0, 0, shape.geometry.w ?? 0, shape.geometry.h ?? 0);
      break;
    case "image": {
      const picture = options.image?.(shape) ?? null;
      if (picture) {
        setMatrix(g, compose(T, shape.transform));
        g.drawImage(picture, 0, 0, shape.geometry.w ?? 0, shape.geometry.h ?? 0);
      }
      break;
    }
    case "counter":
      drawCounter(g, T, shape);
      break;
    case "mosaic":
      drawMosaic(g, T, shape, options.backdrop);
      break;
    default:
      break;
  }
  g.restore();
}

// Clears the canvas and draws the shapes in their order through the view transform.
export function renderScene(g: CanvasRenderingContext2D, T: Transform, shapes: readonly Shape[], options: RenderOptions = {}) {
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, g.canvas.width, g.canvas.height);
  g.restore();
  for (const s of shapes) renderShape(g, T, s, options);
}
