// The visible parts of a window that an overlay lies on: the program sends them when other
// windows cover part of it ("overlay:clip", rectangles in the page's pixels), and the page
// shows nothing outside them. No rectangles at all means nothing covers the window.
import { invoke, listen } from "./native";

type Rect = { x: number; y: number; w: number; h: number };

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function applyClip(payload: unknown) {
  const rects = (payload as { rects?: unknown } | null)?.rects;
  if (!Array.isArray(rects)) {
    document.body.style.clipPath = "";
    return;
  }
  const kept = rects.filter((r): r is Rect => [r?.x, r?.y, r?.w, r?.h].every(finite) && r.w > 0 && r.h > 0);
  // A window covered whole shows nothing.
  document.body.style.clipPath =
    kept.length === 0 ? "inset(50%)" : `path("${kept.map((r) => `M${r.x} ${r.y}h${r.w}v${r.h}h${-r.w}Z`).join(" ")}")`;
}

// Follows the clip of the source's window, starting from the one the program holds now.
export function followClip(source: string) {
  let heard = false;
  listen("overlay:clip", (p) => {
    heard = true;
    applyClip(p);
  });
  if (source.startsWith("window:")) {
    invoke("overlay_clip", { source }).then((p) => heard || applyClip(p), () => {});
  }
}
