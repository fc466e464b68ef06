// A crop window ("crop:<capture source id>"): shows the source's frozen frame, lets the user
// drag a rectangle or pick an offered area and commits it as a capture. Escape cancels.
import "../styles/common.css";
import "../styles/crop.css";
import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { type CodeControl, CodeMode, type CropTextBox, type SelectedText } from "../lib/crop-code";
import { LEADER_KEYS } from "../lib/keymap";
import { invoke, listen, windowLabel } from "../lib/native";
import { storedSpec } from "../lib/framing";
import { startSurface } from "../lib/surface";
import { followTheme } from "../lib/theme";

type Mode = "quick" | "screenshot" | "record" | "scroll" | "code";

// The leader mode's key that records.
const RECORD_KEY = LEADER_KEYS.find((k) => k.action === "leader.record")?.key;

interface FrameImage {
  path: string;
  width: number;
  height: number;
  ink?: string;
}

// An offered area: its rectangle is in fractions of the source.
interface Area {
  id: string;
  kind?: string;
  app?: string;
  title?: string;
  scrolls?: boolean;
  x: number;
  y: number;
  width: number;
  height: number;
}

interface View {
  mode: Mode;
  image?: FrameImage;
  regions: Area[];
  recording: boolean;
  // The front application's selection, read when the episode began.
  code?: SelectedText;
}

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

type Then = "copy" | "download" | "edit";

const source = windowLabel().startsWith("crop:") ? windowLabel().slice("crop:".length) : "";
// Where the page remembers the last region it committed, for "crop:last".
const LAST_REGION_KEY = "orvane.crop.lastRegion";
// Smaller drags are clicks.
const DRAG_MIN = 4;

// The address of a local file for the page: "orvane-file://localhost" + the encoded path.
export function fileUrl(path: string): string {
  return "orvane-file://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

// The rectangle between two corners, in page pixels.
export function spanned(ax: number, ay: number, bx: number, by: number): Rect {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), w: Math.abs(bx - ax), h: Math.abs(by - ay) };
}

// A rectangle as fractions of the page, cut to it.
export function asRegion(r: Rect, width: number, height: number) {
  const clamp = (v: number) => Math.min(1, Math.max(0, v));
  const x = clamp(r.x / width);
  const y = clamp(r.y / height);
  return { x, y, width: clamp((r.x + r.w) / width) - x, height: clamp((r.y + r.h) / height) - y };
}

// The area the pointer at (fx, fy) picks: the smallest one there. The last area taken is
// only remembered, it shows nothing on the screen: it is picked only where nothing else is,
// and a window under it is the window's (L takes the last area anywhere).
function areaAt(areas: Area[], fx: number, fy: number): Area | undefined {
  let best: Area | undefined;
  let last: Area | undefined;
  for (const a of areas) {
    if (fx < a.x || fy < a.y || fx > a.x + a.width || fy > a.y + a.height) continue;
    if (a.kind === "recent") last = a;
    else if (!best || a.width * a.height < best.width * best.height) best = a;
  }
  return best ?? last;
}

// The remembered framing as the finish command takes it; null when it changes nothing.
function framingOf(text: unknown) {
  const spec = storedSpec(text);
  return spec === null ? null : { spec, pointer: null };
}

const SCROLL_METHOD_KEY = "orvane.crop.scrollMethod";
const SCROLL_AXIS_KEY = "orvane.crop.scrollAxis";

// How a scrolling capture moves the document: through the picked area's own scrolling, with
// the mouse wheel, or by the user's hand.
const SCROLL_METHODS: { id: string; label: string }[] = [
  { id: "ax", label: "Area" },
  { id: "auto", label: "Wheel" },
  { id: "manual", label: "Manual" },
];
const SCROLL_AXES: { id: string; label: string }[] = [
  { id: "vertical", label: "Down" },
  { id: "horizontal", label: "Right" },
];

function remembered(key: string, choices: { id: string }[]): string {
  const v = localStorage.getItem(key);
  return v !== null && choices.some((c) => c.id === v) ? v : choices[0].id;
}

function scrollRequest(areaId: string | undefined) {
  let method = remembered(SCROLL_METHOD_KEY, SCROLL_METHODS);
  if (method === "ax" && !areaId) method = "auto";
  const axis = remembered(SCROLL_AXIS_KEY, SCROLL_AXES);
  return method === "ax" ? { method, area: areaId, axis } : { method, axis };
}

// The choices of a scrolling capture, kept for the next one.
function ScrollOptions() {
  const [method, setMethod] = useState(() => remembered(SCROLL_METHOD_KEY, SCROLL_METHODS));
  const [axis, setAxis] = useState(() => remembered(SCROLL_AXIS_KEY, SCROLL_AXES));
  const stop = (e: Event) => e.stopPropagation();
  const choose = (key: string, set: (v: string) => void) => (e: Event) => {
    const v = (e.target as HTMLSelectElement).value;
    localStorage.setItem(key, v);
    set(v);
  };
  return (
    <div class="scroll-options" role="group" aria-label="Scrolling capture" onPointerDown={stop} onPointerMove={stop} onPointerUp={stop}>
      <label>
        Scroll method
        <select aria-label="Scroll method" value={method} onChange={choose(SCROLL_METHOD_KEY, setMethod)}>
          {SCROLL_METHODS.map((m) => (
            <option key={m.id} value={m.id}>
              {m.label}
            </option>
          ))}
        </select>
      </label>
      <label>
        Direction
        <select aria-label="Direction" value={axis} onChange={choose(SCROLL_AXIS_KEY, setAxis)}>
          {SCROLL_AXES.map((a) => (
            <option key={a.id} value={a.id}>
              {a.label}
            </option>
          ))}
        </select>
      </label>
      <p class="scroll-hint">
        {method === "manual"
          ? "Pick the area, then scroll through it yourself; the controls show when to go on."
          : method === "ax"
            ? "Pick an area that scrolls; elsewhere the wheel scrolls it."
            : "Pick the area; the wheel scrolls it."}
      </p>
    </div>
  );
}

// The text boxes of a "crop:text" or "crop:ui" payload; anything else in it is passed over.
function textBoxes(payload: unknown): CropTextBox[] {
  if (!Array.isArray(payload)) return [];
  return payload.filter(
    (b): b is CropTextBox =>
      b !== null &&
      typeof b === "object" &&
      typeof b.id === "string" &&
      typeof b.text === "string" &&
      Array.isArray(b.rect) &&
      b.rect.length === 4 &&
      b.rect.every((n: unknown) => typeof n === "number"),
  );
}

function Crop() {
  const [view, setView] = useState<View | null>(null);
  const [extra, setExtra] = useState<Area[]>([]);
  const [rect, setRect] = useState<Rect | null>(null);
  const [hover, setHover] = useState<Area | undefined>(undefined);
  const [alt, setAlt] = useState(false);
  // Whether this episode's frozen picture has come in (or would not): until then the page
  // paints nothing, so that a window shown again over the screen shows no shade over a
  // picture it does not hold yet (without a compositing manager, black).
  const [pictured, setPictured] = useState(false);
  const drag = useRef<{ x: number; y: number; moved: boolean } | null>(null);
  const framing = useRef<unknown>(null);
  // The text boxes the program found on the source: recognised lines ("crop:text") and
  // window elements ("crop:ui"), kept until "crop:clear".
  const [lines, setLines] = useState<CropTextBox[]>([]);
  const [uiBoxes, setUiBoxes] = useState<CropTextBox[]>([]);
  const code = useRef<CodeControl | null>(null);
  const [codeFailure, setCodeFailure] = useState("");
  const committed = useRef(false);
  // The mode the program ("crop:mode") or the leader's record key told in this episode; none
  // before either did. It is newer than the mode of a view that arrives after it: that view
  // may have been described before the change, and every change is told.
  const told = useRef<Mode | null>(null);
  const state = useRef({ view, rect, hover, alt });
  state.current = { view, rect, hover, alt };

  const areas = () => [...(state.current.view?.regions ?? []), ...extra];

  const reset = () => {
    setRect(null);
    setHover(undefined);
    // A key pressed before the next render must not commit the last episode's rectangle.
    state.current = { ...state.current, rect: null, hover: undefined };
    drag.current = null;
  };

  const commit = (region: ReturnType<typeof asRegion> | null, then?: Then, area?: Area) => {
    if (committed.current || !source) return;
    committed.current = true;
    told.current = null;
    // The rectangle is spent: a frame of the next episode that arrives before its opening
    // must not find it.
    reset();
    const mode = state.current.view?.mode ?? "quick";
    if (!then && state.current.alt) then = "edit";
    const args: Record<string, unknown> = {
      source,
      region,
      framing: framingOf(framing.current),
      copy: mode === "quick" && !then,
    };
    if (then) args.then = then;
    // The capture is named after the picked window or saved area.
    if (area) args.area = area.id;
    if (region) localStorage.setItem(LAST_REGION_KEY, JSON.stringify(region));
    if (mode === "record") {
      // The recording starts after a short countdown that the controls HUD shows.
      invoke("recording_arm", { source, region, openEditor: then === "edit" }).catch((e) => {
        console.error("arming failed", e);
        invoke("captures_cancel_capture").catch(() => {});
      });
      return;
    }
    if (mode === "scroll") args.scroll = scrollRequest(area?.scrolls ? area.id : undefined);
    invoke("captures_finish_capture", args).catch((e) => console.error("finishing failed", e));
  };

  const commitCurrent = (then?: Then) => {
    // A code capture is typeset from text, not cut from the frame.
    if (state.current.view?.mode === "code") {
      code.current?.take();
      return;
    }
    const r = state.current.rect;
    if (r && r.w >= DRAG_MIN && r.h >= DRAG_MIN) {
      commit(asRegion(r, innerWidth, innerHeight), then);
    } else if (state.current.hover) {
      const a = state.current.hover;
      commit({ x: a.x, y: a.y, width: a.width, height: a.height }, then, a);
    } else {
      commit(null, then);
    }
  };

  useEffect(() => {
    // The framing as the settings hold it now: the window stays loaded between episodes.
    const readFraming = () => invoke("get_framing").then((f) => (framing.current = f), () => {});
    // A view as the program described it, in the mode told since.
    const current = (v: View): View => {
      const mode = told.current;
      return mode && (mode !== "record" || v.recording) ? { ...v, mode } : v;
    };
    const open = (payload: unknown) => {
      committed.current = false;
      setView(current(payload as View));
    };
    const offs = [
      listen("crop:open", (p) => {
        readFraming();
        setPictured(false);
        open(p);
        setExtra([]);
        reset();
      }),
      listen("crop:frame", open),
      listen("crop:areas", (p) => setExtra((old) => [...old, ...((p as Area[]) ?? [])])),
      listen("crop:ui", (p) => setUiBoxes((old) => [...old, ...textBoxes(p)])),
      listen("crop:text", (p) => setLines((old) => [...old, ...textBoxes(p)])),
      listen("crop:deselect", () => reset()),
      listen("crop:clear", () => {
        told.current = null;
        setPictured(false);
        setLines([]);
        setUiBoxes([]);
        setView(null);
        setExtra([]);
        reset();
      }),
      listen("crop:alt", (p) => setAlt(Boolean((p as { alt?: boolean })?.alt))),
      listen("crop:mode", (p) => {
        const next = (p as { mode?: Mode })?.mode;
        if (!next) return;
        // Kept also while the view has not arrived: the view that comes later takes it.
        told.current = next;
        setView((v) => (v ? { ...v, mode: next } : v));
      }),
      // The leader's record key turns the episode to recording at once: the program hears of
      // it only through the page that runs the leader's actions, and an Enter pressed before
      // that answer came would take a still. The key comes only in the leader mode, whose
      // chord has begun the episode, also when its view has not reached this page yet.
      listen("shortcut:leader", (p) => {
        const e = p as { key?: unknown; repeat?: unknown; phase?: unknown } | null;
        if (!e || e.phase !== "down" || e.repeat === true || e.key !== RECORD_KEY) return;
        // Not over an episode that may not record.
        if (state.current.view && !state.current.view.recording) return;
        told.current = "record";
        setView((v) => (v ? { ...v, mode: "record" } : v));
      }),
      listen("crop:act", () => commitCurrent()),
      listen("crop:last", () => {
        const last = localStorage.getItem(LAST_REGION_KEY);
        if (!last) return;
        try {
          commit(JSON.parse(last));
        } catch {
          // A remembered region that cannot be read is passed over.
        }
      }),
    ];
    readFraming();
    // The episode as it was when asked: a view an event brought since is newer, and a mode
    // told since is kept.
    invoke<View | null>("captures_pending_capture", { source }).then(
      (v) => v && setView((shown) => shown ?? current(v)),
      () => {},
    );
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        invoke("captures_cancel_capture").catch(() => {});
      } else if ((e.target as Element | null)?.closest?.(".code-panel, .scroll-options")) {
        // Keys typed into the code panel are its own.
      } else if (e.key === "Enter") {
        // Marked as taken: the engine hands a key the page leaves to the window it sits in,
        // which is hidden by then, and the hand-over took the first key the window got in
        // the next episode in its place.
        e.preventDefault();
        commitCurrent();
      } else if (e.ctrlKey && (e.key === "c" || e.key === "d" || e.key === "s")) {
        e.preventDefault();
        commitCurrent(e.key === "c" ? "copy" : e.key === "d" ? "download" : "edit");
      }
    };
    addEventListener("keydown", onKey);
    return () => {
      offs.forEach((off) => off());
      removeEventListener("keydown", onKey);
    };
  }, []);

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // A pointer the browser does not track (a synthetic one) is followed without capture.
    }
    drag.current = { x: e.clientX, y: e.clientY, moved: false };
    setRect(null);
    invoke("captures_crop_select", { source }).catch(() => {});
  };
  const onMove = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) {
      if (state.current.view?.mode === "code") return;
      setHover(areaAt(areas(), e.clientX / innerWidth, e.clientY / innerHeight));
      return;
    }
    const r = spanned(d.x, d.y, e.clientX, e.clientY);
    if (r.w >= DRAG_MIN || r.h >= DRAG_MIN) d.moved = true;
    if (d.moved) setRect(r);
  };
  const onUp = (e: PointerEvent) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    const r = spanned(d.x, d.y, e.clientX, e.clientY);
    if (state.current.view?.mode === "code") {
      // In code mode a drag picks the text boxes it crosses.
      setRect(null);
      if (d.moved) code.current?.pickIn(asRegion(r, innerWidth, innerHeight));
      return;
    }
    if (d.moved && r.w >= DRAG_MIN && r.h >= DRAG_MIN) {
      setRect(r);
      commit(asRegion(r, innerWidth, innerHeight));
      return;
    }
    const a = areaAt(areas(), e.clientX / innerWidth, e.clientY / innerHeight);
    if (a) commit({ x: a.x, y: a.y, width: a.width, height: a.height }, undefined, a);
  };

  const shown: Rect | null =
    rect ??
    (hover
      ? { x: hover.x * innerWidth, y: hover.y * innerHeight, w: hover.width * innerWidth, h: hover.height * innerHeight }
      : null);
  // A view that brings no picture shades the screen as it is; one that brings a picture
  // shows it, shaded, once it has come in.
  const painted = view !== null && (!view.image || pictured);
  const cameIn = () => setPictured(true);
  return (
    <div class="crop" onPointerDown={onDown} onPointerMove={onMove} onPointerUp={onUp}>
      {view?.image && (
        <img
          class="frame"
          src={fileUrl(view.image.path)}
          alt=""
          draggable={false}
          style={painted ? undefined : { visibility: "hidden" }}
          onLoad={cameIn}
          onError={cameIn}
        />
      )}
      {view?.image?.ink && painted && <img class="frame" src={fileUrl(view.image.ink)} alt="" draggable={false} />}
      {!painted && !rect ? null : shown ? (
        <div
          class="selection"
          style={{ left: `${shown.x}px`, top: `${shown.y}px`, width: `${shown.w}px`, height: `${shown.h}px` }}
        >
          {rect && <span class="size">{`${Math.round(rect.w * devicePixelRatio)} × ${Math.round(rect.h * devicePixelRatio)}`}</span>}
        </div>
      ) : (
        <div class="dim" />
      )}
      {view?.mode === "scroll" && <ScrollOptions />}
      {view?.mode === "code" && (
        <CodeMode
          key={view.code?.text ?? ""}
          source={source}
          selection={view.code}
          lines={lines}
          elements={uiBoxes}
          framing={() => framingOf(framing.current)}
          control={code}
          onTaken={() => {
            committed.current = true;
          }}
          failure={codeFailure}
          setFailure={setCodeFailure}
        />
      )}
    </div>
  );
}

followTheme();
startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("no root element");
  render(<Crop />, root);
});
