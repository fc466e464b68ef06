// Pointer surfaces ("overlay-pointer:<suffix>").
import { runCanvasPage } from "../lib/canvas-page";
import { startSurface } from "../lib/surface";

startSurface(() => runCanvasPage("pointer", () => "Pointer", [{ command: "get_drawing_state" }]));
