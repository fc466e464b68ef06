// The controls HUD ("controls-hud").
import "../styles/common.css";
import { mountPage } from "../lib/answers";
import { startSurface } from "../lib/surface";

startSurface(() => mountPage("Controls", [{ command: "controls_hud_get_state" }, { command: "get_recording_status" }]));
