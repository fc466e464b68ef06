// Framings as the pages build them: the user's choice of ground, window frame, margin,
// corner radius and shadow, the framing spec it writes (and reads back), the controls that
// make the choice, and the program's painted previews of a framing (their byte answers, one
// call per lane in flight).
import { useEffect, useRef, useState } from "preact/hooks";

import { invoke } from "./native";
import { type InstalledPlugin, pluginIdOf, pluginName } from "./plugin-items";

// ---- the choice and its spec ----

// A ground: nothing, a solid colour, a built-in preset, a two-colour gradient, a stored
// picture, the desktop picture, or a ground a plugin provides ("plugin/item").
export type Ground =
  | { kind: "none" }
  | { kind: "solid"; color: string }
  | { kind: "preset"; id: string }
  | { kind: "gradient"; from: string; to: string }
  | { kind: "picture"; path: string }
  | { kind: "desktop" }
  | { kind: "plugin"; id: string };

export interface FramingChoice {
  ground: Ground;
  // A built-in frame id ("macos", ...), a plugin's "plugin/item", or "" for no frame.
  frame: string;
  // The room around the picture, as a fraction of its shorter side.
  margin: number;
  // The picture's corner radius, in points.
  radius: number;
  shadow: boolean;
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
      return { kind: "image", source: { kind: "file", path: ground.path }, fit: "cover", blur: 0, dim: 0, tint: "#000000" };
    case "desktop":
      return { kind: "image", source: { kind: "desktop" }, fit: "cover", blur: 0, dim: 0, tint: "#000000" };
    default:
      return { kind: "none" };
  }
}

// The spec of a choice, in the tree shape with its keys in the written order: a mat with the
// ground, the margin and the shadow around the frame (when there is one), which holds the
// picture and the drawing.
export function specOf(choice: FramingChoice): Record<string, unknown> {
  const image = { kind: "image", radius: choice.radius, shadows: [], effects: [] };
  const drawing = { kind: "drawing", effects: [] };
  const inner =
    choice.frame !== ""
      ? [{ kind: "frame", id: choice.frame, values: {}, effects: [], children: [image, drawing] }]
      : [image, drawing];
  return {
    off: false,
    root: {
      kind: "mat",
      fill: fillOf(choice.ground),
      margin: choice.margin,
      aspect: null,
      radius: 0,
      shadows: choice.shadow ? [{ ...SHADOW }] : [],
      effects: [],
      children: inner,
    },
  };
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
      if (isObject(source) && source.kind === "file") return { kind: "picture", path: typeof source.path === "string" ? source.path : "" };
      return { kind: "desktop" };
    }
    default:
      return null;
  }
}

// The choice a spec was written from: a spec that `specOf` writes reads back as its choice;
// an off spec reads as none (null); anything else (a framing of another shape) as "custom".
export function choiceOf(spec: unknown): FramingChoice | null | "custom" {
  if (!isObject(spec)) return "custom";
  if (spec.off === true) return null;
  const root = spec.root;
  if (!isObject(root) || root.kind !== "mat") return "custom";
  const ground = groundOf(root.fill);
  const children = Array.isArray(root.children) ? root.children : [];
  if (ground === null) return "custom";
  let frame = "";
  let holder: unknown[] = children;
  if (children.length === 1 && isObject(children[0]) && children[0].kind === "frame" && typeof children[0].id === "string") {
    frame = children[0].id;
    holder = Array.isArray(children[0].children) ? children[0].children : [];
  }
  const image = holder.find((c) => isObject(c) && c.kind === "image") as Json | undefined;
  if (!image || holder.length !== 2) return "custom";
  const shadows = Array.isArray(root.shadows) ? root.shadows : [];
  return { ground, frame, margin: num(root.margin, 0), radius: num(image.radius, 0), shadow: shadows.length > 0 };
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
  kind: "frames" | "grounds";
  // The reference a spec names it by: "<plugin id>/<item id>".
  ref: string;
  label: string;
  plugin: string;
  // The item changes by itself over time ("animated": true): its previews are asked again
  // with an advancing time while they are shown.
  animated: boolean;
}

// The frames and grounds a plugin's manifest says it provides.
export function providedBy(plugin: InstalledPlugin): Provided[] {
  if (plugin.manifest === null) return [];
  let manifest: unknown;
  try {
    manifest = JSON.parse(plugin.manifest);
  } catch {
    return [];
  }
  if (!isObject(manifest) || !isObject(manifest.provides)) return [];
  const name = pluginName(plugin);
  const out: Provided[] = [];
  for (const kind of ["frames", "grounds"] as const) {
    const items = manifest.provides[kind];
    if (!Array.isArray(items)) continue;
    for (const item of items) {
      if (!isObject(item) || typeof item.id !== "string" || item.id === "") continue;
      const label = typeof item.label === "string" && item.label !== "" ? item.label : item.id;
      out.push({ kind, ref: plugin.id + "/" + item.id, label, plugin: name, animated: item.animated === true });
    }
  }
  return out;
}

// A framing that shows one plugin item around the sample picture: a frame on a plain mat,
// or the ground as the mat's fill.
// `values` are the item's parameter values, as the user set them.
export function providedSpec(item: Provided, values: Record<string, unknown> = {}): Record<string, unknown> {
  const spec =
    item.kind === "frames"
      ? specOf({ ...DEFAULT_CHOICE, ground: { kind: "solid", color: "#3b3f46" }, frame: item.ref, margin: 0.06 })
      : specOf({ ...DEFAULT_CHOICE, ground: { kind: "plugin", id: item.ref }, margin: 0.12 });
  const root = spec.root as Json;
  if (item.kind === "frames") ((root.children as Json[])[0] as Json).values = { ...values };
  else (root.fill as Json).values = { ...values };
  return spec;
}

// The frames and preset grounds a spec names: the ids of its "frame" nodes and "preset" fills.
function namedLayers(spec: unknown, out: Set<string> = new Set()): Set<string> {
  if (Array.isArray(spec)) {
    for (const v of spec) namedLayers(v, out);
  } else if (isObject(spec)) {
    if ((spec.kind === "frame" || spec.kind === "preset") && typeof spec.id === "string") out.add(spec.id);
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
}

export interface FramingSources {
  pictures: StoredPicture[];
  provided: Provided[];
}

// The pictures of the framing pictures library and the plugins' frames and grounds; what
// cannot be listed is left out.
export function useFramingSources(): FramingSources {
  const [sources, setSources] = useState<FramingSources>({ pictures: [], provided: [] });
  useEffect(() => {
    let current = true;
    invoke<StoredPicture[]>("framing_pictures").then(
      (pictures) => current && Array.isArray(pictures) && setSources((s) => ({ ...s, pictures })),
      () => {},
    );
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
        setSources((s) => ({ ...s, provided: plugins.filter((p) => !off.includes(pluginIdOf(p))).flatMap(providedBy) })),
      () => {},
    );
    return () => {
      current = false;
    };
  }, []);
  return sources;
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

// Whether an element is on the screen: in the page's view, and the page itself not hidden (the
// Settings window loads while hidden). Without an intersection observer it counts as in view.
function useShown(element: { current: Element | null }): boolean {
  const [inView, setInView] = useState(typeof IntersectionObserver === "undefined");
  const [visible, setVisible] = useState(typeof document === "undefined" || document.visibilityState !== "hidden");
  useEffect(() => {
    const follow = () => setVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", follow);
    let observer: IntersectionObserver | null = null;
    if (typeof IntersectionObserver !== "undefined" && element.current) {
      observer = new IntersectionObserver((entries) => {
        const last = entries[entries.length - 1];
        if (last) setInView(last.isIntersecting);
      });
      observer.observe(element.current);
    }
    return () => {
      document.removeEventListener("visibilitychange", follow);
      observer?.disconnect();
    };
  }, []);
  return inView && visible;
}

// Whether an element is laid out and lies at least in part in the page's view.
function onScreen(element: Element | null): boolean {
  if (element === null || !element.isConnected) return false;
  const r = element.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
}

// A framing painted around the program's sample picture in a box of the given size: once, or,
// when it shows an animated layer, again and again with the time since it first showed, one
// ask in flight at a time, while it is on the screen.
export function PluginPreview({
  spec,
  lane,
  label,
  width = 240,
  height = 150,
  animated = false,
}: {
  spec: unknown;
  lane: string;
  label: string;
  width?: number;
  height?: number;
  animated?: boolean;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const shown = useShown(canvas);
  const clock = useRef<number | null>(null);
  const [failure, setFailure] = useState<string | undefined>(undefined);
  const calls = useCallLane<unknown>(
    (answer) => {
      const picture = decodePreview(answer);
      if (picture && canvas.current) {
        drawPreview(canvas.current, picture);
        setFailure(undefined);
      }
    },
    (e) => setFailure(typeof e === "string" ? e : String(e)),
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
}: {
  lane: string;
  spec: unknown;
  box: { w: number; h: number };
  crop: { x: number; y: number; width: number; height: number } | null;
  scale: number;
  width: number;
  pointer?: [number, number] | null;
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
  useEffect(() => {
    if (box.w <= 0 || box.h <= 0) return;
    // With a pointer the passes wait for the placement that places it.
    if (at !== null && moment === null) return;
    for (const [pass, calls] of [["back", backs], ["front", fronts]] as const) {
      calls.ask(() => invoke("framing_preview", { framing: spec, width: pw, height: ph, scale: s, pass, moment, lane: `${lane}:${pass}` }));
    }
  }, [key, lane, momentText]);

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
        <span class="still-framing-failure" role="status">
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

function sameGround(a: Ground, b: Ground): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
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
      <div class="row framing-choices" role="group" aria-label="Window frame">
        {frames.map((f) => (
          <Choice key={f.id || "none"} label={f.label} pressed={on && base.frame === f.id} onPick={() => set({ frame: f.id })} />
        ))}
      </div>
      <div class="row">
        <Slider label="Margin" max={0.3} step={0.01} value={base.margin} onSet={(margin) => set({ margin })} />
        <Slider label="Corner radius" max={32} step={1} value={base.radius} onSet={(radius) => set({ radius })} />
        <label>
          <input type="checkbox" aria-label="Shadow" checked={on && base.shadow} onChange={(e) => set({ shadow: (e.target as HTMLInputElement).checked })} />
          Shadow
        </label>
      </div>
    </div>
  );
}
