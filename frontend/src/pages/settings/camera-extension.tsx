// The Settings page's "Orvane Camera" row: sets the virtual camera up for this user's camera
// apps, removes it again and checks what is installed. The phase and its explanation come
// from the program and follow "camera-ext:changed".
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

interface CameraExtStatus {
  phase: string;
  detail: string | null;
}

const PHASES: Record<string, string> = {
  unknown: "Not checked yet",
  unsupported: "This computer cannot offer a virtual camera",
  requesting: "Setting up…",
  "needs-approval": "Waiting for approval",
  activated: "Camera apps can choose “Orvane Camera”",
  missing: "Set up, but not offered to camera apps",
  "needs-reboot": "Restart this computer to finish",
  deactivated: "Not set up",
  failed: "Setting up failed",
};

export function CameraExtension() {
  const status = useNative<CameraExtStatus>("camera_extension_status", ["camera-ext:changed"]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const run = (command: string) => {
    setBusy(true);
    invoke(command)
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => {
        setBusy(false);
        status.reload();
      });
  };
  const phase = status.value?.phase;
  const active = phase === "activated";
  return (
    <div class="row" role="group" aria-label="Orvane Camera">
      <span>Orvane Camera</span>
      <p role="status" aria-label="Orvane Camera state">
        {phase ? PHASES[phase] ?? phase : "…"}
      </p>
      {status.value?.detail ? <p class="dim">{status.value.detail}</p> : null}
      <button
        type="button"
        aria-label={active ? "Set up Orvane Camera again" : "Set up Orvane Camera"}
        disabled={busy}
        onClick={() => run("activate_camera_extension")}
      >
        {active ? "Set up again" : "Set up"}
      </button>
      <button
        type="button"
        aria-label="Remove Orvane Camera"
        disabled={busy || phase === "deactivated"}
        onClick={() => run("deactivate_camera_extension")}
      >
        Remove
      </button>
      <button
        type="button"
        aria-label="Check Orvane Camera again"
        disabled={busy}
        onClick={() => run("refresh_camera_extension")}
      >
        Check Orvane Camera again
      </button>
      {error ?? status.error ? <p class="failure">{error ?? status.error}</p> : null}
    </div>
  );
}
