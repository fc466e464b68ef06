// Where a HUD panel sits: docked to one edge of its display at a fraction along that edge,
// collapsed to its header or open, locked in place or movable. The program keeps the layout
// across restarts; the page loads it on start and after "hud:layout-reset" (no stored layout:
// the panel's own default), and sends it whenever the user moves, docks, collapses or locks
// the panel.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { type Edge, usePanelPointer } from "./hud-panel";
import { invoke, listen } from "./native";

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
}

// The panel `panelId` of this window: its layout loaded, kept and sent back; the pointer taken
// over the page's panels and their reach told for the edge the panel is on.
export function useDock(panelId: string, fallback: { edge: Edge; offset: number }): Dock {
  const initial: PanelPlace = { ...fallback, collapsed: false, locked: false };
  const [place, setPlace] = useState<PanelPlace>(initial);
  const moved = useRef(false);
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
  return { place, store };
}

const along = (edge: Edge) => (edge === "top" || edge === "bottom" ? "row" : "column");

// The panel itself at its place, with its header: the grip that moves it (drag it, or use the
// arrow keys: along the edge to slide it, with Shift to dock it to that side), collapse and lock.
export function DockedPanel({ dock, label, class: cls, children }: { dock: Dock; label: string; class: string; children: ComponentChildren }) {
  const { place, store } = dock;
  const dragging = useRef<number | null>(null);
  const [preview, setPreview] = useState<{ edge: Edge; offset: number } | null>(null);
  const shown = preview ? { ...place, ...preview } : place;

  const pointAt = (e: PointerEvent) => dockAt(e.clientX, e.clientY, window.innerWidth, window.innerHeight);
  const down = (e: PointerEvent) => {
    if (place.locked || e.button !== 0) return;
    dragging.current = e.pointerId;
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
    setPreview(null);
    store({ ...place, ...pointAt(e) });
  };
  const cancel = () => {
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
    <main class={`hud-dock hud-dock-${shown.edge}`} data-edge={shown.edge} data-offset={shown.offset}>
      <span class="hud-dock-space" style={{ flexGrow: shown.offset }} />
      <section class={`hud-panel ${cls}`} data-hud-panel data-collapsed={place.collapsed} aria-label={label}>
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
        </div>
        {!place.collapsed && children}
      </section>
      <span class="hud-dock-space" style={{ flexGrow: 1 - shown.offset }} />
    </main>
  );
}
