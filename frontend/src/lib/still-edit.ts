// The still editor's marks and what a save, a draft or a preview sends of them: the draw
// shapes in the scene's units, the logical annotations and mosaics derived from them, and the
// edit submission the capture commands read.

import type { ShapeType } from "./draw-scene";

export type Xy = { x: number; y: number };
export type Box4 = [number, number, number, number];
export type MosaicEffect = "mosaic" | "blur" | "honeycomb";

// One draw shape as the drawing pages hold it.
export interface DrawShape {
  id: string;
  type: ShapeType;
  transform: [number, number, number, number, number, number];
  geometry: {
    points?: Xy[];
    a?: Xy;
    b?: Xy;
    curve?: { t: number; u: number };
    w?: number;
    h?: number;
    text?: string;
    marked?: string;
    src?: string;
    blob?: { hash: string };
    n?: number;
    r?: number;
  };
  style: {
    color: string;
    size: number;
    fontSize?: number;
    markers?: { a: string; b: string; mid: string };
    mosaic?: { effect: MosaicEffect; strength: number; scrim?: number };
    background?: string;
    fill?: string;
    marker?: boolean;
    highlight?: string;
  };
  z: string;
  deleted?: boolean;
}

// The scene: every shape ever created, in creation order; removed ones stay as entries.
export interface EditScene {
  shapes: DrawShape[];
}

export const DEFAULT_COLOR = "#C8102E";
export const DEFAULT_SIZE = 4;
export const DEFAULT_MOSAIC_STRENGTH = 4;
const SCRIM_BACKGROUND = "#F6F2EC";

// Scene units per picture pixel: a window capture counts `scale` × 1.28 pixels to the unit,
// everything else spans its width with 1000 units.
export function pixelsPerUnit(kind: string, scale: number | null, width: number): number {
  if (kind === "window" && scale !== null && Number.isFinite(scale) && scale > 0) return scale * 1.28;
  return Math.max(1, width) / 1000;
}

function z(n: number): string {
  return "a" + String(n).padStart(6, "0");
}

// A new shape spanning the drag from `from` to `to` (scene units) with the tool's kind.
export function shapeFromDrag(
  scene: EditScene,
  type: DrawShape["type"],
  from: Xy,
  to: Xy,
  options: { color: string; effect?: MosaicEffect; text?: string },
): DrawShape {
  const n = scene.shapes.length + 1;
  const id = "s" + n;
  if (type === "arrow") {
    return {
      id,
      type,
      transform: [1, 0, 0, 1, 0, 0],
      geometry: { a: { ...from }, b: { ...to } },
      style: { color: options.color, size: DEFAULT_SIZE, markers: { a: "none", b: "arrow", mid: "none" } },
      z: z(n),
    };
  }
  const x = Math.min(from.x, to.x);
  const y = Math.min(from.y, to.y);
  const w = Math.abs(to.x - from.x);
  const h = Math.abs(to.y - from.y);
  const shape: DrawShape = {
    id,
    type,
    transform: [1, 0, 0, 1, x, y],
    geometry: { w, h },
    style: { color: options.color, size: DEFAULT_SIZE },
    z: z(n),
  };
  if (type === "text") {
    shape.geometry.text = options.text ?? "";
    shape.style.fontSize = 24;
  }
  if (type === "highlight") shape.style.color = translucent(options.color);
  if (type === "mosaic") {
    shape.style.mosaic = { effect: options.effect ?? "mosaic", strength: DEFAULT_MOSAIC_STRENGTH };
  }
  return shape;
}

// A picture handed to the editor as a new image shape: `w` x `h` scene units at most half the
// view each way, its aspect kept, centred and stepped down-right by `nth` (0 first).
export function imageShape(scene: EditScene, src: string, w: number, h: number, view: Xy, nth: number): DrawShape {
  const fit = Math.min(1, (view.x * 0.5) / Math.max(1, w), (view.y * 0.5) / Math.max(1, h));
  const sw = Math.max(1, w * fit);
  const sh = Math.max(1, h * fit);
  const step = Math.min(view.x, view.y) * 0.03 * nth;
  const n = scene.shapes.length + 1;
  return {
    id: "s" + n,
    type: "image",
    transform: [1, 0, 0, 1, Math.max(0, (view.x - sw) / 2 + step), Math.max(0, (view.y - sh) / 2 + step)],
    geometry: { w: sw, h: sh, src },
    style: { color: DEFAULT_COLOR, size: DEFAULT_SIZE },
    z: z(n),
  };
}

// A highlighter band shows what it covers: the colour at 40 % when it has no alpha of its own.
export function translucent(color: string): string {
  return /^#[0-9a-fA-F]{6}$/.test(color) ? color + "66" : color;
}

export function liveShapes(scene: EditScene): DrawShape[] {
  return scene.shapes.filter((s) => !s.deleted);
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;

function corners(shape: DrawShape): Xy[] {
  const [a, b, c, d, e, f] = shape.transform;
  const at = (x: number, y: number) => ({ x: a * x + c * y + e, y: b * x + d * y + f });
  if (shape.type === "arrow") {
    const p = shape.geometry.a ?? { x: 0, y: 0 };
    const q = shape.geometry.b ?? { x: 0, y: 0 };
    return [at(p.x, p.y), at(q.x, q.y)];
  }
  if (shape.type === "stroke") {
    const points = shape.geometry.points ?? [];
    return points.length > 0 ? points.map((p) => at(p.x, p.y)) : [at(0, 0)];
  }
  const r = shape.geometry.r ?? 0;
  const w = shape.type === "counter" ? 2 * r : shape.geometry.w ?? 0;
  const h = shape.type === "counter" ? 2 * r : shape.geometry.h ?? 0;
  return [at(0, 0), at(w, 0), at(w, h), at(0, h)];
}

function bboxOf(points: Xy[]): Box4 {
  const xs = points.map((p) => p.x);
  const ys = points.map((p) => p.y);
  const x = Math.min(...xs);
  const y = Math.min(...ys);
  return [x, y, Math.max(...xs) - x, Math.max(...ys) - y];
}

function angleOf(shape: DrawShape): number | undefined {
  const angle = round3((Math.atan2(shape.transform[1], shape.transform[0]) * 180) / Math.PI);
  return angle === 0 ? undefined : angle;
}

export type LogicalAnnotation = Record<string, unknown> & { type: string; id: string; order: number };
export interface LogicalMosaic {
  id: string;
  quad: [number, number][];
  cell: number;
  effect?: MosaicEffect;
  scrim?: number;
  color?: string;
}

// What each mark is and which regions are to be made unreadable, walking the scene in
// creation order: ids count every creation entry, `order` only the shapes that exist.
// The box a stroke that closes on itself encloses (its points' box, not widened): at least 8
// points, a box at least 8 wide and high, and its ends no further apart than the larger of
// 16 and 0.15 of the box's diagonal; null for any other stroke.
function enclosedBox(shape: DrawShape, box: Box4): Box4 | null {
  const points = corners(shape);
  if ((shape.geometry.points ?? []).length < 8 || box[2] < 8 || box[3] < 8) return null;
  const first = points[0];
  const last = points[points.length - 1];
  const reach = Math.max(16, 0.15 * Math.hypot(box[2], box[3]));
  return Math.hypot(last.x - first.x, last.y - first.y) <= reach ? box : null;
}

export function exportMarks(scene: EditScene): { annotations: LogicalAnnotation[]; mosaics: LogicalMosaic[] } {
  const annotations: LogicalAnnotation[] = [];
  const mosaics: LogicalMosaic[] = [];
  let order = 0;
  scene.shapes.forEach((shape, k) => {
    if (shape.deleted) return;
    order += 1;
    const id = "a" + (k + 1);
    const angle = angleOf(shape);
    const withAngle = <T extends Record<string, unknown>>(r: T) => (angle === undefined ? r : { ...r, angle });
    const bbox = bboxOf(corners(shape));
    switch (shape.type) {
      case "arrow": {
        const [from, to] = corners(shape);
        const m = shape.style.markers ?? { a: "none", b: "arrow", mid: "none" };
        const a: LogicalAnnotation = { type: "arrow", id, order, from: [from.x, from.y], to: [to.x, to.y], color: shape.style.color };
        const curve = shape.geometry.curve;
        if (curve && curve.u !== 0) {
          a.via = [
            from.x + curve.t * (to.x - from.x) - curve.u * (to.y - from.y),
            from.y + curve.t * (to.y - from.y) + curve.u * (to.x - from.x),
          ];
        }
        if (m.a !== "none") a.tail = m.a;
        if (m.b !== "arrow") a.head = m.b;
        if (m.mid !== "none") a.mid = m.mid;
        annotations.push(a);
        break;
      }
      case "rect":
      case "ellipse":
        annotations.push(withAngle({ type: "shape", id, order, shape: shape.type, bbox, color: shape.style.color }));
        break;
      case "counter":
        // A counter is its number, written out.
        annotations.push(withAngle({ type: "text", id, order, bbox, content: String(shape.geometry.n ?? order) }));
        break;
      case "stroke": {
        // The box the ink covers: the line's half width on every side of its points.
        const half = (Number.isFinite(shape.style.size) ? shape.style.size : 0) / 2;
        const widened: Box4 = [bbox[0] - half, bbox[1] - half, bbox[2] + 2 * half, bbox[3] + 2 * half];
        annotations.push(withAngle({ type: "freehand", id, order, bbox: widened, enclosedBbox: enclosedBox(shape, bbox), color: shape.style.color }));
        break;
      }
      case "image": {
        const blob = shape.geometry.blob?.hash;
        annotations.push(withAngle({ type: "image", id, order, bbox, src: shape.geometry.src ?? "", ...(blob ? { blob } : {}) }));
        break;
      }
      case "ruler":
        // A ruler takes its place in the order but is no mark of the picture.
        break;
      case "text":
        annotations.push(withAngle({ type: "text", id, order, bbox, content: shape.geometry.text ?? "" }));
        break;
      case "highlight": {
        const marked = shape.geometry.marked;
        annotations.push(withAngle({ type: "highlight", id, order, bbox, color: shape.style.color, ...(marked ? { marked } : {}) }));
        break;
      }
      case "mosaic": {
        const style = shape.style.mosaic;
        const effect = style?.effect ?? "mosaic";
        const strength = style ? style.strength : shape.style.size;
        const cell = Math.max(effect === "blur" ? 8 : 4, 3 * strength);
        const raw = style?.scrim;
        const scrim = raw !== undefined && Number.isFinite(raw) ? Math.min(1, Math.max(0, raw)) : 0;
        const extra: Record<string, unknown> = {};
        if (effect !== "mosaic") extra.effect = effect;
        if (scrim > 0) {
          extra.scrim = scrim;
          extra.color = shape.style.background ?? SCRIM_BACKGROUND;
        }
        annotations.push(withAngle({ type: "mosaic", id, order, bbox, cell, ...extra }));
        mosaics.push({
          id,
          quad: corners(shape).map((p) => [p.x, p.y] as [number, number]),
          cell,
          ...extra,
        });
        break;
      }
    }
  });
  return { annotations, mosaics };
}

export interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The pointer record the capture was opened with (its style keys inline).
export type CursorMark = Record<string, unknown> & { at: [number, number]; off?: boolean };

export interface GuessEdit {
  off: boolean;
  headline: string;
  summary: string;
}

export interface EditorState {
  scene: EditScene;
  crop: Region | null;
  annotationsOff: boolean;
  cursor: CursorMark | null;
  background: string | null;
  framing: { spec: unknown } | null;
  textOff: boolean;
  uiOff: boolean;
  guess: GuessEdit | null;
  width: number;
  height: number;
}

export function isWholeFrame(crop: Region | null): boolean {
  if (crop === null) return true;
  return (
    Math.abs(crop.x) < 0.001 &&
    Math.abs(crop.y) < 0.001 &&
    Math.abs(crop.width - 1) < 0.001 &&
    Math.abs(crop.height - 1) < 0.001
  );
}

// The scene document a save or a draft keeps.
export function sceneDocument(scene: EditScene): Record<string, unknown> {
  return { format: "orvane/scene@1", shapes: scene.shapes };
}

// The marks as a drawing document for the drawings store: each live shape as a shape record
// ({id, fields}), as the screen overlays keep theirs, so that either can open it.
export function drawingDocument(scene: EditScene): Record<string, unknown> {
  const shapes = liveShapes(scene).map(({ id, ...fields }) => ({ id, fields }));
  return { format: "orvane/scene@1", shapes };
}

// The shapes of a saved drawing document: the editor's own shapes as they are, and the
// overlay's shape records ({id, fields}) as shapes; anything else is left out.
export function documentShapes(doc: unknown): DrawShape[] {
  const shapes = typeof doc === "object" && doc !== null ? (doc as { shapes?: unknown }).shapes : undefined;
  if (!Array.isArray(shapes)) return [];
  const out: DrawShape[] = [];
  for (const s of shapes) {
    if (typeof s !== "object" || s === null || typeof (s as { id?: unknown }).id !== "string") continue;
    const fields = (s as { fields?: unknown }).fields;
    const shape = (typeof fields === "object" && fields !== null ? { id: (s as { id: string }).id, ...fields } : s) as DrawShape;
    if (typeof shape.type !== "string" || !Array.isArray(shape.transform) || typeof shape.geometry !== "object" || shape.geometry === null) continue;
    if (typeof shape.style !== "object" || shape.style === null) continue;
    out.push({ ...shape, z: typeof shape.z === "string" ? shape.z : "a0" });
  }
  return out;
}

// Everything the user decided, as the capture commands read it.
export function buildSubmission(state: EditorState, burnMosaics = false): Record<string, unknown> {
  const live = liveShapes(state.scene);
  const shown = !state.annotationsOff && live.length > 0;
  const marks = state.annotationsOff ? { annotations: [], mosaics: [] } : exportMarks(state.scene);
  const crop = isWholeFrame(state.crop) ? null : state.crop;
  const submission: Record<string, unknown> = {
    crop,
    scene: live.length > 0 ? sceneDocument(state.scene) : null,
    ink: null,
    inkScene: shown ? { shapes: live, clips: {} } : null,
    annotations: marks.annotations,
    mosaics: marks.mosaics,
    burnMosaics,
    annotationsOff: state.annotationsOff,
    cursor: state.cursor,
    background: state.background,
    framing: null,
    textOff: state.textOff,
    uiOff: state.uiOff,
    guess: state.guess,
    code: null,
    sheet: null,
  };
  if (state.framing !== null && state.width > 0 && state.height > 0) {
    let pointer: Xy | null = null;
    if (state.cursor !== null && !state.cursor.off) {
      const left = (crop?.x ?? 0) * state.width;
      const top = (crop?.y ?? 0) * state.height;
      pointer = { x: state.cursor.at[0] - left, y: state.cursor.at[1] - top };
    }
    submission.framing = { spec: state.framing.spec, pointer };
  }
  return submission;
}
