// The picture of handwriting that the program reads as text: pen strokes drawn black on white,
// scaled so that the writing stands about 320 pixels high, inside a white margin.
import { renderShape } from "./draw-render";
import { apply, type Shape, type Transform } from "./draw-scene";

export const WRITING_HEIGHT = 320;
export const WRITING_MARGIN = 40;
// A very long line of writing is narrowed to this width, its height with it.
const MAX_WIDTH = 4096;
// The pen as drawn in the picture, in pixels: a line much thinner than a twentieth of the
// writing's height reads to the recogniser as a drawing, not as letters.
const MIN_PEN = 16;
const MAX_PEN = 32;

// The box, in page units, of the strokes' points.
export function strokeBounds(strokes: readonly Shape[]): { x0: number; y0: number; x1: number; y1: number } | null {
  let box: { x0: number; y0: number; x1: number; y1: number } | null = null;
  for (const s of strokes) {
    for (const p of s.geometry.points ?? []) {
      const q = apply(s.transform, p.x, p.y);
      box = box
        ? { x0: Math.min(box.x0, q.x), y0: Math.min(box.y0, q.y), x1: Math.max(box.x1, q.x), y1: Math.max(box.y1, q.y) }
        : { x0: q.x, y0: q.y, x1: q.x, y1: q.y };
    }
  }
  return box;
}

// The PNG of the strokes as standard Base64 without a "data:" prefix; null when there is
// nothing to draw or the picture cannot be made.
export function handwritingPng(strokes: readonly Shape[]): string | null {
  const box = strokeBounds(strokes);
  if (!box) return null;
  const w = box.x1 - box.x0;
  const h = Math.max(1, box.y1 - box.y0);
  const scale = Math.min(WRITING_HEIGHT / h, (MAX_WIDTH - 2 * WRITING_MARGIN) / Math.max(1, w));
  const canvas = document.createElement("canvas");
  canvas.width = Math.max(1, Math.round(w * scale) + 2 * WRITING_MARGIN);
  canvas.height = Math.max(1, Math.round(h * scale) + 2 * WRITING_MARGIN);
  const g = canvas.getContext("2d");
  if (!g) return null;
  g.fillStyle = "#ffffff";
  g.fillRect(0, 0, canvas.width, canvas.height);
  const T: Transform = [scale, 0, 0, scale, WRITING_MARGIN - box.x0 * scale, WRITING_MARGIN - box.y0 * scale];
  for (const s of strokes) {
    const pen = Math.min(MAX_PEN, Math.max(MIN_PEN, s.style.size * scale)) / scale;
    renderShape(g, T, { ...s, style: { ...s.style, color: "#000000", size: pen } });
  }
  const url = canvas.toDataURL("image/png");
  const comma = url.indexOf(",");
  return url.startsWith("data:image/png;base64,") && comma > 0 ? url.slice(comma + 1) : null;
}
