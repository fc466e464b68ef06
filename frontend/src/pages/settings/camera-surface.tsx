// The Settings page's choice of the camera's live surface: a shader surface of an installed
// plugin that runs over every frame of the camera picture this computer gives away (the
// virtual camera's picture, a connected device's camera), or none. The choice is stored as
// the JSON text of {"id": "<plugin folder>/<surface>", "values": {...}}, the empty text for
// none; the list follows the plugins folder.
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { usePluginItems } from "../../lib/plugin-items";
import { optionsKey, useNative } from "../../lib/use-native";

// The surface id of a stored choice ("" for none or for a text that is not a choice).
function chosenSurfaceId(stored: string | undefined): string {
  if (!stored) return "";
  try {
    const v = JSON.parse(stored) as { id?: unknown } | null;
    return v !== null && typeof v === "object" && typeof v.id === "string" ? v.id : "";
  } catch {
    return "";
  }
}

export function CameraSurface() {
  const stored = useNative<string>("get_camera_surface");
  const surfaces = usePluginItems("surfaces");
  const [error, setError] = useState<string | undefined>(undefined);
  const current = chosenSurfaceId(stored.value);
  const choose = (id: string) =>
    invoke("set_camera_surface", { spec: id === "" ? "" : JSON.stringify({ id, values: {} }) })
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => stored.reload());
  // A stored surface whose plugin is gone stays shown as what it is.
  const missing = current !== "" && !surfaces.some((s) => s.key === current);
  return (
    <label>
      <span>Live surface</span>
      <select
        key={optionsKey([...surfaces.map((s) => s.key), missing ? current : ""])}
        aria-label="Live surface"
        value={current}
        onChange={(e) => choose(e.currentTarget.value)}
      >
        <option value="">None</option>
        {surfaces.map((s) => (
          <option key={s.key} value={s.key}>
            {`${s.label} (${s.plugin})`}
          </option>
        ))}
        {missing ? <option value={current}>{`${current} (not installed)`}</option> : null}
      </select>
      {error ?? stored.error ? <span class="failure">{error ?? stored.error}</span> : null}
    </label>
  );
}
