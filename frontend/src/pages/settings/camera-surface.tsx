// The Settings page's choices of a live surface: a shader surface of an installed plugin that
// runs over every frame of a camera picture, or none. The camera's own (the picture this
// computer gives away: the virtual camera's, a connected device's camera) is stored as the
// JSON text of {"id": "<plugin folder>/<surface>", "values": {...}}, the empty text for none;
// the webcam overlay's is the same record inside the overlay's settings. The lists follow
// the plugins folder.
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { usePluginItems } from "../../lib/plugin-items";
import { optionsKey, useNative } from "../../lib/use-native";

// A live-surface choice as the program reads it.
export interface SurfaceChoiceRecord {
  id: string;
  values: Record<string, unknown>;
}

// The surface id of a choice ("" for none or for anything that is not a choice).
export function surfaceIdOf(choice: unknown): string {
  return choice !== null &&
    typeof choice === "object" &&
    typeof (choice as { id?: unknown }).id === "string"
    ? (choice as { id: string }).id
    : "";
}

// The choice for a surface id: none for "", else the surface with its parameters at their
// defaults.
export function surfaceChoice(id: string): SurfaceChoiceRecord | undefined {
  return id === "" ? undefined : { id, values: {} };
}

// The list of the installed plugins' surfaces under `label`, with None first; `current` is
// the chosen surface's id ("" for none).
export function SurfaceChoice(props: {
  label: string;
  current: string;
  onChoose: (id: string) => void;
  error?: string;
}) {
  const { items: surfaces, loaded } = usePluginItems("surfaces");
  const { current } = props;
  // A chosen surface that is not listed stays shown: as not installed once the plugins
  // folder was listed.
  const missing = current !== "" && !surfaces.some((s) => s.key === current);
  return (
    <label>
      <span>{props.label}</span>
      <select
        key={optionsKey([...surfaces.map((s) => s.key), missing ? current : "", String(loaded)])}
        aria-label={props.label}
        value={current}
        onChange={(e) => props.onChoose(e.currentTarget.value)}
      >
        <option value="">None</option>
        {surfaces.map((s) => (
          <option key={s.key} value={s.key}>
            {`${s.label} (${s.plugin})`}
          </option>
        ))}
        {missing ? (
          <option value={current}>{loaded ? `${current} (not installed)` : current}</option>
        ) : null}
      </select>
      {props.error ? <span class="failure">{props.error}</span> : null}
    </label>
  );
}

function storedId(stored: string | undefined): string {
  if (!stored) return "";
  try {
    return surfaceIdOf(JSON.parse(stored));
  } catch {
    return "";
  }
}

// The camera's live surface.
export function CameraSurface() {
  const stored = useNative<string>("get_camera_surface");
  const [error, setError] = useState<string | undefined>(undefined);
  const choose = (id: string) => {
    const choice = surfaceChoice(id);
    invoke("set_camera_surface", { spec: choice ? JSON.stringify(choice) : "" })
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => stored.reload());
  };
  return (
    <SurfaceChoice
      label="Live surface"
      current={storedId(stored.value)}
      onChoose={choose}
      error={error ?? stored.error}
    />
  );
}
