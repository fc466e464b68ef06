// A screen lent by another machine ("lent-screen:<suffix>"): a panel that says so while the
// lending runs; the rest of the window lets the pointer through.
import "../styles/common.css";
import "../styles/hud.css";

import { render } from "preact";
import { useEffect, useState } from "preact/hooks";

import { usePanelPointer } from "../lib/hud-panel";
import { invoke } from "../lib/native";
import { startSurface } from "../lib/surface";

function LentScreen() {
  const [roaming, setRoaming] = useState<boolean | null>(null);
  usePanelPointer("bottom");
  useEffect(() => {
    invoke<boolean>("get_roam_state").then((on) => setRoaming(on === true), () => setRoaming(null));
  }, []);
  return (
    <main class="hud-dock hud-dock-bottom">
      <section class="hud-panel" data-hud-panel aria-label="Lent screen">
        <p role="status">
          {roaming === false ? "Screen lending is off on this computer." : "This screen is lent by another machine."}
        </p>
      </section>
    </main>
  );
}

startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("the lent-screen page has no root");
  render(<LentScreen />, root);
});
