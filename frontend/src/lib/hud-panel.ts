// A HUD window covers a whole display but is a panel to the user: the window takes the
// pointer over the page's panels only (the elements marked data-hud-panel), which the page
// tells the program whenever they move, grow or go, and lets it through everywhere else.
// The program also tells the page where the pointer is ("hud:cursor", page pixels); the page
// notes whether it is over a panel.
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

interface Part {
  x: number;
  y: number;
  width: number;
  height: number;
}

// The parts of the window the page's panels cover now (page pixels, whole ones).
export function panelParts(): Part[] {
  const parts: Part[] = [];
  for (const p of document.querySelectorAll("[data-hud-panel]")) {
    const r = p.getBoundingClientRect();
    const left = Math.max(0, Math.floor(r.left));
    const top = Math.max(0, Math.floor(r.top));
    const right = Math.min(window.innerWidth, Math.ceil(r.right));
    const bottom = Math.min(window.innerHeight, Math.ceil(r.bottom));
    if (right > left && bottom > top) parts.push({ x: left, y: top, width: right - left, height: bottom - top });
  }
  return parts;
}

// Watches the size of each of the page's panels, calling `changed` when one grows or
// shrinks by itself: a picture decoded into a panel after its address was set grows it
// without a change to the document (a new panel's card took the pointer over its upper half
// only, and the reach told before it grew let an editor open over it). `refresh` takes in
// the panels there are now.
function watchPanelSizes(changed: () => void): { refresh: () => void; stop: () => void } {
  const sizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => changed());
  const watched = new Set<Element>();
  const refresh = () => {
    if (!sizes) return;
    for (const p of watched) {
      if (!p.isConnected) {
        sizes.unobserve(p);
        watched.delete(p);
      }
    }
    for (const p of document.querySelectorAll("[data-hud-panel]")) {
      if (watched.has(p)) continue;
      watched.add(p);
      sizes.observe(p);
    }
  };
  refresh();
  return { refresh, stop: () => sizes?.disconnect() };
}

// Follows the page's panels and the pointer over them; answers a function that stops.
export function followPanelPointer(): () => void {
  let taking: boolean | null = null;
  let last: CursorAt | null = null;
  let told = "";
  let queued = 0;
  // A panel that grows or shrinks by itself (a card's picture decoded after its address was
  // set) changes nothing the mutations below see: each panel's size is watched too.
  const sizes = watchPanelSizes(() => decide());
  const report = () => {
    queued = 0;
    sizes.refresh();
    const parts = panelParts();
    const text = JSON.stringify(parts);
    if (text !== told) {
      told = text;
      invoke("hud_set_panels", { parts }).catch(() => {
        // A window that cannot take the pointer in parts keeps the handling it has.
      });
    }
    const over = last !== null && [...document.querySelectorAll("[data-hud-panel]")].some((p) => inside(p, last!));
    if (over === taking) return;
    taking = over;
    document.documentElement.dataset.hudPointer = over ? "taken" : "through";
    invoke("hud_set_ignore", { ignore: !over }).catch(() => {
      // Only noted by the program; nothing changes without it.
    });
  };
  // Once per frame at most, after the layout that moved a panel.
  const decide = () => {
    if (queued === 0) queued = requestAnimationFrame(report);
  };
  const stop = listen("hud:cursor", (payload) => {
    const p = payload as { x?: unknown; y?: unknown } | null;
    last = p && typeof p.x === "number" && typeof p.y === "number" ? { x: p.x, y: p.y } : null;
    decide();
  });
  // Panels that appear, move, grow or vanish.
  const observer = new MutationObserver(() => decide());
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const events = ["resize", "load", "transitionend", "animationend"] as const;
  for (const e of events) window.addEventListener(e, decide, true);
  report();
  return () => {
    stop();
    observer.disconnect();
    sizes.stop();
    for (const e of events) window.removeEventListener(e, decide, true);
    if (queued !== 0) cancelAnimationFrame(queued);
  };
}

export type Edge = "left" | "right" | "top" | "bottom";

// How far the page's panels reach in from the edge they are docked to (page pixels), told to
// the program whenever it changes; none while no panel shows.
export function followPanelReach(edge: Edge): () => void {
  let told: number | null | undefined;
  const sizes = watchPanelSizes(() => measure());
  const measure = () => {
    sizes.refresh();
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
    sizes.stop();
    window.removeEventListener("resize", measure);
  };
}

// The panel side of a HUD page: the pointer taken over its panels, their reach reported.
export function usePanelPointer(edge: Edge) {
  useEffect(() => followPanelPointer(), []);
  useEffect(() => followPanelReach(edge), [edge]);
}
