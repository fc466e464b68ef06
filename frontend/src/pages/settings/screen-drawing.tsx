// The Settings page's "Drawing on the screen" card: one button that turns host drawing on
// with the pen, or off again, as the tray's draw item does; it shows whether drawing is on.
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

export function ScreenDrawing() {
  const drawing = useNative<boolean>("host_is_drawing", ["drawing:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const toggle = () =>
    invoke("toggle_host_drawing").then(
      () => setError(undefined),
      (e) => setError(errorText(e)),
    ).finally(() => drawing.reload());
  const failure = error ?? drawing.error;
  return (
    <section class="card" aria-label="Drawing on the screen">
      <h2>Drawing on the screen</h2>
      <p class="dim">Draw, write and point over everything on the screen; the controls panel holds the tools.</p>
      <button type="button" aria-label="Draw on the screen" aria-pressed={drawing.value === true} onClick={toggle}>
        {drawing.value === true ? "Stop drawing" : "Draw on the screen"}
      </button>
      {failure ? <p class="failure">{failure}</p> : null}
    </section>
  );
}
