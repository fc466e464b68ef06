// A screen lent by another machine ("lent-screen:<suffix>").
import "../styles/common.css";
import { mountPage } from "../lib/answers";
import { startSurface } from "../lib/surface";

startSurface(() => mountPage("Lent Screen", [{ command: "get_roam_state" }]));
