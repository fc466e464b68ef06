// The drawing overlay over a capture source ("overlay:<capture source id>").
import "../styles/overlay.css";
import { render } from "preact";

import { Answers } from "../lib/answers";
import { windowLabel } from "../lib/native";
import { startSurface } from "../lib/surface";

const source = windowLabel().startsWith("overlay:") ? windowLabel().slice("overlay:".length) : "";

function Overlay() {
  return (
    <div class="overlay-note">
      <div>{source ? `Drawing on ${source}` : "Drawing overlay"}</div>
      <Answers calls={[{ command: "get_drawing_state" }]} />
    </div>
  );
}

startSurface(() => {
  const root = document.getElementById("root");
  if (root) render(<Overlay />, root);
});
