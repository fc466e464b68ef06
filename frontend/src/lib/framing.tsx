// Framings as the pages build them: the user's choice of ground, window frame, margin,
// corner radius and shadow, the framing spec it writes (and reads back), the controls that
// make the choice, and the program's painted previews of a framing (their byte answers, one
// call per lane in flight).
import { useEffect, useRef, useState } from "preact/hooks";

import { invoke } from "./native";
import { useShown } from "./quiet";
import { type InstalledPlugin, manifestOf, pluginIdOf, pluginName } from "./plugin-items";
import { ColorInput, ParamControl, type PluginParam, paramValue, readParams } from "./plugin-settings";

// ---- the choice and its spec ----

// A ground: nothing, a solid colour, a built-in preset, a two-colour gradient, a stored
// picture, the desktop picture, or a ground a plugin provides ("plugin/item").
export type Ground =
  | { kind: "none" }
  | { kind: "solid"; color: string }
  | { kind: "preset"; id: string }
  | { kind: "gradient"; from: string; to: string }
  | ({ kind: "picture"; path: string } & PictureLook)
  | ({ kind: "desktop" } & PictureLook)
  | { kind: "plugin"; id: string };

// How a picture ground shows its picture: fitted ("cover" fills the box, "contain" shows all of
// it, "tile" repeats it), blurred by some points and dimmed; absent parts are the defaults.
export interface PictureLook {
  fit?: "cover" | "contain" | "tile";
  blur?: number;
  dim?: number;
}

// A plugin effect over the picture: the shader surface's reference and its parameter values.
export interface EffectChoice {
  id: string;
  values: Record<string, unknown>;
}

export interface FramingChoice {
  ground: Ground;
  // A built-in frame id ("macos", ...), a plugin's "plugin/item", or "" for no frame.
  frame: string;
  // The room around the picture, as a fraction of its shorter side.
  margin: number;
  // The picture's corner radius, in points.
  radius: number;
  shadow: boolean;
  // The frame's values by parameter key (its title, address, tone, width, colour, or a
  // plugin frame's parameters); absent ones take the frame's defaults.
  frameValues?: Record<string, unknown>;
  // A border frame around the whole framing, of a width in points and a colour; none when null.
  outer?: { width: number; color: string } | null;
  // The ground's width-to-height ratio; null follows the content.
  aspect?: number | null;
  // A shadow inside the picture's edge.
  innerShadow?: boolean;
  // Plugin effects over the picture, in order.
  effects?: EffectChoice[];
}

export const PRESETS: { id: string; label: string }[] = [
  { id: "slate", label: "Slate" },
  { id: "dusk", label: "Dusk" },
  { id: "ember", label: "Ember" },
  { id: "mint", label: "Mint" },
  { id: "mesh", label: "Mesh" },
  { id: "paper", label: "Paper" },
  { id: "grid", label: "Grid" },
  { id: "dots", label: "Dots" },
];

export const FRAMES: { id: string; label: string }[] = [
  { id: "macos", label: "macOS window" },
  { id: "browser", label: "Browser window" },
  { id: "border", label: "Border" },
  { id: "gradient", label: "Gradient border" },
];

export const DEFAULT_SOLID = "#2d6cdf";
const DEFAULT_GRADIENT = { from: "#4f46e5", to: "#db2777" };
export const DEFAULT_MARGIN = 0.08;
const SHADOW = { kind: "outset", color: "#00000066", blur: 24, spread: 0, offsetX: 0, offsetY: 8 };
const INNER_SHADOW = { kind: "inset", color: "#00000080", blur: 12, spread: 0, offsetX: 0, offsetY: 0 };
export const DEFAULT_OUTER = { width: 8, color: "#ffffff" };

// The ratios a ground can be extended to.
export const ASPECTS: { label: string; value: number | null }[] = [
  { label: "Follow the picture", value: null },
  { label: "16:9", value: 16 / 9 },
  { label: "4:3", value: 4 / 3 },
  { label: "3:2", value: 3 / 2 },
  { label: "1:1", value: 1 },
  { label: "9:16", value: 9 / 16 },
];

const TONE: PluginParam = {
  key: "tone",
  label: "Tone",
  kind: "choice",
  min: 0,
  max: 0,
  step: 1,
  options: [
    { value: "dark", label: "Dark" },
    { value: "light", label: "Light" },
  ],
  value: "dark",
};
const param = (key: string, label: string, kind: PluginParam["kind"], value: unknown, max = 0): PluginParam => ({
  key,
  label,
  kind,
  min: 0,
  max,
  step: 1,
  options: [],
  value,
});
const BORDER_WIDTH = param("width", "Border width", "length", 8, 40);

// The values the built-in frames take from the user, with their defaults.
export const BUILT_IN_FRAME_PARAMS: Record<string, PluginParam[]> = {
  macos: [param("title", "Window title", "text", ""), TONE],
  browser: [param("url", "Address", "text", ""), TONE],
  border: [BORDER_WIDTH, param("color", "Border colour", "color", "#ffffff")],
  gradient: [BORDER_WIDTH],
};

// What a framing starts as when the user first picks a part of it.
export const DEFAULT_CHOICE: FramingChoice = {
  ground: { kind: "none" },
  frame: "",
  margin: DEFAULT_MARGIN,
  radius: 0,
  shadow: false,
};

function fillOf(ground: Ground): Record<string, unknown> {
  switch (ground.kind) {
    case "solid":
      return { kind: "solid", color: ground.color };
    case "preset":
      return { kind: "preset", id: ground.id, values: {} };
    case "plugin":
      return { kind: "preset", id: ground.id, values: {} };
    case "gradient":
      return { from: ground.from, to: ground.to, angle: 135, kind: "gradient" };
    case "picture":
      return { kind: "image", source: { kind: "file", path: ground.path }, fit: ground.fit ?? "cover", blur: ground.blur ?? 0, dim: ground.dim ?? 0, tint: "#000000" };
    case "desktop":
      return { kind: "image", source: { kind: "desktop" }, fit: ground.fit ?? "cover", blur: ground.blur ?? 0, dim: ground.dim ?? 0, tint: "#000000" };
    default:
      return { kind: "none" };
  }
}

// The spec of a choice, in the tree shape with its keys in the written order: a mat with the
// ground, the margin, the aspect and the shadow around the frame (when there is one), which
// holds the picture (with its inner shadow and effects) and the drawing; with an outer
// border, a bare mat holding a border frame around that mat.
export function specOf(choice: FramingChoice): Record<string, unknown> {
  const image = {
    kind: "image",
    radius: choice.radius,
    shadows: choice.innerShadow ? [{ ...INNER_SHADOW }] : [],
    effects: (choice.effects ?? []).map((e) => ({ id: e.id, values: { ...e.values } })),
  };
  const drawing = { kind: "drawing", effects: [] };
  const inner =
    choice.frame !== ""
      ? [{ kind: "frame", id: choice.frame, values: { ...(choice.frameValues ?? {}) }, effects: [], children: [image, drawing] }]
      : [image, drawing];
  const mat = {
    kind: "mat",
    fill: fillOf(choice.ground),
    margin: choice.margin,
    aspect: choice.aspect ?? null,
    radius: 0,
    shadows: choice.shadow ? [{ ...SHADOW }] : [],
    effects: [],
    children: inner,
  };
  const outer = choice.outer;
  const root = outer
    ? {
        kind: "mat",
        fill: { kind: "none" },
        margin: 0,
        aspect: null,
        radius: 0,
        shadows: [],
        effects: [],
        children: [{ kind: "frame", id: "border", values: { width: outer.width, color: outer.color }, effects: [], children: [mat] }],
      }
    : mat;
  return { off: false, root };
}

// A framing that leaves the picture as it is, written out, for an edit that takes a
// capture's framing away (an absent framing would keep the one the capture has).
export const OFF_SPEC = { ...specOf({ ...DEFAULT_CHOICE, margin: 0 }), off: true };

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);

function groundOf(fill: unknown): Ground | null {
  if (!isObject(fill)) return { kind: "none" };
  switch (fill.kind) {
    case "none":
      return { kind: "none" };
    case "solid":
      return typeof fill.color === "string" ? { kind: "solid", color: fill.color } : null;
    case "preset":
      if (typeof fill.id !== "string") return null;
      return fill.id.includes("/") ? { kind: "plugin", id: fill.id } : { kind: "preset", id: fill.id };
    case "gradient":
      return typeof fill.from === "string" && typeof fill.to === "string" ? { kind: "gradient", from: fill.from, to: fill.to } : null;
    case "image": {
      const source = fill.source;
      const look: PictureLook = {
        fit: fill.fit === "contain" || fill.fit === "tile" ? fill.fit : "cover",
        blur: num(fill.blur, 0),
        dim: num(fill.dim, 0),
      };
      if (isObject(source) && source.kind === "file") return { kind: "picture", path: typeof source.path === "string" ? source.path : "", ...look };
      return { kind: "desktop", ...look };
    }
    default:
      return null;
  }
}

// The choice a spec was written from: a spec that `specOf` writes reads back as its choice;
// an off spec reads as none (null); anything else (a framing of another shape) as "custom".
// The outer border a root mat written by `specOf` holds, with the mat inside it; none when
// the root is no such bare mat around one border frame around one mat.
function outerOf(root: Json): { outer: { width: number; color: string }; mat: Json } | null {
  const children = Array.isArray(root.children) ? root.children : [];
  const bare = (!isObject(root.fill) || root.fill.kind === "none") && num(root.margin, 0) === 0;
  const shadows = Array.isArray(root.shadows) ? root.shadows : [];
  if (!bare || shadows.length > 0 || children.length !== 1) return null;
  const frame = children[0];
  if (!isObject(frame) || frame.kind !== "frame" || frame.id !== "border") return null;
  const inside = Array.isArray(frame.children) ? frame.children : [];
  if (inside.length !== 1 || !isObject(inside[0]) || inside[0].kind !== "mat") return null;
  const values = isObject(frame.values) ? frame.values : {};
  return {
    outer: { width: num(values.width, DEFAULT_OUTER.width), color: typeof values.color === "string" ? values.color : DEFAULT_OUTER.color },
    mat: inside[0],
  };
}

function effectsOf(list: unknown): EffectChoice[] {
  if (!Array.isArray(list)) return [];
  return list.flatMap((e) => (isObject(e) && typeof e.id === "string" ? [{ id: e.id, values: isObject(e.values) ? { ...e.values } : {} }] : []));
}

export function choiceOf(spec: unknown): FramingChoice | null | "custom" {
  if (!isObject(spec)) return "custom";
  if (spec.off === true) return null;
  const top = spec.root;
  if (!isObject(top) || top.kind !== "mat") return "custom";
  const wrapped = outerOf(top);
  const root = wrapped ? wrapped.mat : top;
  const ground = groundOf(root.fill);
  const children = Array.isArray(root.children) ? root.children : [];
  if (ground === null) return "custom";
  let frame = "";
  let frameValues: Record<string, unknown> = {};
  let holder: unknown[] = children;
  if (children.length === 1 && isObject(children[0]) && children[0].kind === "frame" && typeof children[0].id === "string") {
    frame = children[0].id;
    frameValues = isObject(children[0].values) ? { ...children[0].values } : {};
    holder = Array.isArray(children[0].children) ? children[0].children : [];
  }
  const image = holder.find((c) => isObject(c) && c.kind === "image") as Json | undefined;
  if (!image || holder.length !== 2) return "custom";
  const shadows = Array.isArray(root.shadows) ? root.shadows : [];
  const inner = Array.isArray(image.shadows) ? image.shadows : [];
  const aspect = typeof root.aspect === "number" && Number.isFinite(root.aspect) && root.aspect > 0 ? root.aspect : null;
  return {
    ground,
    frame,
    margin: num(root.margin, 0),
    radius: num(image.radius, 0),
    shadow: shadows.length > 0,
    frameValues,
    outer: wrapped ? wrapped.outer : null,
    aspect,
    innerShadow: inner.some((x) => isObject(x) && x.kind === "inset"),
    effects: effectsOf(image.effects),
  };
}

// The stored default framing: the framing's JSON text, or the empty text for none.
export function storedText(choice: FramingChoice | null): string {
  return choice === null ? "" : JSON.stringify(specOf(choice));
}

// What a stored framing text holds: the framing, or null for none (the empty text, text that
// is no JSON, a spec switched off).
export function storedSpec(text: unknown): unknown | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  try {
    const spec = JSON.parse(text);
    if (!isObject(spec) || spec.off === true || spec.kind === "none" || spec.enabled === false) return null;
    return spec;
  } catch {
    return null;
  }
}

// ---- frames and grounds of installed plugins ----

export interface Provided {
  kind: "frames" | "grounds" | "surfaces";
  // The reference a spec names it by: "<plugin id>/<item id>".
  ref: string;
  label: string;
  plugin: string;
  // The item changes by itself over time ("animated": true): its previews are asked again
  // with an advancing time while they are shown.
  animated: boolean;
  // The parameters it declares.
  params: PluginParam[];
}

// The frames, grounds and shader surfaces (the effects) a plugin's manifest says it provides.
export function providedBy(plugin: InstalledPlugin): Provided[] {
  const manifest = manifestOf(plugin);
  if (!manifest || !isObject(manifest.provides)) return [];
  const name = pluginName(plugin);
  const out: Provided[] = [];
  for (const kind of ["frames", "grounds", "surfaces"] as const) {
    const items = manifest.provides[kind];
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      if (!isObject(item) || typeof item.id !== "string" || item.id === "") continue;
      const label = typeof item.label === "string" && item.label !== "" ? item.label : item.id;
      out.push({ kind, ref: plugin.id + "/" + item.id, label, plugin: name, animated: item.animated === true, params: readParams(item.params) });
    }
  }
  return out;
}

// A framing that shows one plugin item with the sample picture: a frame on a plain mat, the
// ground as the mat's fill, or the effect over the picture on a plain mat.
// `values` are the item's parameter values, as the user set them.
export function providedSpec(item: Provided, values: Record<string, unknown> = {}): Record<string, unknown> {
  if (item.kind === "surfaces") {
    return specOf({ ...DEFAULT_CHOICE, ground: { kind: "solid", color: "#3b3f46" }, margin: 0.06, effects: [{ id: item.ref, values: { ...values } }] });
  }
  const spec =
    item.kind === "frames"
      ? specOf({ ...DEFAULT_CHOICE, ground: { kind: "solid", color: "#3b3f46" }, frame: item.ref, margin: 0.06 })
      : specOf({ ...DEFAULT_CHOICE, ground: { kind: "plugin", id: item.ref }, margin: 0.12 });
  const root = spec.root as Json;
  if (item.kind === "frames") ((root.children as Json[])[0] as Json).values = { ...values };
  else (root.fill as Json).values = { ...values };
  return spec;
}

// The frames, preset grounds and effects a framing names: the ids of its "frame" nodes, "preset"
// fills and the elements of its "effects" lists.
function namedLayers(spec: unknown, out: Set<string> = new Set()): Set<string> {
  if (Array.isArray(spec)) {
    for (const v of spec) namedLayers(v, out);
  } else if (isObject(spec)) {
    if ((spec.kind === "frame" || spec.kind === "preset") && typeof spec.id === "string") out.add(spec.id);
    if (Array.isArray(spec.effects)) for (const e of effectsOf(spec.effects)) out.add(e.id);
    for (const v of Object.values(spec)) namedLayers(v, out);
  }
  return out;
}

// Whether a spec shows a plugin item that is animated.
export function specAnimates(spec: unknown, provided: Provided[]): boolean {
  const named = namedLayers(spec);
  return provided.some((p) => p.animated && named.has(p.ref));
}

interface StoredPicture {
  id: string;
  path: string;
  label: string;
  version: string;
}

// The pictures of the framing pictures library; empty until listed, or when they cannot be.
export function useFramingPictures(): StoredPicture[] {
  const [pictures, setPictures] = useState<StoredPicture[]>([]);
  useEffect(() => {
    let current = true;
    invoke<StoredPicture[]>("framing_pictures").then(
      (list) => current && Array.isArray(list) && setPictures(list),
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);
  return pictures;
}

export interface FramingSources {
  pictures: StoredPicture[];
  provided: Provided[];
}

// The pictures of the framing pictures library and the plugins' frames and grounds; what
// cannot be listed is left out.
export function useFramingSources(): FramingSources {
  const pictures = useFramingPictures();
  const [provided, setProvided] = useState<Provided[]>([]);
  useEffect(() => {
    let current = true;
    // The plugins the user switched off are not offered.
    const disabled = invoke<string>("plugins_disabled").then(
      (text) => {
        try {
          const ids = JSON.parse(text) as unknown;
          return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === "string") : [];
        } catch {
          return [];
        }
      },
      () => [] as string[],
    );
    Promise.all([invoke<InstalledPlugin[]>("plugins_list"), disabled]).then(
      ([plugins, off]) =>
        current &&
        Array.isArray(plugins) &&
        setProvided(plugins.filter((p) => !off.includes(pluginIdOf(p))).flatMap(providedBy)),
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);
  return { pictures, provided };
}

// ---- the painted previews ----

// A painted pass or plugin preview: the size, and the straight RGBA rows when there is
// something to draw.
export interface PreviewPicture {
  width: number;
  height: number;
  pixels: Uint8ClampedArray<ArrayBuffer> | null;
}

// Reads a preview answer: null when it was superseded (no bytes) or is not a preview.
// The bytes of a command's raw answer (a byte buffer, or a view of one); null for any other
// answer.
export function answerBytes(answer: unknown): ArrayBuffer | null {
  if (answer instanceof ArrayBuffer) return answer;
  if (ArrayBuffer.isView(answer)) return new Uint8Array(answer.buffer, answer.byteOffset, answer.byteLength).slice().buffer;
  return null;
}

export function decodePreview(answer: unknown): PreviewPicture | null {
  const buffer = answerBytes(answer);
  if (buffer === null || buffer.byteLength < 8) return null;
  const view = new DataView(buffer);
  const width = view.getUint32(0, true);
  const height = view.getUint32(4, true);
  if (buffer.byteLength === 8) return { width, height, pixels: null };
  if (buffer.byteLength !== 8 + width * height * 4 || width === 0 || height === 0) return null;
  return { width, height, pixels: new Uint8ClampedArray(buffer, 8) };
}

// Draws a preview onto a canvas at its own size; a header-only answer clears it.
export function drawPreview(canvas: HTMLCanvasElement, picture: PreviewPicture) {
  canvas.width = Math.max(1, picture.width);
  canvas.height = Math.max(1, picture.height);
  const g = canvas.getContext("2d");
  if (!g) return;
  g.clearRect(0, 0, canvas.width, canvas.height);
  if (picture.pixels) g.putImageData(new ImageData(picture.pixels, picture.width, picture.height), 0, 0);
}

// One lane of calls: at most one in flight; a call asked while one runs waits, and a newer
// one replaces it. Answers go to `take` in order; failures to `fail`.
export class CallLane<T> {
  private running = false;
  private waiting: (() => Promise<T>) | null = null;
  private closed = false;
  constructor(
    private take: (answer: T) => void,
    private fail: (error: unknown) => void = () => {},
  ) {}

  // A call is in flight.
  get busy(): boolean {
    return this.running;
  }

  ask(call: () => Promise<T>) {
    if (this.closed) return;
    if (this.running) {
      this.waiting = call;
      return;
    }
    this.running = true;
    call()
      .then(
        (answer) => !this.closed && this.take(answer),
        (error) => !this.closed && this.fail(error),
      )
      .finally(() => {
        this.running = false;
        const next = this.waiting;
        this.waiting = null;
        if (next) this.ask(next);
      });
  }

  close() {
    this.closed = true;
    this.waiting = null;
  }
}

// A lane kept for a component's life.
export function useCallLane<T>(take: (answer: T) => void, fail?: (error: unknown) => void): CallLane<T> {
  const handlers = useRef({ take, fail });
  handlers.current = { take, fail };
  const lane = useRef<CallLane<T> | null>(null);
  if (lane.current === null) {
    lane.current = new CallLane<T>(
      (a) => handlers.current.take(a),
      (e) => handlers.current.fail?.(e),
    );
  }
  useEffect(() => () => lane.current?.close(), []);
  return lane.current;
}

// Whether an element is laid out and lies at least in part in the page's view.
function onScreen(element: Element | null): boolean {
  if (element === null || !element.isConnected) return false;
  const r = element.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
}

// What a plugin layer noted or how it failed, as the program's previews met it.
export interface LayerNote {
  layer: string;
  label: string;
  text: string;
  detail: string | null;
  stage: string;
  budget: string | null;
  count: number;
  note: boolean;
}

export function readNotes(answer: unknown): LayerNote[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((n) =>
    isObject(n) && typeof n.text === "string"
      ? [
          {
            layer: typeof n.layer === "string" ? n.layer : "",
            label: typeof n.label === "string" ? n.label : "",
            text: n.text,
            detail: typeof n.detail === "string" ? n.detail : null,
            stage: typeof n.stage === "string" ? n.stage : "",
            budget: typeof n.budget === "string" ? n.budget : null,
            count: num(n.count, 1),
            note: n.note !== false,
          },
        ]
      : [],
  );
}

// The text of a note: what it says, the script's error for a fault, and how often it came.
export function noteText(n: LayerNote): string {
  const what = n.detail !== null && n.detail !== "" ? `${n.text}: ${n.detail}` : n.text;
  return n.count > 1 ? `${what} (${n.count} times)` : what;
}

// The notes and faults of the plugin layers a preview shows, listed under it; asked after
// its pictures, at most every two seconds.
function PreviewNotes({ spec, label, asked }: { spec: unknown; label: string; asked: number }) {
  const [notes, setNotes] = useState<LayerNote[]>([]);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const last = useRef(-Infinity);
  const lane = useCallLane<unknown>(
    (answer) => {
      setNotes(readNotes(answer));
      setFailure(undefined);
    },
    (e) => setFailure(typeof e === "string" ? e : String(e)),
  );
  const current = useRef(spec);
  current.current = spec;
  useEffect(() => {
    if (asked === 0) return;
    // Two seconds after the last ask at the earliest; a later answer moves no ask closer.
    const timer = window.setTimeout(
      () => {
        last.current = performance.now();
        lane.ask(() => invoke("plugin_preview_notes", { framing: current.current }));
      },
      Math.max(0, last.current + 2000 - performance.now()),
    );
    return () => window.clearTimeout(timer);
  }, [asked]);
  return <NotesList notes={notes} failure={failure} label={label} />;
}

// A layer's notes, its faults as failures, and why they could not be read; nothing when
// there are none.
export function NotesList({ notes, failure, label }: { notes: LayerNote[]; failure?: string; label: string }) {
  if (notes.length === 0 && !failure) return null;
  return (
    <ul class="plugin-notes" aria-label={`Notes of ${label}`}>
      {notes.map((n, i) => (
        <li key={i} class={n.note ? "dim" : "failure"}>
          {noteText(n)}
        </li>
      ))}
      {failure && <li class="failure">{failure}</li>}
    </ul>
  );
}

// A framing painted around the program's sample picture in a box of the given size: once, or,
// when it shows an animated layer, again and again with the time since it first showed, one
// ask in flight at a time, while it is on the screen. With `notes`, what its plugin layers
// noted and how they failed is listed under it.
export function PluginPreview({
  spec,
  lane,
  label,
  width = 240,
  height = 150,
  animated = false,
  notes = false,
}: {
  spec: unknown;
  lane: string;
  label: string;
  width?: number;
  height?: number;
  animated?: boolean;
  notes?: boolean;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const shown = useShown(canvas);
  const clock = useRef<number | null>(null);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  // How many answers came, so that the notes are asked after each.
  const [answered, setAnswered] = useState(0);
  const calls = useCallLane<unknown>(
    (answer) => {
      const picture = decodePreview(answer);
      if (picture && canvas.current) {
        drawPreview(canvas.current, picture);
        setFailure(undefined);
      }
      setAnswered((n) => n + 1);
    },
    (e) => {
      setFailure(typeof e === "string" ? e : String(e));
      setAnswered((n) => n + 1);
    },
  );
  const text = JSON.stringify(spec);
  useEffect(() => {
    if (!animated) calls.ask(() => invoke("plugin_preview", { framing: spec, width, height, t: null, lane }));
  }, [text, lane, width, height, animated]);
  useEffect(() => {
    if (!animated || !shown) return;
    if (clock.current === null) clock.current = performance.now();
    const started = clock.current;
    // Looked at every frame's time (a timer, which also runs where no frames are drawn); an
    // ask goes out only when the last one has been answered and the preview is on the screen
    // (the observer may tell of a change late).
    let timer = 0;
    const tick = () => {
      if (!calls.busy && onScreen(canvas.current)) {
        const t = (performance.now() - started) / 1000;
        calls.ask(() => invoke("plugin_preview", { framing: spec, width, height, t, lane }));
      }
      timer = window.setTimeout(tick, 1000 / 60);
    };
    tick();
    return () => window.clearTimeout(timer);
  }, [text, lane, width, height, animated, shown]);
  return (
    <span class="framing-preview">
      <canvas ref={canvas} role="img" aria-label={label} width={1} height={1} style={{ maxWidth: width + "px", maxHeight: height + "px" }} />
      {failure && <span class="failure">{failure}</span>}
      {notes && <PreviewNotes spec={spec} label={label} asked={answered} />}
    </span>
  );
}

// Where the picture sits in its framing, as `framing_placement` answers it.
interface Placement {
  width: number;
  height: number;
  x: number;
  y: number;
}

// The framing's reach beyond each side of the picture, in fractions of the picture's size.
export interface FramingRoom {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// A framing drawn live around a picture shown on the page: its back pass behind the picture
// and its front pass over it, painted by the program for the picture's size on the screen
// (the crop's part of it) and that size's scale. `box` is the picture's size in CSS pixels,
// `crop` the part of it that is framed (fractions, null for all of it), `scale` the
// capture's pixels per point and `width` its width in pixels. `pointer` is the capture's
// pointer in its pixels (null when hidden or absent): the passes are then painted with it, at
// the place the saved capture's layers get it, so plugin layers that follow the pointer show
// as they will be saved. Each pass and the placement have a lane of their own.
export function FramingPasses({
  lane,
  spec,
  box,
  crop,
  scale,
  width,
  pointer = null,
  onRoom,
}: {
  lane: string;
  spec: unknown;
  box: { w: number; h: number };
  crop: { x: number; y: number; width: number; height: number } | null;
  scale: number;
  width: number;
  pointer?: [number, number] | null;
  onRoom?: (room: FramingRoom) => void;
}) {
  const back = useRef<HTMLCanvasElement>(null);
  const front = useRef<HTMLCanvasElement>(null);
  // The placement with the ask it answers, so that a pointer is placed by its own layout.
  const [placed, setPlaced] = useState<{ key: string; placement: Placement } | null>(null);
  const placement = placed?.placement ?? null;
  const [sizes, setSizes] = useState<{ back: [number, number]; front: [number, number] }>({ back: [0, 0], front: [0, 0] });
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const fail = (e: unknown) => setFailure(typeof e === "string" ? e : String(e));
  const draw = (which: "back" | "front") => (answer: unknown) => {
    const picture = decodePreview(answer);
    const canvas = which === "back" ? back.current : front.current;
    if (!picture || !canvas) return;
    drawPreview(canvas, picture);
    setSizes((old) => ({ ...old, [which]: [picture.width, picture.height] }));
    setFailure(undefined);
  };
  const asked = useRef("");
  const places = useCallLane<Placement>((p) => {
    if (p) setPlaced({ key: asked.current, placement: p });
  }, fail);
  const backs = useCallLane<unknown>(draw("back"), fail);
  const fronts = useCallLane<unknown>(draw("front"), fail);

  const ratio = (typeof window !== "undefined" && window.devicePixelRatio) || 1;
  const region = crop ?? { x: 0, y: 0, width: 1, height: 1 };
  const pw = Math.max(1, Math.round(box.w * ratio * region.width));
  const ph = Math.max(1, Math.round(box.h * ratio * region.height));
  const k = (box.w * ratio) / Math.max(1, width);
  const s = (Number.isFinite(scale) && scale > 0 ? scale : 1) * k;
  const text = JSON.stringify(spec);
  const key = JSON.stringify([text, pw, ph, s]);
  useEffect(() => {
    if (box.w <= 0 || box.h <= 0) return;
    places.ask(() => {
      asked.current = key;
      return invoke<Placement>("framing_placement", { spec, width: pw, height: ph, scale: s, clip: false });
    });
  }, [key]);

  // The pointer in the framed picture's pixels, placed as the saved capture's is: moved by the
  // picture's place in the framing, inside when on the picture (edges included), no history.
  const at = pointer === null ? null : [k * pointer[0] - region.x * box.w * ratio, k * pointer[1] - region.y * box.h * ratio];
  const where = placed !== null && placed.key === key ? placed.placement : null;
  // The room the framing takes around the framed picture, in fractions of its size, for a
  // page that fits the framed picture to its space.
  useEffect(() => {
    if (!onRoom || where === null) return;
    onRoom({
      left: Math.max(0, where.x) / pw,
      top: Math.max(0, where.y) / ph,
      right: Math.max(0, where.width - where.x - pw) / pw,
      bottom: Math.max(0, where.height - where.y - ph) / ph,
    });
  }, [where, pw, ph]);
  const moment =
    at === null || where === null
      ? null
      : {
          pointer: {
            x: where.x + at[0],
            y: where.y + at[1],
            inside: 0 <= at[0] && at[0] <= pw && 0 <= at[1] && at[1] <= ph,
            path: [],
            presses: [],
            scroll: [],
          },
        };
  const momentText = JSON.stringify(moment);
  // With a pointer the passes wait for the placement that places it; a pointer hidden while
  // they wait lets them be asked at once (the moment stays null, the wait does not).
  const waiting = at !== null && moment === null;
  useEffect(() => {
    if (box.w <= 0 || box.h <= 0) return;
    if (waiting) return;
    for (const [pass, calls] of [["back", backs], ["front", fronts]] as const) {
      calls.ask(() => invoke("framing_preview", { framing: spec, width: pw, height: ph, scale: s, pass, moment, lane: `${lane}:${pass}` }));
    }
  }, [key, lane, momentText, waiting]);

  const left = region.x * box.w - (placement?.x ?? 0) / ratio;
  const top = region.y * box.h - (placement?.y ?? 0) / ratio;
  const style = (which: "back" | "front") => {
    const [w, h] = sizes[which];
    return { left: left + "px", top: top + "px", width: w / ratio + "px", height: h / ratio + "px", visibility: placement ? "visible" : "hidden" };
  };
  return (
    <>
      <canvas ref={back} class="still-framing-back" aria-hidden="true" width={1} height={1} style={style("back")} />
      <canvas ref={front} class="still-framing-front" aria-hidden="true" width={1} height={1} style={style("front")} />
      {failure && (
        <span class="still-framing-failure" role="status" style={{ left: region.x * box.w + "px", top: (region.y + region.height) * box.h + 4 + "px", bottom: "auto" }}>
          {failure}
        </span>
      )}
    </>
  );
}

// ---- the controls ----

function Choice({ label, pressed, onPick }: { label: string; pressed: boolean; onPick: () => void }) {
  return (
    <button type="button" aria-label={label} aria-pressed={pressed} onClick={onPick}>
      {label}
    </button>
  );
}

// A slider from 0; set by dragging (input) and by assistive technology, which sends only a
// change.
function Slider({ label, max, step, value, onSet }: { label: string; max: number; step: number; value: number; onSet: (v: number) => void }) {
  const take = (e: Event) => onSet(Number((e.target as HTMLInputElement).value));
  return (
    <label>
      <span>{label}</span>{" "}
      <input type="range" aria-label={label} min={0} max={max} step={step} value={value} onInput={take} onChange={take} />
    </label>
  );
}

// Whether two grounds are the same choice (how a picture shows is not part of which it is).
function sameGround(a: Ground, b: Ground): boolean {
  const which = (g: Ground) => (g.kind === "picture" ? { kind: g.kind, path: g.path } : g.kind === "desktop" ? { kind: g.kind } : g);
  return JSON.stringify(which(a)) === JSON.stringify(which(b));
}

// Which of the offered ratios an aspect is (0, following the picture, for none or another).
function aspectAt(aspect: number | null | undefined): number {
  if (aspect == null) return 0;
  return Math.max(0, ASPECTS.findIndex((a) => a.value !== null && Math.abs(a.value - aspect) < 1e-6));
}

const FITS: { value: NonNullable<PictureLook["fit"]>; label: string }[] = [
  { value: "cover", label: "Fill" },
  { value: "contain", label: "Fit inside" },
  { value: "tile", label: "Tile" },
];

// How a picture ground shows its picture: "Fit", "Blur" and "Dim".
function PictureLookControls({ look, onSet }: { look: PictureLook; onSet: (patch: PictureLook) => void }) {
  return (
    <div class="row" role="group" aria-label="Picture ground">
      <label>
        <span>Fit</span>{" "}
        <select aria-label="Fit" value={look.fit ?? "cover"} onChange={(e) => onSet({ fit: (e.target as HTMLSelectElement).value as PictureLook["fit"] })}>
          {FITS.map((f) => (
            <option key={f.value} value={f.value}>
              {f.label}
            </option>
          ))}
        </select>
      </label>
      <Slider label="Blur" max={40} step={1} value={look.blur ?? 0} onSet={(blur) => onSet({ blur })} />
      <Slider label="Dim" max={1} step={0.05} value={look.dim ?? 0} onSet={(dim) => onSet({ dim })} />
    </div>
  );
}

// The frame's own values: the built-in frames' (title, address, tone, border width and
// colour) or a plugin frame's declared parameters.
function FrameValueControls({
  params,
  values,
  pictures,
  onSet,
}: {
  params: PluginParam[];
  values: Record<string, unknown>;
  pictures: readonly StoredPicture[];
  onSet: (key: string, value: unknown) => void;
}) {
  if (params.length === 0) return null;
  return (
    <div class="row" role="group" aria-label="Frame settings">
      {params.map((p) => (
        <ParamControl key={p.key} param={p} value={paramValue(p, values)} pictures={pictures} onChange={(v) => onSet(p.key, v)} />
      ))}
    </div>
  );
}

// The effects: each plugin surface can be laid over the picture, with its parameters.
function EffectControls({
  surfaces,
  effects,
  pictures,
  onSet,
}: {
  surfaces: Provided[];
  effects: EffectChoice[];
  pictures: readonly StoredPicture[];
  onSet: (effects: EffectChoice[]) => void;
}) {
  if (surfaces.length === 0) return null;
  return (
    <div class="framing-effects" role="group" aria-label="Effects">
      <span>Effects</span>
      {surfaces.map((s) => {
        const name = `${s.label} (${s.plugin})`;
        const at = effects.findIndex((e) => e.id === s.ref);
        const chosen = at >= 0 ? effects[at] : undefined;
        return (
          <div key={s.ref} class="row">
            <label>
              <input
                type="checkbox"
                aria-label={`Effect ${name}`}
                checked={chosen !== undefined}
                onChange={(e) =>
                  onSet(
                    (e.target as HTMLInputElement).checked
                      ? [...effects.filter((x) => x.id !== s.ref), { id: s.ref, values: {} }]
                      : effects.filter((x) => x.id !== s.ref),
                  )
                }
              />
              {name}
            </label>
            {chosen &&
              s.params.map((p) => (
                <ParamControl
                  key={p.key}
                  param={p}
                  value={paramValue(p, chosen.values)}
                  pictures={pictures}
                  onChange={(v) => onSet(effects.map((x) => (x.id === s.ref ? { id: x.id, values: { ...x.values, [p.key]: v } } : x)))}
                />
              ))}
          </div>
        );
      })}
    </div>
  );
}

// The framing builder: None, or a ground, a window frame, margin, corner radius and shadow.
// `choice` null is none; "custom" is a framing of another shape, kept until the user
// changes it.
export function FramingControls({
  choice,
  onChange,
  sources,
}: {
  choice: FramingChoice | null | "custom";
  onChange: (next: FramingChoice | null) => void;
  sources: FramingSources;
}) {
  const base: FramingChoice = choice === null || choice === "custom" ? DEFAULT_CHOICE : choice;
  const set = (patch: Partial<FramingChoice>) => onChange({ ...base, ...patch });
  const on = choice !== null && choice !== "custom";
  const ground = (g: Ground) => on && sameGround(base.ground, g);
  const solid = on && base.ground.kind === "solid";
  const gradient = on && base.ground.kind === "gradient";
  const grounds: { label: string; ground: Ground }[] = [
    { label: "No ground", ground: { kind: "none" } },
    { label: "Solid colour", ground: { kind: "solid", color: base.ground.kind === "solid" ? base.ground.color : DEFAULT_SOLID } },
    { label: "Gradient", ground: base.ground.kind === "gradient" ? base.ground : { kind: "gradient", ...DEFAULT_GRADIENT } },
    ...PRESETS.map((p) => ({ label: p.label, ground: { kind: "preset", id: p.id } as Ground })),
    { label: "Desktop picture", ground: { kind: "desktop" } },
    ...sources.pictures.map((p) => ({ label: `Picture ${p.label}`, ground: { kind: "picture", path: p.path } as Ground })),
    ...sources.provided
      .filter((p) => p.kind === "grounds")
      .map((p) => ({ label: `${p.plugin}: ${p.label}`, ground: { kind: "plugin", id: p.ref } as Ground })),
  ];
  const frames: { label: string; id: string }[] = [
    { label: "No frame", id: "" },
    ...FRAMES,
    ...sources.provided.filter((p) => p.kind === "frames").map((p) => ({ label: `${p.plugin}: ${p.label}`, id: p.ref })),
  ];
  return (
    <div class="framing-controls" role="group" aria-label="Framing choices">
      <div class="row">
        <Choice label="No framing" pressed={choice === null} onPick={() => onChange(null)} />
        {choice === "custom" && <span class="dim">A framing of its own</span>}
      </div>
      <div class="row framing-choices" role="group" aria-label="Ground">
        {grounds.map((g) => (
          <Choice key={g.label} label={g.label} pressed={ground(g.ground)} onPick={() => set({ ground: g.ground })} />
        ))}
        {solid && (
          <input
            type="color"
            aria-label="Ground colour"
            value={(base.ground as { color: string }).color}
            onInput={(e) => set({ ground: { kind: "solid", color: (e.target as HTMLInputElement).value } })}
          />
        )}
        {gradient && (
          <>
            <input
              type="color"
              aria-label="Gradient start colour"
              value={(base.ground as { from: string }).from}
              onInput={(e) => set({ ground: { ...(base.ground as { kind: "gradient"; from: string; to: string }), from: (e.target as HTMLInputElement).value } })}
            />
            <input
              type="color"
              aria-label="Gradient end colour"
              value={(base.ground as { to: string }).to}
              onInput={(e) => set({ ground: { ...(base.ground as { kind: "gradient"; from: string; to: string }), to: (e.target as HTMLInputElement).value } })}
            />
          </>
        )}
      </div>
      {on && (base.ground.kind === "picture" || base.ground.kind === "desktop") && (
        <PictureLookControls look={base.ground} onSet={(patch) => set({ ground: { ...(base.ground as Ground & PictureLook), ...patch } as Ground })} />
      )}
      <div class="row framing-choices" role="group" aria-label="Window frame">
        {frames.map((f) => (
          <Choice
            key={f.id || "none"}
            label={f.label}
            pressed={on && base.frame === f.id}
            onPick={() => set(on && base.frame === f.id ? {} : { frame: f.id, frameValues: {} })}
          />
        ))}
      </div>
      {on && base.frame !== "" && (
        <FrameValueControls
          params={BUILT_IN_FRAME_PARAMS[base.frame] ?? sources.provided.find((p) => p.kind === "frames" && p.ref === base.frame)?.params ?? []}
          values={base.frameValues ?? {}}
          pictures={sources.pictures}
          onSet={(key, value) => set({ frameValues: { ...(base.frameValues ?? {}), [key]: value } })}
        />
      )}
      <div class="row">
        <label>
          <input
            type="checkbox"
            aria-label="Outer border"
            checked={on && !!base.outer}
            onChange={(e) => set({ outer: (e.target as HTMLInputElement).checked ? { ...(base.outer ?? DEFAULT_OUTER) } : null })}
          />
          Outer border
        </label>
        {on && base.outer && (
          <>
            <ColorInput label="Outer border colour" value={base.outer.color} onChange={(color) => set({ outer: { ...(base.outer ?? DEFAULT_OUTER), color } })} />
            <Slider label="Outer border width" max={40} step={1} value={base.outer.width} onSet={(width) => set({ outer: { ...(base.outer ?? DEFAULT_OUTER), width } })} />
          </>
        )}
      </div>
      <div class="row">
        <Slider label="Margin" max={0.3} step={0.01} value={base.margin} onSet={(margin) => set({ margin })} />
        <Slider label="Corner radius" max={32} step={1} value={base.radius} onSet={(radius) => set({ radius })} />
        <label>
          <span>Aspect</span>{" "}
          <select aria-label="Aspect" value={String(aspectAt(base.aspect))} onChange={(e) => set({ aspect: ASPECTS[Number((e.target as HTMLSelectElement).value)]?.value ?? null })}>
            {ASPECTS.map((a, i) => (
              <option key={a.label} value={String(i)}>
                {a.label}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input type="checkbox" aria-label="Shadow" checked={on && base.shadow} onChange={(e) => set({ shadow: (e.target as HTMLInputElement).checked })} />
          Shadow
        </label>
        <label>
          <input
            type="checkbox"
            aria-label="Picture inner shadow"
            checked={on && !!base.innerShadow}
            onChange={(e) => set({ innerShadow: (e.target as HTMLInputElement).checked })}
          />
          Picture inner shadow
        </label>
      </div>
      <EffectControls
        surfaces={sources.provided.filter((p) => p.kind === "surfaces")}
        effects={on ? (base.effects ?? []) : []}
        pictures={sources.pictures}
        onSet={(effects) => set({ effects })}
      />
    </div>
  );
}
