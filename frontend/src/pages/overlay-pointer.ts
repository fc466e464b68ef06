// Pointer surfaces ("overlay-pointer:<suffix>").
import { runCanvasPage } from "../lib/canvas-page";

runCanvasPage("pointer", () => "Pointer", [{ command: "get_drawing_state" }]);
