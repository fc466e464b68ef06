// Where a HUD panel sits: docked to one edge of its display at a fraction along that edge,
// collapsed to its header or open, locked in place or movable. The program keeps the layout
// across restarts; the page loads it on start and after "hud:layout-reset" (no stored layout:
// the panel's own default), and sends it whenever the user moves, docks, collapses or locks
// the panel.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

import { type Edge, usePanelPointer } from "./hud-panel";
import { invoke, listen, windowLabel } from "./native";

export interface PanelPlace {
  edge: Edge;
  offset: number;
  collapsed: boolean;
  locked: boolean;
}

const EDGES: readonly Edge[] = ["left", "right", "top", "bottom"];
const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
// One keypress moves a panel this far along its edge.
const KEY_STEP = 0.05;

// A stored layout as the page uses it, or null when it is none or not one of ours.
export function readPlace(value: unknown): PanelPlace | null {
  const v = value as Partial<Record<keyof PanelPlace, unknown>> | null;
  if (!v || typeof v !== "object" || !EDGES.includes(v.edge as Edge)) return null;
  const offset = typeof v.offset === "number" && Number.isFinite(v.offset) ? clamp01(v.offset) : 0.5;
  return { edge: v.edge as Edge, offset, collapsed: v.collapsed === true, locked: v.locked === true };
}

// The edge nearest to a point of the window and the fraction along it.
export function dockAt(x: number, y: number, width: number, height: number): { edge: Edge; offset: number } {
  const gaps: [Edge, number][] = [
    ["left", x],
    ["right", width - x],
    ["top", y],
    ["bottom", height - y],
  ];
  const edge = gaps.reduce((a, b) => (b[1] < a[1] ? b : a))[0];
  const along = edge === "left" || edge === "right" ? y / Math.max(1, height) : x / Math.max(1, width);
  return { edge, offset: clamp01(along) };
}

export interface Dock {
  place: PanelPlace;
  store: (next: PanelPlace) => void;
  bars: Bars;
}

// How deep the taskbar and other docked bars reach in on each side of the window's display.
export interface Bars {
  top: number;
  bottom: number;
  left: number;
  right: number;
}
const NO_BARS: Bars = { top: 0, bottom: 0, left: 0, right: 0 };

function readBars(value: unknown): Bars {
  const b = (value as { bars?: Partial<Record<keyof Bars, unknown>> } | null)?.bars;
  if (!b || typeof b !== "object") return NO_BARS;
  const px = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? v : 0);
  return { top: px(b.top), bottom: px(b.bottom), left: px(b.left), right: px(b.right) };
}

// A window moved to another display tells the shell once it has painted there: the step
// number of the move ("reveal") goes back with hud_painted after the next frame is drawn.
function acknowledgeReveal(payload: unknown) {
  const hop = (payload as { reveal?: unknown } | null)?.reveal;
  if (typeof hop !== "number" || !Number.isInteger(hop) || hop < 0) return;
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      invoke("hud_painted", { hop }).catch(() => {
        // The shell stops waiting for this step on its own.
      });
    }),
  );
}

// The screen bars of the window's display, asked again when the window is resized or moved
// to another display.
function useScreenBars(): Bars {
  const [bars, setBars] = useState<Bars>(NO_BARS);
  useEffect(() => {
    const ask = () =>
      invoke("hud_screen_bars").then(
        (b) => setBars(readBars(b)),
        () => {
          // Without the bars the panels keep to the display's edges.
        },
      );
    ask();
    window.addEventListener("resize", ask);
    const stop = listen("hud:display-changed", (payload) => {
      ask();
      acknowledgeReveal(payload);
    });
    return () => {
      window.removeEventListener("resize", ask);
      stop();
    };
  }, []);
  return bars;
}

interface HudDisplay {
  id: string;
  primary: boolean;
}

// The displays the window can sit on, how it follows, and the display it is pinned to (null:
// the primary one), kept current; `choose` takes a follow mode or a display id.
function useDisplayChoice() {
  const [displays, setDisplays] = useState<HudDisplay[]>([]);
  const [follow, setFollow] = useState<string>("always");
  const [pinned, setPinned] = useState<string | null>(null);
  useEffect(() => {
    const list = () =>
      invoke<unknown>("hud_displays").then(
        (v) =>
          Array.isArray(v) &&
          setDisplays(
            v.filter((d): d is HudDisplay => !!d && typeof d.id === "string").map((d) => ({ id: d.id, primary: d.primary === true })),
          ),
        () => {},
      );
    list();
    invoke<unknown>("get_hud_follow").then((m) => typeof m === "string" && setFollow(m), () => {});
    invoke<unknown>("hud_get_layout").then(
      (l) => {
        const d = (l as { display?: unknown } | null)?.display;
        setPinned(typeof d === "string" ? d : null);
      },
      () => {},
    );
    return listen("sources:available-changed", () => list());
  }, []);
  const primary = displays.find((d) => d.primary)?.id ?? null;
  const value = follow !== "off" ? follow : (pinned ?? primary ?? "");
  const choose = (v: string) => {
    if (v === "always" || v === "drawing") {
      setFollow(v);
      invoke("set_hud_follow", { mode: v }).catch(() => {});
      return;
    }
    const display = v === primary ? null : v;
    setFollow("off");
    setPinned(display);
    invoke("set_hud_follow", { mode: "off" })
      .then(() => invoke("hud_set_display", { display }))
      .catch(() => {
        // The window stays where it is.
      });
  };
  return { displays, value, choose };
}

// The panel `panelId` of this window: its layout loaded, kept and sent back; the pointer taken
// over the page's panels and their reach told for the edge the panel is on.
export function useDock(panelId: string, fallback: { edge: Edge; offset: number }): Dock {
  const initial: PanelPlace = { ...fallback, collapsed: false, locked: false };
  const [place, setPlace] = useState<PanelPlace>(initial);
  const moved = useRef(false);
  const bars = useScreenBars();
  usePanelPointer(place.edge);

  useEffect(() => {
    const load = (reset: boolean) => {
      if (reset) {
        moved.current = false;
        setPlace(initial);
      }
      invoke("hud_get_layout", { panelId }).then(
        (stored) => {
          const p = readPlace(stored);
          // A move made while the answer was on its way wins over the older stored layout.
          if (p && !moved.current) setPlace(p);
        },
        () => {
          // Without a stored layout the panel keeps its default place.
        },
      );
    };
    load(false);
    return listen("hud:layout-reset", () => load(true));
  }, [panelId]);

  const store = (next: PanelPlace) => {
    moved.current = true;
    setPlace(next);
    invoke("hud_set_layout", {
      layout: { edge: next.edge, offset: next.offset, collapsed: next.collapsed, locked: next.locked, hidden: false, display: null, follow: null },
      panelId,
    }).catch(() => {
      // The panel stays where the user put it; only the next start forgets it.
    });
  };
  return { place, store, bars };
}

const along = (edge: Edge) => (edge === "top" || edge === "bottom" ? "row" : "column");

interface Shift {
  x: number;
  y: number;
}
const NO_SHIFT: Shift = { x: 0, y: 0 };

// Where a panel's kept control was last seen (window pixels), by the panel's label, with the
// place of the panel and the size of the window it was seen at: the panel itself goes while
// it has nothing to show.
interface Seen {
  x: number;
  y: number;
  place: string;
}
const seen = new Map<string, Seen>();

// The panel's control marked data-hud-keep stays where the user last found it on the screen
// while the panel grows or shrinks around it (a picture or a note comes, the drawing tools
// join it), also from one time it shows to the next: the panel is moved by what the control
// would move, as far as the window allows. A new place of the panel (moved, docked, collapsed,
// a window of another size) starts afresh. Answers the panel's move.
function useKeptControl(panel: { current: HTMLElement | null }, label: string, place: PanelPlace, moving: boolean): Shift {
  const [shift, setShift] = useState<Shift>(NO_SHIFT);
  const applied = useRef<Shift>(NO_SHIFT);
  applied.current = shift;
  const follow = () => {
    const box = panel.current;
    const now = applied.current;
    const control = box?.querySelector<HTMLElement>("[data-hud-keep]");
    if (!box || !control || moving) {
      // Nothing to keep now: the panel sits at its place; the control's is kept for next time.
      if (now.x !== 0 || now.y !== 0) setShift(NO_SHIFT);
      return;
    }
    const at = control.getBoundingClientRect();
    const here = [place.edge, place.offset, place.collapsed, window.innerWidth, window.innerHeight].join(" ");
    const last = seen.get(label);
    if (!last || last.place !== here) {
      seen.set(label, { x: at.left - now.x, y: at.top - now.y, place: here });
      if (now.x !== 0 || now.y !== 0) setShift(NO_SHIFT);
      return;
    }
    // Where panel and control would be unmoved, and the move that puts the control back.
    const p = box.getBoundingClientRect();
    const fit = (want: number, start: number, size: number, room: number) =>
      Math.min(Math.max(want, -start), room - size - start);
    const next = {
      x: fit(last.x - (at.left - now.x), p.left - now.x, p.width, window.innerWidth),
      y: fit(last.y - (at.top - now.y), p.top - now.y, p.height, window.innerHeight),
    };
    if (Math.abs(next.x - now.x) >= 0.5 || Math.abs(next.y - now.y) >= 0.5) setShift(next);
  };
  // After every render, and whenever the panel's size changes on its own (a picture loaded)
  // or the window's.
  useLayoutEffect(follow);
  useEffect(() => {
    const box = panel.current;
    if (!box || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => follow());
    watch.observe(box);
    window.addEventListener("resize", follow);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", follow);
    };
  }, [panel.current, moving, place.edge, place.offset, place.collapsed]);
  return shift;
}

// The panel itself at its place, with its header: the grip that moves it (drag it, or use the
// arrow keys: along the edge to slide it, with Shift to dock it to that side), collapse, lock,
// the display the window sits on or follows, and, for a panel the tray can show again, hide.
export function DockedPanel({
  dock,
  label,
  class: cls,
  hideable = false,
  children,
}: {
  dock: Dock;
  label: string;
  class: string;
  hideable?: boolean;
  children: ComponentChildren;
}) {
  const { place, store, bars } = dock;
  const screen = useDisplayChoice();
  const dragging = useRef<number | null>(null);
  const [preview, setPreview] = useState<{ edge: Edge; offset: number } | null>(null);
  const shown = preview ? { ...place, ...preview } : place;
  const panel = useRef<HTMLElement>(null);
  const shift = useKeptControl(panel, label, place, preview !== null);

  const pointAt = (e: PointerEvent) => dockAt(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
  const down = (e: PointerEvent) => {
    if (place.locked || e.button !== 0) return;
    dragging.current = e.pointerId;
    // The program keeps the window with the pointer while the panel is dragged.
    invoke("hud_drag_follow", { active: true }).catch(() => {});
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // A pointer the window no longer tracks: the drag follows it while it stays over the grip.
    }
    e.preventDefault();
  };
  const move = (e: PointerEvent) => {
    if (dragging.current === e.pointerId) setPreview(pointAt(e));
  };
  const up = (e: PointerEvent) => {
    if (dragging.current !== e.pointerId) return;
    dragging.current = null;
    invoke("hud_drag_follow", { active: false }).catch(() => {});
    setPreview(null);
    store({ ...place, ...pointAt(e) });
  };
  const cancel = () => {
    if (dragging.current !== null) invoke("hud_drag_follow", { active: false }).catch(() => {});
    dragging.current = null;
    setPreview(null);
  };
  const key = (e: KeyboardEvent) => {
    const dir: Record<string, Edge> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "top", ArrowDown: "bottom" };
    const to = dir[e.key];
    if (!to || place.locked) return;
    e.preventDefault();
    if (e.shiftKey) {
      if (to !== place.edge) store({ ...place, edge: to });
      return;
    }
    const horizontal = to === "left" || to === "right";
    if (horizontal !== (along(place.edge) === "row")) return;
    const step = to === "left" || to === "top" ? -KEY_STEP : KEY_STEP;
    store({ ...place, offset: clamp01(Math.round((place.offset + step) * 100) / 100) });
  };

  return (
    <main
      class={`hud-dock hud-dock-${shown.edge}`}
      data-edge={shown.edge}
      data-offset={shown.offset}
      style={{ "--bar-top": `${bars.top}px`, "--bar-bottom": `${bars.bottom}px`, "--bar-left": `${bars.left}px`, "--bar-right": `${bars.right}px` }}
    >
      <span class="hud-dock-space" style={{ flexGrow: shown.offset }} />
      <section
        ref={panel}
        class={`hud-panel ${cls}`}
        data-hud-panel
        data-collapsed={place.collapsed}
        aria-label={label}
        style={shift.x !== 0 || shift.y !== 0 ? { transform: `translate(${shift.x}px, ${shift.y}px)` } : undefined}
      >
        <div class="hud-panel-head">
          <button
            type="button"
            class="hud-grip"
            aria-label={`Move ${label} panel`}
            title="Drag to an edge; arrow keys slide it, Shift+arrow docks it to that side"
            aria-disabled={place.locked}
            onPointerDown={down}
            onPointerMove={move}
            onPointerUp={up}
            onPointerCancel={cancel}
            onKeyDown={key}
          >
            ⠿
          </button>
          <button type="button" aria-label={place.collapsed ? `Expand ${label} panel` : `Collapse ${label} panel`} aria-expanded={!place.collapsed} onClick={() => store({ ...place, collapsed: !place.collapsed })}>
            {place.collapsed ? "▸" : "▾"}
          </button>
          <button type="button" aria-label={`Lock ${label} panel`} aria-pressed={place.locked} onClick={() => store({ ...place, locked: !place.locked })}>
            {place.locked ? "Locked" : "Lock"}
          </button>
          <select aria-label={`Display for ${label} panel`} value={screen.value} onChange={(e) => screen.choose((e.target as HTMLSelectElement).value)}>
            <option value="always">Follow the pointer</option>
            <option value="drawing">Follow the drawing</option>
            {screen.displays.map((d, i) => (
              <option key={d.id} value={d.id}>
                {`Display ${i + 1}${d.primary ? " (primary)" : ""}`}
              </option>
            ))}
          </select>
          {hideable && (
            <button type="button" aria-label={`Hide ${label} panel`} onClick={() => invoke("hud_set_hidden", { label: windowLabel(), hidden: true }).catch(() => {})}>
              Hide
            </button>
          )}
        </div>
        {!place.collapsed && children}
      </section>
      <span class="hud-dock-space" style={{ flexGrow: 1 - shown.offset }} />
    </main>
  );
}
