// The Settings page's "Camera and microphone" group: whether this computer lets Orvane use
// its camera and microphone, and the device microphone: the virtual audio cable a connected
// device's microphone plays into, with its state, a fresh look and the setup guide.
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";

type DevicePermission = "unsupported" | "authorized" | "not-determined" | "denied" | "restricted";

interface MicPluginStatus {
  phase: string;
  detail: string | null;
  installable: boolean;
  guideUrl: string | null;
}

const PERMISSION_TEXT: Record<DevicePermission, string> = {
  unsupported: "Not available",
  authorized: "Allowed",
  "not-determined": "Not asked yet",
  denied: "Denied",
  restricted: "Blocked on this computer",
};

const PHASE_TEXT: Record<string, string> = {
  unknown: "Checking…",
  unsupported: "Not available",
  absent: "Not set up",
  installing: "Setting up…",
  installed: "Ready",
  "needs-restart": "Needs a restart",
  failed: "Failed",
};

function PermissionRow({ label, command }: { label: string; command: string }) {
  const permission = useNative<DevicePermission>(command);
  const text = permission.value ? PERMISSION_TEXT[permission.value] : (permission.error ?? "…");
  return (
    <div data-permission={command}>
      <span>{label}</span>{" "}
      <span class="badge" aria-label={`${label}: ${text}`}>
        {text}
      </span>
    </div>
  );
}

export function CameraMicrophone() {
  const mic = useNative<MicPluginStatus>("mic_plugin_status", ["mic-plugin:changed"]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const refresh = () => {
    setBusy(true);
    invoke<MicPluginStatus>("refresh_mic_plugin")
      .then(
        () => {
          setError(undefined);
          mic.reload();
        },
        (e) => setError(errorText(e)),
      )
      .finally(() => setBusy(false));
  };
  const openGuide = () => {
    invoke("open_mic_device_guide").then(
      () => setError(undefined),
      (e) => setError(errorText(e)),
    );
  };
  const status = mic.value;
  const phase = status ? (PHASE_TEXT[status.phase] ?? status.phase) : "…";
  return (
    <section class="card" aria-labelledby="camera-microphone-title" data-group="camera-microphone">
      <h2 id="camera-microphone-title">Camera and microphone</h2>
      <PermissionRow label="Camera access" command="get_webcam_permission" />
      <PermissionRow label="Microphone access" command="get_microphone_permission" />
      <div class="skill-target" data-mic-plugin={status?.phase ?? ""}>
        <div class="skill-about">
          <div>
            <strong>Device microphone</strong>{" "}
            <span class="badge" aria-label={`Device microphone: ${phase}`}>
              {phase}
            </span>
          </div>
          {status?.detail && <div data-mic-detail>{status.detail}</div>}
        </div>
        <div class="skill-actions">
          <button
            type="button"
            aria-label="Look for a virtual audio cable again"
            disabled={busy}
            onClick={refresh}
          >
            {busy ? "Looking…" : "Look for a virtual audio cable again"}
          </button>
          {status?.guideUrl && (
            <button type="button" aria-label="Open the audio cable setup guide" onClick={openGuide}>
              Setup guide
            </button>
          )}
        </div>
      </div>
      {(error ?? mic.error) && (
        <p class="failure" role="alert">
          {error ?? mic.error}
        </p>
      )}
    </section>
  );
}
