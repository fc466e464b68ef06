// "Streaming quality" of the "Remote access" group: the picture quality sessions stream, or
// adaptive to let each session follow its connection. Read again on "quality:changed".
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

interface QualityState {
  preset: string;
}

const PRESETS: [string, string][] = [
  ["adaptive", "Adaptive"],
  ["high", "High"],
  ["balanced", "Balanced"],
  ["dataSaver", "Data saver"],
];

export function StreamingQuality() {
  const quality = useNative<QualityState>("get_quality_state", ["quality:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const shown = error ?? quality.error;
  return (
    <div class="row streaming-quality">
      <label>
        Streaming quality{" "}
        <select
          aria-label="Streaming quality"
          value={quality.value?.preset ?? "adaptive"}
          disabled={quality.value === undefined}
          onChange={(e) =>
            invoke("set_quality_preset", { preset: (e.target as HTMLSelectElement).value }).then(
              () => {
                setError(undefined);
                quality.reload();
              },
              (err) => {
                setError(errorText(err));
                quality.reload();
              },
            )
          }
        >
          {PRESETS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {shown !== undefined && (
        <p class="failure" role="alert">
          {shown}
        </p>
      )}
    </div>
  );
}
