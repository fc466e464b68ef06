// A capture window ("capture:<n>").
import "../styles/common.css";
import { mountPage } from "../lib/answers";

mountPage("Capture", [{ command: "get_theme" }, { command: "get_capture_naming" }, { command: "get_cursor_grid" }]);
