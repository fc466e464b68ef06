// A HUD window covers a whole display but is a panel to the user: the window lets the
// pointer through everywhere except over the page's panels. The program tells the page where
// the pointer is ("hud:cursor", page pixels); the page asks the window to take the pointer
// while it is over a panel and to let it through again when it leaves.
import { useEffect } from "preact/hooks";

import { invoke, listen } from "./native";

export interface CursorAt {
  x: number;
  y: number;
}

const inside = (el: Element, at: CursorAt) => {
  const r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && at.x >= r.left && at.x < r.right && at.y >= r.top && at.y < r.bottom;
};

// Follows the pointer over the page's panels (the elements marked data-hud-panel) and tells
// the window whether to take it; answers a function that stops following.
export function followPanelPointer(): () => void {
  let taking: boolean | null = null;
  let last: CursorAt | null = null;
  const decide = () => {
    const panels = [...document.querySelectorAll("[data-hud-panel]")];
    const over = last !== null && panels.some((p) => inside(p, last!));
    if (over === taking) return;
    taking = over;
    document.documentElement.dataset.hudPointer = over ? "taken" : "through";
    invoke("hud_set_ignore", { ignore: !over }).catch(() => {
      // A window that cannot change its pointer handling keeps the one it has.
    });
  };
  const stop = listen("hud:cursor", (payload) => {
    const p = payload as { x?: unknown; y?: unknown } | null;
    last = p && typeof p.x === "number" && typeof p.y === "number" ? { x: p.x, y: p.y } : null;
    decide();
  });
  // Panels that appear, move or vanish under a pointer that stands still.
  const observer = new MutationObserver(() => decide());
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  decide();
  return () => {
    stop();
    observer.disconnect();
  };
}

export type Edge = "left" | "right" | "top" | "bottom";

// How far the page's panels reach in from the edge they are docked to (page pixels), told to
// the program whenever it changes; none while no panel shows.
export function followPanelReach(edge: Edge): () => void {
  let told: number | null | undefined;
  const measure = () => {
    const boxes = [...document.querySelectorAll("[data-hud-panel]")].map((p) => p.getBoundingClientRect());
    const reach = (r: DOMRect) =>
      edge === "bottom" ? window.innerHeight - r.top : edge === "top" ? r.bottom : edge === "right" ? window.innerWidth - r.left : r.right;
    const px = boxes.length > 0 ? Math.ceil(Math.max(...boxes.map(reach))) : null;
    if (px === told) return;
    told = px;
    invoke("hud_set_reach", { reach: px !== null && px > 0 ? { edge, px } : null }).catch(() => {
      // Without the reach the program moves the window at once; nothing else changes.
    });
  };
  const observer = new MutationObserver(() => measure());
  observer.observe(document.body, { subtree: true, childList: true, attributes: true });
  window.addEventListener("resize", measure);
  measure();
  return () => {
    observer.disconnect();
    window.removeEventListener("resize", measure);
  };
}

// The panel side of a HUD page: the pointer taken over its panels, their reach reported.
export function usePanelPointer(edge: Edge) {
  useEffect(() => followPanelPointer(), []);
  useEffect(() => followPanelReach(edge), [edge]);
}
