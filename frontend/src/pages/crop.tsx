// A crop (selection) window ("crop:<capture source id>").
import "../styles/common.css";
import { mountPage } from "../lib/answers";
import { windowLabel } from "../lib/native";
import { startSurface } from "../lib/surface";

const source = windowLabel().startsWith("crop:") ? windowLabel().slice("crop:".length) : "";
startSurface(() => mountPage(source ? `Crop ${source}` : "Crop", [{ command: "get_cursor_grid" }, { command: "list_capture_sources" }]));
