// Grid surfaces ("overlay-grid:<source>") and the outlines of a recorded area
// ("record-outline:<source>") or of a scrolling capture ("scroll-outline:<source>"): the role
// comes from the prefix of the window's label.
import { runCanvasPage } from "../lib/canvas-page";
import { windowLabel } from "../lib/native";
import { startSurface } from "../lib/surface";

const roles: [prefix: string, role: string][] = [
  ["overlay-grid:", "Grid"],
  ["record-outline:", "Recording outline"],
  ["scroll-outline:", "Scrolling capture outline"],
];

function heading(): string {
  const label = windowLabel();
  for (const [prefix, role] of roles) {
    if (label.startsWith(prefix)) return `${role} ${label.slice(prefix.length)}`;
  }
  return "Grid";
}

startSurface(() => runCanvasPage("grid", heading, [{ command: "get_cursor_grid" }]));
