// The drawing model the overlay pages share with the native side: shape records in page
// units (a page is 1000 units wide), the put operations that build a drawing field by field
// (the newest stamp wins per field), and the drawing order of the merged shapes.

export type Transform = [number, number, number, number, number, number];
export const IDENTITY: Transform = [1, 0, 0, 1, 0, 0];

export interface Point {
  x: number;
  y: number;
  p?: number;
  t?: number;
}

export type ShapeType =
  | "stroke"
  | "arrow"
  | "rect"
  | "ellipse"
  | "text"
  | "highlight"
  | "image"
  | "counter"
  | "mosaic"
  | "ruler";
export const SHAPE_TYPES: readonly ShapeType[] = [
  "stroke",
  "arrow",
  "rect",
  "ellipse",
  "text",
  "highlight",
  "image",
  "counter",
  "mosaic",
  "ruler",
];
export type Marker = "none" | "arrow" | "triangle" | "dot" | "circle" | "bar";
export type MosaicEffect = "mosaic" | "blur" | "honeycomb";

export interface Geometry {
  points?: Point[];
  a?: Point;
  b?: Point;
  curve?: { t: number; u: number };
  cuts?: [number, number][];
  w?: number;
  h?: number;
  text?: string;
  constrained?: boolean;
  marked?: string;
  src?: string;
  blob?: { hash: string; w: number; h: number; type: string };
  n?: number;
  r?: number;
  unit?: string;
}

export interface Style {
  color: string;
  size: number;
  fill?: string;
  fontSize?: number;
  markers?: { a: Marker; b: Marker; mid: Marker };
  mosaic?: { effect: MosaicEffect; strength: number; scrim?: number };
  background?: string;
  highlight?: string;
  marker?: boolean;
}

export interface Shape {
  id: string;
  type: ShapeType;
  transform: Transform;
  geometry: Geometry;
  style: Style;
  z: string;
}

export const DEFAULT_STYLE: Style = { color: "#C8102E", size: 4, background: "#F6F2EC" };

export interface Stamp {
  c: number;
  a: string;
}
export interface PutOp {
  kind?: string;
  id: string;
  stamp: Stamp;
  fields: Record<string, unknown>;
}

const SHAPE_FIELDS = [
  "type",
  "transform",
  "geometry",
  "style",
  "z",
  "parentId",
  "transformInheritance",
  "anchors",
  "pivot",
  "deleted",
];
const FRAME_FIELDS = ["pose", "size", "pivot", "target", "deleted"];

// x is newer than y: a greater counter, or the same counter and a greater author id.
export function newer(x: Stamp, y: Stamp): boolean {
  if (x.c !== y.c) return x.c > y.c;
  return x.a > y.a;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// The hex digits of a hex colour in lower case, or null.
export function normalizeHex(color: string): string | null {
  let s = color.trim();
  if (s.startsWith("#")) s = s.slice(1);
  if (s === "" || !/^[0-9a-fA-F]+$/.test(s)) return null;
  s = s.toLowerCase();
  if (s.length === 3 || s.length === 4) return [...s].map((c) => c + c).join("");
  return s.length === 6 || s.length === 8 ? s : null;
}

// The colour with the alpha `o` (0..1); a colour that is no hex colour is left as it is.
export function colorWithAlpha(color: string, o: number): string {
  const hex = normalizeHex(color);
  if (hex === null) return color;
  const a = Math.min(1, Math.max(0, o));
  if (a >= 1) return "#" + hex.slice(0, 6);
  const byte = Math.min(255, Math.max(0, Math.round(a * 255)));
  return "#" + hex.slice(0, 6) + byte.toString(16).padStart(2, "0");
}

// A light colour takes a dark halo; strings that are no six-digit colour count as light.
export function isLightColor(color: string): boolean {
  let s = color.trim();
  if (s.startsWith("#")) s = s.slice(1);
  if (!/^[0-9a-fA-F]*$/.test(s)) return true;
  if (s.length === 3) s = [...s].map((c) => c + c).join("");
  if (s.length !== 6) return true;
  const r = parseInt(s.slice(0, 2), 16);
  const g = parseInt(s.slice(2, 4), 16);
  const b = parseInt(s.slice(4, 6), 16);
  return 0.299 * r + 0.587 * g + 0.114 * b > 140;
}

// Older writers' forms: a "line" is an arrow without markers, and a style "opacity" goes
// into the colours' alpha.
function rewriteShapeFields(fields: Record<string, unknown>): Record<string, unknown> {
  const out = { ...fields };
  if (out.type === "line") {
    out.type = "arrow";
    if (isObject(out.style)) {
      const style = { ...out.style };
      if (style.markers === undefined || style.markers === null) {
        style.markers = { a: "none", b: "none", mid: "none" };
      }
      out.style = style;
    }
  }
  if (isObject(out.style) && typeof out.style.opacity === "number") {
    const style = { ...out.style };
    const o = style.opacity as number;
    delete style.opacity;
    if (typeof style.color === "string") style.color = colorWithAlpha(style.color, o);
    if (typeof style.fill === "string") style.fill = colorWithAlpha(style.fill, o);
    out.style = style;
  }
  return out;
}

interface SceneRecord {
  fields: Record<string, unknown>;
  stamps: Record<string, Stamp>;
  // The typed view, built on first use and dropped when a merge changes the record.
  view?: Shape | null;
}

function merge(record: SceneRecord, fields: Record<string, unknown>, stamp: Stamp, list: string[]): boolean {
  let changed = false;
  for (const name of list) {
    if (!(name in fields)) continue;
    const s = record.stamps[name];
    if (s === undefined || newer(stamp, s)) {
      record.fields[name] = structuredClone(fields[name]);
      record.stamps[name] = { c: stamp.c, a: stamp.a };
      changed = true;
    }
  }
  return changed;
}

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function readTransform(v: unknown): Transform | null {
  if (v === undefined || v === null) return [...IDENTITY];
  if (!Array.isArray(v) || v.length !== 6 || !v.every(isNum)) return null;
  return v as Transform;
}

function readStyle(v: unknown): Style | null {
  if (v === undefined || v === null) return { ...DEFAULT_STYLE };
  if (Array.isArray(v)) {
    if (typeof v[0] !== "string" || !isNum(v[1])) return null;
    return { color: v[0], size: v[1] };
  }
  if (!isObject(v) || typeof v.color !== "string" || !isNum(v.size)) return null;
  return v as unknown as Style;
}

// The typed view of a shape record, or null when its fields do not make one.
function shapeView(id: string, f: Record<string, unknown>): Shape | null {
  if (f.deleted === true) return null;
  if (typeof f.type !== "string" || !SHAPE_TYPES.includes(f.type as ShapeType)) return null;
  if (!isObject(f.geometry) || typeof f.z !== "string") return null;
  const transform = readTransform(f.transform);
  const style = readStyle(f.style);
  if (!transform || !style) return null;
  return { id, type: f.type as ShapeType, transform, geometry: f.geometry as Geometry, style, z: f.z };
}

interface FrameView {
  pose: { x: number; y: number; scaleX: number; scaleY: number; rotation: number };
  size: { w: number; h: number };
  pivot: { x: number; y: number };
}

function frameView(f: Record<string, unknown>): FrameView | null {
  if (f.deleted === true) return null;
  const pose = f.pose as FrameView["pose"];
  const size = f.size as FrameView["size"];
  const pivot = f.pivot as FrameView["pivot"];
  if (!isObject(pose) || !["x", "y", "scaleX", "scaleY", "rotation"].every((k) => isNum((pose as never)[k]))) return null;
  if (!isObject(size) || !isNum(size.w) || !isNum(size.h)) return null;
  if (!isObject(pivot) || !isNum(pivot.x) || !isNum(pivot.y)) return null;
  return { pose, size, pivot };
}

// M × N: N applied first.
export function compose(m: Transform, n: Transform): Transform {
  return [
    m[0] * n[0] + m[2] * n[1],
    m[1] * n[0] + m[3] * n[1],
    m[0] * n[2] + m[2] * n[3],
    m[1] * n[2] + m[3] * n[3],
    m[0] * n[4] + m[2] * n[5] + m[4],
    m[1] * n[4] + m[3] * n[5] + m[5],
  ];
}

// The inverse of an invertible transform (the identity for one that is not).
export function invert(m: Transform): Transform {
  const det = m[0] * m[3] - m[1] * m[2];
  if (!Number.isFinite(det) || Math.abs(det) < 1e-12) return [...IDENTITY];
  const a = m[3] / det;
  const b = -m[1] / det;
  const c = -m[2] / det;
  const d = m[0] / det;
  return [a, b, c, d, -(a * m[4] + c * m[5]), -(b * m[4] + d * m[5])];
}

// An ordering key strictly between `lo` and `hi` (either may be absent: no bound), made of
// printable characters; keys compare as strings.
export function keyBetween(lo: string | null, hi: string | null): string {
  const low = lo ?? "";
  let high = hi;
  let key = "";
  for (let i = 0; ; i += 1) {
    const cl = i < low.length ? low.charCodeAt(i) : 0x20;
    const ch = high !== null && i < high.length ? high.charCodeAt(i) : 0x7f;
    if (ch - cl > 1) return key + String.fromCharCode((cl + ch) >> 1);
    key += String.fromCharCode(cl);
    // Below the upper bound already: the rest need only pass the lower one.
    if (ch > cl) high = null;
  }
}

export function apply(m: Transform, x: number, y: number): { x: number; y: number } {
  return { x: m[0] * x + m[2] * y + m[4], y: m[1] * x + m[3] * y + m[5] };
}

function frameMatrix(f: FrameView, rotation: boolean, scale: boolean): Transform {
  const sx = scale ? f.pose.scaleX : 1;
  const sy = scale ? f.pose.scaleY : 1;
  const t = rotation ? f.pose.rotation : 0;
  const c = Math.cos(t);
  const s = Math.sin(t);
  const px = f.size.w * f.pivot.x;
  const py = f.size.h * f.pivot.y;
  return [sx * c, sx * s, -sy * s, sy * c, f.pose.x - px * sx * c + py * sy * s, f.pose.y - px * sx * s - py * sy * c];
}

const byteLess = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

// A drawing merged from put operations in any order.
export class SceneStore {
  private shapes = new Map<string, SceneRecord>();
  private frames = new Map<string, SceneRecord>();
  // Where the things that frames follow are now (page units), by target id: a frame with
  // such a target has its base box's corner there.
  private followed = new Map<string, { x: number; y: number }>();
  // The drawing order of the last listing, kept until anything changes.
  private listing: Shape[] | null = null;

  // The ids of the windows and elements that live frames follow, each once, sorted.
  frameTargets(): string[] {
    const ids = new Set<string>();
    for (const r of this.frames.values()) {
      const t = r.fields.target;
      if (r.fields.deleted !== true && isObject(t) && typeof t.id === "string" && t.id.length > 0) ids.add(t.id);
    }
    return [...ids].sort(byteLess);
  }

  // The window or element that the frame a shape hangs on follows; null for a shape that
  // hangs on nothing, or on a frame that only holds a group.
  targetOf(id: string): string | null {
    const parent = this.shapes.get(id)?.fields.parentId;
    if (typeof parent !== "string" || parent.length === 0) return null;
    const frame = this.frames.get(parent);
    if (!frame || frame.fields.deleted === true) return null;
    const t = frame.fields.target;
    return isObject(t) && typeof t.id === "string" && t.id.length > 0 ? t.id : null;
  }

  // A followed thing moved to (x, y); answers whether a frame follows it.
  follow(id: string, x: number, y: number): boolean {
    const was = this.followed.get(id);
    if (was && was.x === x && was.y === y) return false;
    this.followed.set(id, { x, y });
    this.listing = null;
    return this.frameTargets().includes(id);
  }

  applyPut(op: PutOp): boolean {
    if (!isObject(op) || typeof op.id !== "string" || !isObject(op.stamp) || !isObject(op.fields)) return false;
    const stamp = op.stamp as Stamp;
    if (!isNum(stamp.c) || typeof stamp.a !== "string") return false;
    const frame = op.kind === "frame";
    const table = frame ? this.frames : this.shapes;
    let record = table.get(op.id);
    if (!record) {
      record = { fields: {}, stamps: {} };
      table.set(op.id, record);
    }
    const fields = frame ? op.fields : rewriteShapeFields(op.fields);
    const changed = merge(record, fields, stamp, frame ? FRAME_FIELDS : SHAPE_FIELDS);
    if (changed) {
      record.view = undefined;
      this.listing = null;
    }
    return changed;
  }

  applyBatch(ops: readonly unknown[]): boolean {
    let changed = false;
    for (const op of ops) if (this.applyPut(op as PutOp)) changed = true;
    return changed;
  }

  clear() {
    this.shapes.clear();
    this.frames.clear();
    this.followed.clear();
    this.listing = null;
  }

  // The current value of one field of a shape record (undefined when never set).
  field(id: string, name: string): unknown {
    return this.shapes.get(id)?.fields[name];
  }

  // The record's fields as they stand (a copy), for a document.
  records(): { id: string; fields: Record<string, unknown> }[] {
    return [...this.shapes.entries()].map(([id, r]) => ({ id, fields: structuredClone(r.fields) }));
  }

  // The frame a shape hangs on, when it has a live one: its id, whether it follows a window
  // or element (an attached drawing) or only holds a group, and its matrix for that shape.
  parentOf(id: string): { id: string; attached: boolean; matrix: Transform } | null {
    const f = this.shapes.get(id)?.fields;
    if (!f || typeof f.parentId !== "string" || f.parentId.length === 0) return null;
    const frame = this.frame(f.parentId);
    if (!frame) return null;
    const inh = isObject(f.transformInheritance) ? f.transformInheritance : null;
    const both = inh && typeof inh.rotation === "boolean" && typeof inh.scale === "boolean";
    const t = this.frames.get(f.parentId)!.fields.target;
    return {
      id: f.parentId,
      attached: isObject(t) && typeof t.id === "string" && t.id.length > 0,
      matrix: frameMatrix(frame, both ? (inh.rotation as boolean) : true, both ? (inh.scale as boolean) : true),
    };
  }

  shape(id: string): Shape | null {
    const r = this.shapes.get(id);
    if (!r) return null;
    if (r.view === undefined) r.view = shapeView(id, r.fields);
    return r.view;
  }

  private frame(id: string): FrameView | null {
    const r = this.frames.get(id);
    const view = r ? frameView(r.fields) : null;
    const t = r?.fields.target;
    const at = view && isObject(t) && typeof t.id === "string" ? this.followed.get(t.id) : undefined;
    if (!view || !at) return view;
    // The pivot sits where it lies in a box whose corner is at the followed point.
    const { scaleX, scaleY } = view.pose;
    return {
      ...view,
      pose: { ...view.pose, x: at.x + view.size.w * view.pivot.x * scaleX, y: at.y + view.size.h * view.pivot.y * scaleY },
    };
  }

  // Every drawable shape, resolved through its frame, in drawing order: mosaics first, then
  // by z and id.
  resolvedShapes(): Shape[] {
    if (this.listing) return this.listing.slice();
    const views: Shape[] = [];
    for (const id of this.shapes.keys()) {
      const v = this.shape(id);
      if (v && v.type !== "ruler") views.push(v);
    }
    views.sort((x, y) => {
      const mx = x.type === "mosaic" ? 0 : 1;
      const my = y.type === "mosaic" ? 0 : 1;
      return mx - my || byteLess(x.z, y.z) || byteLess(x.id, y.id);
    });
    this.listing = views.map((v) => this.resolve(v));
    return this.listing.slice();
  }

  private resolve(shape: Shape): Shape {
    const f = this.shapes.get(shape.id)!.fields;
    const parent = typeof f.parentId === "string" && f.parentId.length > 0 ? this.frame(f.parentId) : null;
    const inh = isObject(f.transformInheritance) ? f.transformInheritance : null;
    const rotation = inh && typeof inh.rotation === "boolean" && typeof inh.scale === "boolean" ? inh.rotation : true;
    const scale = inh && typeof inh.rotation === "boolean" && typeof inh.scale === "boolean" ? inh.scale : true;
    const world = parent ? compose(frameMatrix(parent, rotation as boolean, scale as boolean), shape.transform) : shape.transform;
    if (shape.type === "arrow" && isObject(f.anchors)) {
      const at = (end: "a" | "b") => {
        const anchor = (f.anchors as Record<string, unknown>)[end];
        if (!isObject(anchor) || typeof anchor.frameId !== "string" || !isObject(anchor.at)) return null;
        const fr = this.frame(anchor.frameId);
        const p = anchor.at as unknown as Point;
        return fr && isNum(p.x) && isNum(p.y) ? apply(frameMatrix(fr, true, true), p.x, p.y) : null;
      };
      const A = at("a");
      const B = at("b");
      if (A || B) {
        const own = (p: Point | undefined) => apply(world, p?.x ?? 0, p?.y ?? 0);
        return {
          ...shape,
          transform: [...IDENTITY],
          geometry: { a: A ?? own(shape.geometry.a), b: B ?? own(shape.geometry.b), curve: shape.geometry.curve },
        };
      }
    }
    return { ...shape, transform: world };
  }
}
