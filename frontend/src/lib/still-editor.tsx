// The still editor of the capture window: the capture's retained frame with the marks drawn
// over it, the tools that draw them, the reading and framing panels, and saving, parking or
// discarding.
import { useEffect, useMemo, useRef, useState, type MutableRef } from "preact/hooks";

import { renderScene } from "./draw-render";
import type { Shape } from "./draw-scene";
import { answerBytes, choiceOf, FramingControls, FramingPasses, OFF_SPEC, specOf, useCallLane, useFramingSources, type FramingChoice, type FramingRoom } from "./framing";
import { errorText, invoke } from "./native";
import {
  buildSubmission,
  DEFAULT_COLOR,
  documentShapes,
  drawingDocument,
  isWholeFrame,
  liveShapes,
  pixelsPerUnit,
  imageShape,
  shapeFromDrag,
  type CursorMark,
  type DrawShape,
  type EditScene,
  type EditorState,
  type GuessEdit,
  type MosaicEffect,
  type Region,
  type Xy,
} from "./still-edit";

// What `capture_edit_open` answers (the keys this view uses).
export interface EditOpening {
  sourcePath: string;
  sourceVersion: number;
  width: number;
  height: number;
  scale: number | null;
  pointsScale?: number | null;
  kind: string;
  // The captured source ("display:1", "window:42"); its drawings are listed with it.
  sourceId?: string;
  crop: Region | null;
  scene: { shapes?: DrawShape[] } | null;
  annotationsOff: boolean;
  cursor: CursorMark | null;
  ocr: { engine: string; lines: { text: string }[] } | null;
  textOff: boolean;
  uiOff: boolean;
  guess: GuessEdit | null;
  describing: boolean;
  draft: boolean;
  background: string | null;
  framing: { spec: unknown } | null;
  unsaved: boolean;
  // The areas offered as crops, in fractions of the frame.
  regions?: AreaEntry[];
  // The interface elements recorded with the capture, boxes in frame pixels.
  ax?: UiPass | null;
}

export interface AreaEntry {
  id: string;
  kind: string;
  app: string;
  title?: string;
  x: number | null;
  y: number | null;
  width: number | null;
  height: number | null;
}

interface UiNode {
  id: string;
  role: string;
  label?: string;
  value?: string;
  children?: UiNode[];
}

interface UiPass {
  engine: string;
  windows: { id: string; app: string; title?: string; root: UiNode }[];
}

// The elements of a reading that carry a name or a value, depth first, at most `limit`.
function namedElements(ax: UiPass, limit = 400): { key: string; text: string }[] {
  const out: { key: string; text: string }[] = [];
  const walk = (windowId: string, node: UiNode) => {
    if (out.length >= limit) return;
    const name = (node.label ?? "").trim() || (node.value ?? "").trim();
    if (name !== "") out.push({ key: `${windowId}#${node.id}`, text: `${node.role}: ${name}` });
    for (const child of node.children ?? []) walk(windowId, child);
  };
  for (const w of ax.windows ?? []) walk(w.id, w.root);
  return out;
}

// What an area is called in the list.
function areaName(a: AreaEntry): string {
  return a.title ? `${a.app}: ${a.title}` : a.app;
}

// A pointer picture as `cursor_sprites` answers it: a PNG data URL whose box is in units of
// the nominal cursor height (20 points) and whose hotspot is in fractions of the box.
interface PointerSprite {
  png: string;
  box: [number, number];
  hotspot: [number, number];
  captured?: boolean;
}
const NOMINAL_CURSOR_PT = 20;

type Tool = "arrow" | "rect" | "text" | "highlight" | "mosaic" | "crop";

const TOOLS: { tool: Tool; label: string }[] = [
  { tool: "arrow", label: "Arrow" },
  { tool: "rect", label: "Rectangle" },
  { tool: "text", label: "Text" },
  { tool: "highlight", label: "Highlighter" },
  { tool: "mosaic", label: "Mosaic" },
  { tool: "crop", label: "Crop" },
];

const EFFECTS: { effect: MosaicEffect; label: string }[] = [
  { effect: "mosaic", label: "Pixelate" },
  { effect: "blur", label: "Blur" },
  { effect: "honeycomb", label: "Honeycomb" },
];

// The pointer style's sliders: the number of the mark each one sets (1 when the mark has
// none), its label and its range.
const POINTER_SLIDERS: { key: "size" | "opacity"; label: string; min: number; max: number; step: number }[] = [
  { key: "size", label: "Pointer size", min: 0.5, max: 3, step: 0.25 },
  { key: "opacity", label: "Pointer opacity", min: 0.05, max: 1, step: 0.05 },
];

// A local file through the program's user-file protocol: the whole absolute path encoded
// after the host; the version makes a rewritten file load anew.
function fileAddress(path: string, version: number): string {
  return "orvane-file://localhost/" + encodeURIComponent(path) + "?v=" + version;
}

function sceneOf(opening: EditOpening): EditScene {
  const shapes = Array.isArray(opening.scene?.shapes) ? opening.scene!.shapes! : [];
  return { shapes: shapes.map((s) => ({ ...s })) };
}

// The pointer over the picture, its hotspot on the recorded position: the picture of its
// shape at the size the host draws it (a captured shape up to twice its size, times the
// shape's own multiplier), else the drawn arrow.
function PointerMark({
  cursor,
  sprite,
  unit,
  fontScale,
  pointsScale,
}: {
  cursor: CursorMark;
  sprite: PointerSprite | null;
  unit: number;
  fontScale: number;
  pointsScale: number | null | undefined;
}) {
  const size = Math.min(4, Math.max(0.5, typeof cursor.size === "number" ? cursor.size : 1));
  const opacity = Math.min(1, Math.max(0.05, typeof cursor.opacity === "number" ? cursor.opacity : 1));
  const x = cursor.at[0] / unit;
  const y = cursor.at[1] / unit;
  if (sprite) {
    const pts = typeof pointsScale === "number" && pointsScale > 0 ? pointsScale : 1;
    const multiplier = typeof cursor.shapeScale === "number" && cursor.shapeScale > 0.05 ? cursor.shapeScale : 1;
    const factor = sprite.captured ? Math.min(size, 2) * multiplier : size;
    const w = (sprite.box[0] * NOMINAL_CURSOR_PT * pts * factor) / unit;
    const h = (sprite.box[1] * NOMINAL_CURSOR_PT * pts * factor) / unit;
    return (
      <image
        class="still-pointer-mark"
        aria-hidden="true"
        href={sprite.png}
        x={x - sprite.hotspot[0] * w}
        y={y - sprite.hotspot[1] * h}
        width={w}
        height={h}
        opacity={opacity}
        preserveAspectRatio="none"
      />
    );
  }
  return (
    <path
      class="still-pointer-mark"
      aria-hidden="true"
      transform={`translate(${x} ${y}) scale(${size * fontScale})`}
      opacity={opacity}
      d="M0 0L0 22L6 16L10 25L14 23L10 15L18 15Z"
      fill="#fff"
      stroke="#000"
      stroke-width={1.5}
    />
  );
}

// The picture the program renders of the edit as it stands: the capture's frame with the
// mosaics burned in, cropped, framed, with the marks and the pointer over it, as
// `still_preview` answers it (a 28-byte header: the composed size, the picture's place and
// size in it and flags, then the RGBA rows). An empty answer was overtaken by a newer ask of
// the lane and is let go; an answer of any other length is no picture.
export interface StillPreviewPicture {
  width: number;
  height: number;
  x: number;
  y: number;
  pictureWidth: number;
  pictureHeight: number;
  pixels: Uint8ClampedArray<ArrayBuffer> | null;
}

export function decodeStillPreview(answer: unknown): StillPreviewPicture | "superseded" | null {
  const buffer = answerBytes(answer);
  if (buffer === null) return null;
  if (buffer.byteLength === 0) return "superseded";
  if (buffer.byteLength < 28) return null;
  const view = new DataView(buffer);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  const layered = (view.getUint32(24, true) & 1) === 1;
  const head = {
    width,
    height,
    x: view.getInt32(8, true),
    y: view.getInt32(12, true),
    pictureWidth: view.getUint32(16, true),
    pictureHeight: view.getUint32(20, true),
  };
  if (layered) return buffer.byteLength === 28 ? { ...head, pixels: null } : null;
  if (width === 0 || height === 0 || buffer.byteLength !== 28 + width * height * 4) return null;
  return { ...head, pixels: new Uint8ClampedArray(buffer, 28) };
}

// The live preview beside the editing surface: asked again on every change of the edit and
// of its own width, one ask at a time, a newer one replacing one that waits.
function StillPreview({ captureId, submission }: { captureId: string; submission: Record<string, unknown> }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [boxWidth, setBoxWidth] = useState(0);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const [drawn, setDrawn] = useState(false);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setBoxWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  const lane = useCallLane<unknown>(
    (answer) => {
      const picture = decodeStillPreview(answer);
      if (picture === "superseded") return;
      const c = canvas.current;
      if (picture === null || picture.pixels === null) {
        setFailure("The program's preview of this edit could not be read.");
        return;
      }
      if (!c) return;
      c.width = picture.width;
      c.height = picture.height;
      c.dataset.picture = `${picture.x},${picture.y},${picture.pictureWidth},${picture.pictureHeight}`;
      c.getContext("2d")?.putImageData(new ImageData(picture.pixels, picture.width, picture.height), 0, 0);
      setDrawn(true);
      setFailure(undefined);
    },
    (e) => setFailure(`The preview could not be drawn: ${errorText(e)}`),
  );
  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  // The column's width in device pixels bounds the picture; the window's height goes along.
  const width = Math.max(1, Math.round(boxWidth * ratio));
  const height = Math.max(1, Math.round(((typeof window !== "undefined" && window.innerHeight) || 1) * ratio));
  const text = JSON.stringify(submission);
  useEffect(() => {
    if (boxWidth <= 0) return;
    lane.ask(() => invoke("still_preview", { captureId, submission, width, height, lane: `still-editor:${captureId}` }));
  }, [text, width, height, captureId]);
  return (
    <aside class="still-preview" aria-label="Preview">
      <h2 class="still-preview-title">
        Preview
      </h2>
      <div ref={box} class="still-preview-box">
        <canvas ref={canvas} role="img" aria-label="Preview of the saved capture" width={1} height={1} hidden={!drawn} />
      </div>
      {failure && (
        <p class="failure" role="alert">
          {failure}
        </p>
      )}
    </aside>
  );
}

export function StillEditor({
  captureId,
  opening,
  fallbackSrc,
  onReopen,
  closing,
  pictures,
  onWriting,
}: {
  captureId: string;
  opening: EditOpening;
  fallbackSrc: string;
  onReopen: () => void;
  // Set by the editor: what the window runs before it closes (saves a changed edit).
  closing?: MutableRef<(() => Promise<void>) | null>;
  // Pictures handed to the window (data URLs, in order); each one becomes an image on the
  // canvas once.
  pictures?: readonly string[];
  // Told when a write of the capture starts (a label) and when it ends (null, and the
  // failure if any).
  onWriting?: (label: string | null, failed: string | null) => void;
}) {
  const [scene, setScene] = useState<EditScene>(() => sceneOf(opening));
  const [crop, setCrop] = useState<Region | null>(opening.crop);
  const [annotationsOff, setAnnotationsOff] = useState(opening.annotationsOff);
  const [cursor, setCursor] = useState<CursorMark | null>(opening.cursor);
  const [textOff, setTextOff] = useState(opening.textOff);
  const [uiOff, setUiOff] = useState(opening.uiOff);
  const [guess, setGuess] = useState<GuessEdit | null>(opening.guess);
  const [ocr, setOcr] = useState(opening.ocr);
  const [ax, setAx] = useState<UiPass | null>(opening.ax ?? null);
  const [areasPanel, setAreasPanel] = useState(false);
  const [elementsPanel, setElementsPanel] = useState(false);
  const [tool, setTool] = useState<Tool>("arrow");
  const [color, setColor] = useState(DEFAULT_COLOR);
  const [sampling, setSampling] = useState(false);
  const [effect, setEffect] = useState<MosaicEffect>("mosaic");
  const [text, setText] = useState("Text");
  const [reading, setReading] = useState(false);
  const [framingPanel, setFramingPanel] = useState(false);
  const [framing, setFraming] = useState<{ spec: unknown } | null>(opening.framing);
  const [busy, setBusy] = useState(false);
  const [readingText, setReadingText] = useState(false);
  const [status, setStatus] = useState(opening.draft ? "Editing a parked draft" : "");
  // The saved drawings panel: the saved drawings (the autosave left out), read when opened.
  const [drawingsPanel, setDrawingsPanel] = useState(false);
  const [drawings, setDrawings] = useState<{ id: string; label: string; autosave: boolean }[]>([]);
  const [drawingName, setDrawingName] = useState("");
  const [useFallback, setUseFallback] = useState(opening.sourcePath === "");
  const [drag, setDrag] = useState<{ from: Xy; to: Xy } | null>(null);
  const surface = useRef<SVGSVGElement>(null);
  // The picture's size on the page, in CSS pixels, for the framing's passes.
  const picture = useRef<HTMLDivElement>(null);
  const [pictureBox, setPictureBox] = useState<{ w: number; h: number }>({ w: 0, h: 0 });
  useEffect(() => {
    const el = picture.current;
    if (!el) return;
    const measure = () => setPictureBox((old) => (old.w === el.clientWidth && old.h === el.clientHeight ? old : { w: el.clientWidth, h: el.clientHeight }));
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  // The framing's reach around the picture it frames, so that the two are fitted together.
  const [room, setRoom] = useState<FramingRoom>({ left: 0, top: 0, right: 0, bottom: 0 });
  const takeRoom = (next: FramingRoom) =>
    setRoom((old) =>
      (["left", "top", "right", "bottom"] as const).some((side) => Math.abs(old[side] - next[side]) > 0.002) ? next : old,
    );
  const ink = useRef<HTMLCanvasElement>(null);
  // The capture's picture as the page shows it: what the mosaics on the canvas are made from.
  const photo = useRef<HTMLImageElement>(null);
  // The pictures of image shapes, loaded once per source; a load repaints the marks.
  const images = useRef(new Map<string, HTMLImageElement>());
  const imageOf = (src: string, loaded: () => void): HTMLImageElement => {
    let img = images.current.get(src);
    if (!img) {
      img = new Image();
      img.onload = loaded;
      img.src = src;
      images.current.set(src, img);
    }
    return img;
  };

  // The picture of the pointer's own shape in its style; the drawn arrow until it comes, or
  // when it cannot be had.
  const [pointerSprite, setPointerSprite] = useState<PointerSprite | null>(null);
  const shapeKey = typeof cursor?.cursor === "string" ? cursor.cursor : "";
  const texture = typeof cursor?.texture === "string" ? cursor.texture : "captured";
  const hasCursor = cursor !== null;
  useEffect(() => {
    if (!hasCursor) return;
    let current = true;
    invoke<Record<string, PointerSprite | null>>("cursor_sprites", { shapes: [shapeKey], texture })
      .then((answer) => {
        if (current) setPointerSprite(answer?.[shapeKey] ?? null);
      })
      .catch(() => {
        if (current) setPointerSprite(null);
      });
    return () => {
      current = false;
    };
  }, [hasCursor, shapeKey, texture]);
  // The styles the pointer can be drawn in, for its picker.
  const [textures, setTextures] = useState<{ id: string; label: string }[]>([]);
  useEffect(() => {
    if (!hasCursor) return;
    let current = true;
    invoke<{ textures?: { id: string; label: string }[] }>("cursor_textures", { shape: shapeKey === "" ? null : shapeKey })
      .then((catalog) => {
        if (current && Array.isArray(catalog?.textures)) setTextures(catalog!.textures!.map((t) => ({ id: t.id, label: t.label })));
      })
      .catch(() => {
        // Without the list the pointer keeps the style it has.
      });
    return () => {
      current = false;
    };
  }, [hasCursor, shapeKey]);
  // The icons the pointer plugins ship for their textures ("arrowhead" and the plugins'
  // cursors), shown beside the picker for the chosen one.
  const [icons, setIcons] = useState<Record<string, string>>({});
  const iconKinds = textures.map((t) => t.id).filter((id) => id === "arrowhead" || id.includes("/"));
  const iconKey = iconKinds.join("\n");
  useEffect(() => {
    if (iconKinds.length === 0) return;
    let current = true;
    invoke<Record<string, { icon: { png: string } | null; sprite: { png: string } | null } | null>>("cursor_icons", { kinds: iconKinds }).then(
      (answer) => {
        if (!current) return;
        const out: Record<string, string> = {};
        for (const [kind, entry] of Object.entries(answer ?? {})) {
          const png = entry?.icon?.png ?? entry?.sprite?.png;
          if (typeof png === "string") out[kind] = png;
        }
        setIcons(out);
      },
      (e) => {
        if (current) setStatus(`The pointer icons could not be had: ${errorText(e)}`);
      },
    );
    return () => {
      current = false;
    };
  }, [iconKey]);

  const width = Math.max(1, opening.width);
  const height = Math.max(1, opening.height);
  const unit = pixelsPerUnit(opening.kind, opening.scale, width);
  const viewW = width / unit;
  const viewH = height / unit;
  const fontScale = viewW / 1000;

  const state: EditorState = {
    scene,
    crop,
    annotationsOff,
    cursor,
    background: opening.background,
    framing,
    textOff,
    uiOff,
    guess,
    width,
    height,
  };
  const live = useMemo(() => liveShapes(scene), [scene]);

  // Pictures handed over become images on the canvas, each once, at their own size.
  const placed = useRef(0);
  useEffect(() => {
    const list = pictures ?? [];
    for (; placed.current < list.length; placed.current += 1) {
      const src = list[placed.current];
      const nth = placed.current;
      const img = new Image();
      img.onload = () => {
        const view = { x: viewW, y: viewH };
        setScene((old) => ({ shapes: [...old.shapes, imageShape(old, src, img.naturalWidth / unit, img.naturalHeight / unit, view, nth)] }));
      };
      img.onerror = () => setStatus("A picture handed to this window could not be read.");
      img.src = src;
      if (!images.current.has(src)) images.current.set(src, img);
    }
  }, [pictures?.length]);

  // A pointer position on the surface in scene units, kept inside the picture.
  const toScene = (e: PointerEvent): Xy => {
    const r = surface.current!.getBoundingClientRect();
    const fx = r.width > 0 ? (e.clientX - r.left) / r.width : 0;
    const fy = r.height > 0 ? (e.clientY - r.top) / r.height : 0;
    return { x: Math.min(1, Math.max(0, fx)) * viewW, y: Math.min(1, Math.max(0, fy)) * viewH };
  };
  // The drag in progress lives in a ref too, so events that come faster than renders see it.
  const dragging = useRef<{ from: Xy; to: Xy } | null>(null);
  const setDragging = (d: { from: Xy; to: Xy } | null) => {
    dragging.current = d;
    setDrag(d);
  };
  const down = (e: PointerEvent) => {
    if (busy || e.button !== 0) return;
    // A click elsewhere ends the text being typed, and does nothing else.
    if (typing.current) {
      typing.current = null;
      return;
    }
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // A pointer the browser does not track cannot be captured; the drag works without.
    }
    const at = toScene(e);
    setDragging({ from: at, to: at });
  };
  const move = (e: PointerEvent) => {
    const d = dragging.current;
    if (d) setDragging({ from: d.from, to: toScene(e) });
  };
  const up = (e: PointerEvent) => {
    const d = dragging.current;
    if (!d) return;
    const to = toScene(e);
    const from = d.from;
    setDragging(null);
    if (Math.hypot(to.x - from.x, to.y - from.y) < 2 && tool !== "text") return;
    if (tool === "crop") {
      const x = Math.min(from.x, to.x) / viewW;
      const y = Math.min(from.y, to.y) / viewH;
      setCrop({ x, y, width: Math.abs(to.x - from.x) / viewW, height: Math.abs(to.y - from.y) / viewH });
      return;
    }
    const end = tool === "text" && Math.hypot(to.x - from.x, to.y - from.y) < 2 ? { x: from.x + 200, y: from.y + 40 } : to;
    setScene((old) => {
      // The keys typed next go into the text placed here, the first replacing its text.
      if (tool === "text") typing.current = { index: old.shapes.length, fresh: true };
      return { shapes: [...old.shapes, shapeFromDrag(old, tool, from, end, { color, effect, text })] };
    });
  };
  // The text shape the keys typed after its click go into, by its place in the scene, until
  // Enter, Escape or a click elsewhere; `fresh` while it still holds the text it was placed
  // with, which the first key replaces.
  const typing = useRef<{ index: number; fresh: boolean } | null>(null);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      const t = typing.current;
      if (!t) return;
      const target = e.target as HTMLElement | null;
      if (target && ["INPUT", "SELECT", "TEXTAREA"].includes(target.tagName)) return;
      if (e.key === "Enter" || e.key === "Escape") {
        typing.current = null;
        e.preventDefault();
        return;
      }
      const typed = e.key.length === 1 && !e.ctrlKey && !e.metaKey && !e.altKey ? e.key : null;
      if (typed === null && e.key !== "Backspace") return;
      e.preventDefault();
      const fresh = t.fresh;
      t.fresh = false;
      setScene((old) => {
        const shape = old.shapes[t.index];
        if (!shape || shape.deleted) return old;
        const was = fresh ? "" : String(shape.geometry.text ?? "");
        const now = typed === null ? was.slice(0, -1) : was + typed;
        const shapes = old.shapes.slice();
        shapes[t.index] = { ...shape, geometry: { ...shape.geometry, text: now } };
        return { shapes };
      });
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, []);
  const undo = () =>
    setScene((old) => {
      for (let i = old.shapes.length - 1; i >= 0; i--) {
        if (!old.shapes[i].deleted) {
          const shapes = old.shapes.slice();
          shapes[i] = { ...shapes[i], deleted: true };
          return { shapes };
        }
      }
      return old;
    });

  const run = async (label: string, work: () => Promise<void>) => {
    setBusy(true);
    setStatus(label);
    try {
      await work();
    } catch (e) {
      setStatus(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  // The drawing commands work on the capture's own source: its previous drawing is listed
  // beside the saved ones.
  const drawingSource = opening.sourceId ? { source: opening.sourceId } : {};
  const listDrawings = () =>
    invoke<{ id: string; label: string; autosave: boolean }[]>("list_drawings", drawingSource).then(
      (list) => setDrawings(Array.isArray(list) ? list.filter((d) => d && d.autosave !== true) : []),
      (e) => setStatus(`The saved drawings could not be listed: ${errorText(e)}`),
    );
  const toggleDrawings = () => {
    if (!drawingsPanel) void listDrawings();
    setDrawingsPanel(!drawingsPanel);
  };
  // A saved drawing takes the place of the marks; what was drawn is kept as the previous
  // drawing first, so that it can be opened again.
  const openDrawing = (id: string, label: string) =>
    run(`Opening ${label}…`, async () => {
      if (liveShapes(scene).length > 0) await invoke("stash_previous_drawing", { ...drawingSource, doc: drawingDocument(scene) });
      const doc = await invoke<unknown>("read_drawing", { ...drawingSource, id });
      setScene({ shapes: documentShapes(doc) });
      setStatus(`Opened ${label}`);
      void listDrawings();
    });
  // The marks kept as a named drawing, to be opened again over this capture or another.
  const saveDrawing = () => {
    const name = drawingName;
    return run("Saving the drawing…", async () => {
      try {
        const entry = await invoke<{ label?: string }>("save_drawing", { ...drawingSource, name, doc: drawingDocument(scene) });
        setDrawingName("");
        setStatus(`Saved the drawing ${entry?.label ?? name}`);
      } catch (e) {
        throw new Error(`The drawing could not be saved: ${errorText(e)}`);
      }
      void listDrawings();
    });
  };
  const save = (burn: boolean) =>
    run("Saving…", async () => {
      const submission = buildSubmission(state, burn);
      onWriting?.("Saving…", null);
      let failed: string | null = null;
      try {
        await invoke("capture_edit_save", { captureId, submission });
        baseline.current = JSON.stringify(buildSubmission(state));
        setStatus("Saved");
        // A saved canvas is a capture now and a save removes the draft: start again from
        // what the capture holds.
        if (opening.unsaved || opening.draft) onReopen();
      } catch (e) {
        // Nothing is lost: the edit is parked as a draft when the capture can hold one.
        failed = errorText(e);
        if (!opening.unsaved) {
          await invoke("capture_edit_save_draft", { captureId, submission }).catch(() => {});
          failed = `${failed} (the edit was parked as a draft)`;
          throw new Error(failed);
        }
        throw e;
      } finally {
        onWriting?.(null, failed);
      }
    });
  const saveBurning = () => {
    if (window.confirm("Destroy the redacted pixels in the original too? This cannot be undone.")) save(true);
  };
  const park = () =>
    run("Parking…", async () => {
      await invoke("capture_edit_save_draft", { captureId, submission: buildSubmission(state) });
      setStatus("Draft parked");
    });
  const discard = () =>
    run("Discarding…", async () => {
      await invoke("capture_edit_discard_draft", { captureId });
      if (opening.unsaved) {
        // The canvas is gone: its window closes, keeping nothing of it.
        if (closing) closing.current = null;
        await invoke("capture_window_close");
        return;
      }
      onReopen();
    });
  const deleteElements = () => {
    if (!window.confirm("Delete the recorded interface elements of this capture for good?")) return;
    run("Deleting the recorded elements…", async () => {
      try {
        await invoke("capture_delete_elements", { captureId });
      } catch (e) {
        throw new Error(`The recorded elements could not be deleted: ${errorText(e)}`);
      }
      setAx(null);
      setStatus("The recorded elements were deleted.");
    });
  };
  const regions = (opening.regions ?? []).filter(
    (a) => [a.x, a.y, a.width, a.height].every((v) => typeof v === "number" && Number.isFinite(v)) && (a.width ?? 0) > 0 && (a.height ?? 0) > 0,
  );
  const elements = useMemo(() => (ax ? namedElements(ax) : []), [ax]);
  const readText = () =>
    run("Reading text…", async () => {
      setReadingText(true);
      try {
        setOcr(await invoke("capture_ocr", { captureId }));
        setStatus("");
      } finally {
        setReadingText(false);
      }
    });

  // The edit as opened; a window closing over a different one saves it first.
  const baseline = useRef<string | null>(null);
  const current = JSON.stringify(buildSubmission(state));
  if (baseline.current === null) baseline.current = current;
  const latest = useRef(state);
  latest.current = state;
  const writing = useRef(onWriting);
  writing.current = onWriting;
  useEffect(() => {
    if (!closing) return;
    closing.current = async () => {
      const submission = buildSubmission(latest.current);
      if (JSON.stringify(submission) === baseline.current) return;
      writing.current?.("Saving…", null);
      let failed: string | null = null;
      try {
        await invoke("capture_edit_save", { captureId, submission });
      } catch (e) {
        failed = errorText(e);
        if (opening.unsaved) throw e;
        await invoke("capture_edit_save_draft", { captureId, submission });
        failed = `${failed} (the edit was parked as a draft)`;
      } finally {
        writing.current?.(null, failed);
      }
    };
    return () => {
      closing.current = null;
    };
  }, [closing, captureId]);

  // What a menu bar would show, told to the window whenever it changes.
  const dirty = current !== baseline.current;
  const hasMosaics = !annotationsOff && live.some((s) => s.type === "mosaic");
  const menu = {
    dirty,
    canDraft: dirty && !opening.unsaved,
    canUndo: live.length > 0,
    canRedo: false,
    hasInk: live.length > 0,
    drawings: !annotationsOff,
    areas: areasPanel,
    hasAreas: regions.length > 0,
    reading: readingText,
    canRead: !readingText && opening.background === null,
    inspecting: elementsPanel,
    canInspect: ax !== null,
    canBurnRedactions: hasMosaics,
    atFit: true,
    atMax: false,
  };
  const menuText = JSON.stringify(menu);
  useEffect(() => {
    invoke("capture_menu_state", { state: menu }).catch(() => {
      // A window that keeps no menu state loses nothing by not hearing it.
    });
  }, [menuText]);

  const cropBox = isWholeFrame(crop) ? null : crop!;
  const preview = drag && tool !== "crop" && tool !== "text" ? shapeFromDrag(scene, tool, drag.from, drag.to, { color, effect, text }) : null;

  // The marks are drawn by the one scene renderer the overlays and the program's ink use,
  // mosaics first, then in creation order, with the drag in progress on top.
  const paintInk = () => {
    const canvas = ink.current;
    if (!canvas) return;
    const ratio = window.devicePixelRatio || 1;
    const w = canvas.clientWidth;
    const h = canvas.clientHeight;
    canvas.width = Math.max(1, Math.round(w * ratio));
    canvas.height = Math.max(1, Math.round(h * ratio));
    const g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    const k = w / (viewW * fitted.width);
    const shown = annotationsOff ? [] : [...live.filter((s) => s.type === "mosaic"), ...live.filter((s) => s.type !== "mosaic")];
    if (preview) shown.push(preview);
    // The canvas covers the fitted part of the picture: a mosaic on it is made of that part's
    // own pixels, as the saved picture's is.
    const img = photo.current;
    const backdrop =
      img && !useFallback && img.complete && img.naturalWidth > 0 && img.naturalHeight > 0
        ? {
            picture: img,
            left: fitted.x * img.naturalWidth,
            top: fitted.y * img.naturalHeight,
            pictureWidth: fitted.width * img.naturalWidth,
            pictureHeight: fitted.height * img.naturalHeight,
            width: w,
            height: h,
          }
        : null;
    renderScene(g, [k, 0, 0, k, -fitted.x * viewW * k, -fitted.y * viewH * k], shown as Shape[], {
      backdrop,
      image: (shape) => {
        const src = shape.geometry.src;
        if (!src) return null;
        const img = imageOf(src, () => paintRef.current());
        return img.complete && img.naturalWidth > 0 ? img : null;
      },
    });
  };
  const paintRef = useRef(paintInk);
  paintRef.current = paintInk;
  useEffect(() => paintInk());
  useEffect(() => {
    const canvas = ink.current;
    if (!canvas || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => paintRef.current());
    watch.observe(canvas);
    return () => watch.disconnect();
  }, []);
  const dragCrop =
    drag && tool === "crop"
      ? { x: Math.min(drag.from.x, drag.to.x), y: Math.min(drag.from.y, drag.to.y), w: Math.abs(drag.to.x - drag.from.x), h: Math.abs(drag.to.y - drag.from.y) }
      : null;
  const src = useFallback ? fallbackSrc : fileAddress(opening.sourcePath, opening.sourceVersion);

  // The framing as the panel shows it; None takes a framing the capture has away (an edit
  // without one would keep it).
  const sources = useFramingSources();
  const framingChoice = framing === null ? null : choiceOf(framing.spec);
  const chooseFraming = (next: FramingChoice | null) =>
    setFraming(next !== null ? { spec: specOf(next) } : opening.framing === null ? null : { spec: OFF_SPEC });
  const shownFraming = framingChoice === null ? null : framing!.spec;
  // A framed crop shows as it is saved: the picture cut to the crop, the framing around it;
  // the crop tool shows the whole frame again.
  // That crop is what is fitted to the stage: the picture is scaled up by the crop's share of
  // it and moved so the crop sits in the fitted box; the picture keeps its own coordinates.
  const shownCrop = shownFraming !== null && cropBox !== null && tool !== "crop" ? cropBox : null;
  const clip =
    shownCrop !== null
      ? `inset(${shownCrop.y * 100}% ${(1 - shownCrop.x - shownCrop.width) * 100}% ${(1 - shownCrop.y - shownCrop.height) * 100}% ${shownCrop.x * 100}%)`
      : undefined;
  const fitted = shownCrop ?? { x: 0, y: 0, width: 1, height: 1 };
  // The framing's room is fitted with it when the framing is around the fitted part (not
  // while the crop tool shows a framed crop inside the whole frame).
  const around = shownFraming !== null && (shownCrop !== null || cropBox === null) ? room : { left: 0, top: 0, right: 0, bottom: 0 };
  const wide = 1 + around.left + around.right;
  const tall = 1 + around.top + around.bottom;
  const fittedRatio = (fitted.width * width * wide) / Math.max(1e-9, fitted.height * height * tall);
  const placeOfPicture = {
    width: `${100 / (fitted.width * wide)}%`,
    height: `${100 / (fitted.height * tall)}%`,
    left: `${((around.left - fitted.x / fitted.width) / wide) * 100}%`,
    top: `${((around.top - fitted.y / fitted.height) / tall) * 100}%`,
  };
  // The marks' canvas covers the fitted part only, so a large scale-up makes no huge canvas.
  const placeOfInk = {
    left: `${fitted.x * 100}%`,
    top: `${fitted.y * 100}%`,
    width: `${fitted.width * 100}%`,
    height: `${fitted.height * 100}%`,
  };

  // A colour taken from the screen; a cancelled pick (Escape) keeps the colour.
  const sampleColour = () => {
    setSampling(true);
    setStatus("Click anywhere on the screen to take its colour, or press Escape to keep this one.");
    invoke<string | null>("sample_screen_color")
      .then(
        (c) => {
          if (typeof c === "string" && /^#[0-9a-f]{6}$/i.test(c)) {
            setColor(c.toLowerCase());
            setStatus(`Colour ${c.toLowerCase()} taken from the screen.`);
          } else {
            setStatus("The colour stays as it was.");
          }
        },
        (e) => setStatus(`The colour could not be taken: ${errorText(e)}`),
      )
      .finally(() => setSampling(false));
  };

  return (
    <section class="still-editor" aria-label="Editor">
      <div class="still-tools" role="toolbar" aria-label="Tools">
        {TOOLS.map((t) => (
          <button key={t.tool} type="button" aria-label={t.label} aria-pressed={tool === t.tool} onClick={() => setTool(t.tool)}>
            {t.label}
          </button>
        ))}
        <input type="color" aria-label="Colour" value={color} onInput={(e) => setColor((e.target as HTMLInputElement).value)} />
        <button type="button" aria-label="Pick colour from screen" disabled={sampling} onClick={sampleColour}>
          Pick colour
        </button>
        <select aria-label="Mosaic effect" value={effect} onChange={(e) => setEffect((e.target as HTMLSelectElement).value as MosaicEffect)}>
          {EFFECTS.map((f) => (
            <option key={f.effect} value={f.effect}>
              {f.label}
            </option>
          ))}
        </select>
        {tool === "text" && (
          <input aria-label="Text to place" value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
        )}
        <button type="button" aria-label="Undo" disabled={live.length === 0} onClick={undo}>
          Undo
        </button>
        <button type="button" aria-label="Whole picture" disabled={cropBox === null} onClick={() => setCrop(null)}>
          Whole picture
        </button>
        <label>
          <input type="checkbox" aria-label="Hide annotations" checked={annotationsOff} onChange={(e) => setAnnotationsOff((e.target as HTMLInputElement).checked)} />
          Hide annotations
        </label>
        {cursor && (
          <span class="still-pointer" role="group" aria-label="Pointer style">
            <label>
              <input type="checkbox" aria-label="Show pointer" checked={!cursor.off} onChange={(e) => setCursor({ ...cursor, off: !(e.target as HTMLInputElement).checked })} />
              Pointer
            </label>
            {textures.length > 0 && (
              <select aria-label="Pointer texture" value={texture} onChange={(e) => setCursor({ ...cursor, texture: (e.target as HTMLSelectElement).value })}>
                {(textures.some((t) => t.id === texture) ? textures : [{ id: texture, label: texture }, ...textures]).map((t) => (
                  <option key={t.id} value={t.id}>
                    {t.label}
                  </option>
                ))}
              </select>
            )}
            {icons[texture] && (
              <img class="pointer-icon" src={icons[texture]} alt={`${textures.find((t) => t.id === texture)?.label ?? texture} icon`} width={20} height={20} />
            )}
            {POINTER_SLIDERS.map((slider) => {
              const value = cursor[slider.key];
              return (
                <input
                  key={slider.key}
                  type="range"
                  aria-label={slider.label}
                  min={slider.min}
                  max={slider.max}
                  step={slider.step}
                  value={typeof value === "number" ? value : 1}
                  onInput={(e) => setCursor({ ...cursor, [slider.key]: Number((e.target as HTMLInputElement).value) })}
                />
              );
            })}
          </span>
        )}
      </div>
      <div class="still-stage">
        <div class={shownFraming === null ? "still-frame" : "still-frame still-framed"}>
        <div class="still-fit" style={{ aspectRatio: String(fittedRatio), "--still-ratio": String(fittedRatio) }}>
        <div ref={picture} class="still-picture" style={placeOfPicture}>
          {shownFraming !== null && (
            <FramingPasses
              lane={`editor:${captureId}`}
              spec={shownFraming}
              box={pictureBox}
              crop={cropBox}
              scale={opening.pointsScale ?? opening.scale ?? 1}
              width={width}
              pointer={cursor !== null && !cursor.off ? [cursor.at[0], cursor.at[1]] : null}
              onRoom={takeRoom}
            />
          )}
          {opening.background !== null && useFallback && opening.sourcePath === "" ? (
            <div class="still-sheet" style={{ background: opening.background, clipPath: clip }} />
          ) : (
            <img
              ref={photo}
              src={src}
              alt="Capture"
              draggable={false}
              style={{ clipPath: clip }}
              onLoad={() => paintRef.current()}
              onError={() => setUseFallback(true)}
            />
          )}
          <canvas ref={ink} class="still-ink" aria-hidden="true" style={placeOfInk} />
          <svg
            ref={surface}
            role="application"
            aria-label="Drawing surface"
            viewBox={`0 0 ${viewW} ${viewH}`}
            preserveAspectRatio="none"
            style={{ clipPath: clip }}
            onPointerDown={down}
            onPointerMove={move}
            onPointerUp={up}
          >
            {cursor && !cursor.off && <PointerMark cursor={cursor} sprite={pointerSprite} unit={unit} fontScale={fontScale} pointsScale={opening.pointsScale ?? opening.scale} />}
            {cropBox && clip === undefined && (
              <path
                class="still-crop-shade"
                fill-rule="evenodd"
                d={`M0 0H${viewW}V${viewH}H0Z M${cropBox.x * viewW} ${cropBox.y * viewH}h${cropBox.width * viewW}v${cropBox.height * viewH}h${-cropBox.width * viewW}Z`}
              />
            )}
            {dragCrop && <rect class="still-crop-drag" x={dragCrop.x} y={dragCrop.y} width={dragCrop.w} height={dragCrop.h} />}
          </svg>
        </div>
        </div>
        </div>
        <StillPreview captureId={captureId} submission={buildSubmission(state)} />
        {framingPanel && (
          <aside class="still-framing" aria-label="Framing">
            <FramingControls choice={framingChoice} onChange={chooseFraming} sources={sources} />
          </aside>
        )}
        {areasPanel && (
          <aside class="still-areas" aria-label="Areas">
            {regions.length === 0 ? (
              <p>No areas were found on this capture.</p>
            ) : (
              <ul>
                {regions.map((a) => (
                  <li key={a.id}>
                    <button
                      type="button"
                      aria-label={`Crop to ${areaName(a)}`}
                      disabled={busy}
                      onClick={() => setCrop({ x: a.x!, y: a.y!, width: a.width!, height: a.height! })}
                    >
                      {areaName(a)}
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </aside>
        )}
        {elementsPanel && (
          <aside class="still-elements" aria-label="Elements">
            {ax === null ? (
              <p>No interface elements are recorded with this capture.</p>
            ) : (
              <>
                {elements.length === 0 ? (
                  <p>The recorded elements carry no names.</p>
                ) : (
                  <ol aria-label="Recorded elements">
                    {elements.map((e) => (
                      <li key={e.key}>{e.text}</li>
                    ))}
                  </ol>
                )}
                <button type="button" aria-label="Delete recorded elements" disabled={busy} onClick={deleteElements}>
                  Delete recorded elements
                </button>
              </>
            )}
          </aside>
        )}
        {reading && (
          <aside class="still-reading" aria-label="Reading">
            <label>
              <input type="checkbox" aria-label="Include recognised text" checked={!textOff} onChange={(e) => setTextOff(!(e.target as HTMLInputElement).checked)} />
              Include recognised text
            </label>
            <label>
              <input type="checkbox" aria-label="Include interface elements" checked={!uiOff} onChange={(e) => setUiOff(!(e.target as HTMLInputElement).checked)} />
              Include interface elements
            </label>
            {ocr ? (
              <ol class="still-text" aria-label="Recognised text">
                {ocr.lines.map((line, i) => (
                  <li key={i}>{line.text}</li>
                ))}
              </ol>
            ) : (
              <button type="button" aria-label="Read text" disabled={busy} onClick={readText}>
                Read text
              </button>
            )}
            {guess ? (
              <div class="still-guess" role="group" aria-label="Description">
                <label>
                  <input type="checkbox" aria-label="Include description" checked={!guess.off} onChange={(e) => setGuess({ ...guess, off: !(e.target as HTMLInputElement).checked })} />
                  Include description
                </label>
                <input aria-label="Headline" value={guess.headline} onInput={(e) => setGuess({ ...guess, headline: (e.target as HTMLInputElement).value })} />
                <textarea aria-label="Summary" value={guess.summary} onInput={(e) => setGuess({ ...guess, summary: (e.target as HTMLTextAreaElement).value })} />
              </div>
            ) : (
              <p>{opening.describing ? "This screenshot has not been read yet." : "Reading captures is off in the settings."}</p>
            )}
          </aside>
        )}
      </div>
      <div class="still-actions">
        <button type="button" aria-label="Reading panel" aria-pressed={reading} onClick={() => setReading(!reading)}>
          Reading
        </button>
        <button type="button" aria-label="Framing panel" aria-pressed={framingPanel} onClick={() => setFramingPanel(!framingPanel)}>
          Framing
        </button>
        <button type="button" aria-label="Areas panel" aria-pressed={areasPanel} onClick={() => setAreasPanel(!areasPanel)}>
          Areas
        </button>
        <button type="button" aria-label="Elements panel" aria-pressed={elementsPanel} onClick={() => setElementsPanel(!elementsPanel)}>
          Elements
        </button>
        <button type="button" aria-label="Saved drawings panel" aria-pressed={drawingsPanel} onClick={toggleDrawings}>
          Drawings
        </button>
        {drawingsPanel && (
          <span role="group" aria-label="Saved drawings">
            {drawings.length === 0 && <span class="dim">No saved drawings</span>}
            {drawings.map((d) => (
              <button key={d.id} type="button" aria-label={`Open ${d.label}`} disabled={busy} onClick={() => openDrawing(d.id, d.label)}>
                {d.label}
              </button>
            ))}
            <input
              aria-label="Drawing name"
              placeholder="Drawing name"
              value={drawingName}
              onInput={(e) => setDrawingName((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void saveDrawing();
              }}
            />
            <button type="button" aria-label="Save as drawing" disabled={busy} onClick={() => void saveDrawing()}>
              Save as drawing
            </button>
          </span>
        )}
        <span class="still-status" role="status">
          {status}
        </span>
        <button
          type="button"
          aria-label={opening.unsaved ? "Discard canvas" : "Discard draft"}
          disabled={busy || !(opening.unsaved || opening.draft)}
          onClick={discard}
        >
          {opening.unsaved ? "Discard canvas" : "Discard draft"}
        </button>
        {!opening.unsaved && (
          <button type="button" aria-label="Park" disabled={busy} onClick={park}>
            Park
          </button>
        )}
        {hasMosaics && (
          <button type="button" aria-label="Save and burn redactions" disabled={busy} onClick={saveBurning}>
            Save and burn
          </button>
        )}
        <button type="button" aria-label="Save" disabled={busy} onClick={() => save(false)}>
          Save
        </button>
      </div>
    </section>
  );
}
