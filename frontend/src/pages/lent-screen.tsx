// A screen lent by another machine ("lent-screen:<suffix>").
import "../styles/common.css";
import { mountPage } from "../lib/answers";

mountPage("Lent Screen", [{ command: "get_roam_state" }]);
