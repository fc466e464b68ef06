// The captures HUD ("hud").
import "../styles/common.css";
import { mountPage } from "../lib/answers";
import { startSurface } from "../lib/surface";

startSurface(() => mountPage("Captures", [{ command: "get_hud_follow" }, { command: "hud_get_layout" }]));
