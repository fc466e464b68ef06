// The Settings page's "Camera and microphone" group: whether this computer lets Orvane use
// its camera and microphone, and the device microphone: the virtual audio cable a connected
// device's microphone plays into, with its state, a fresh look and the setup guide.
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useShown } from "../../lib/quiet";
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

interface CameraInflow {
  arrived: number;
  lost: number;
  depayed: number;
  framed: number;
  decoded: number;
  fed: number;
  blocked: number;
  feedAvailable: boolean;
}

interface MicFlow {
  level: number | null;
  decoded: number;
  fed: number;
  blocked: number;
}

// How often the flows are read while the card is on the screen; the rates are the
// difference of two readings.
const FLOW_POLL_MS = 1000;

function cameraFlowText(now: CameraInflow, before: CameraInflow | undefined): string {
  if (!now.feedAvailable) return "Device camera: Orvane Camera is not installed here";
  if (!before || now.arrived === before.arrived) return "Device camera: none coming in";
  const fed = now.fed - before.fed;
  const dropped = now.blocked - before.blocked;
  return `Device camera: ${fed} ${fed === 1 ? "frame" : "frames"} a second${dropped > 0 ? `, ${dropped} dropped` : ""}`;
}

function micFlowText(now: MicFlow, before: MicFlow | undefined): string {
  if (!before || now.decoded === before.decoded) return "Device microphone: none coming in";
  const level = Math.round(Math.max(0, Math.min(1, now.level ?? 0)) * 100);
  const dropped = now.blocked - before.blocked;
  return `Device microphone: level ${level}%${dropped > 0 ? `, ${dropped} dropped a second` : ""}`;
}

// What a connected device's camera and microphone send in now, read while the card shows.
function DeviceFlows({ shown }: { shown: boolean }) {
  const [camera, setCamera] = useState<{ now: CameraInflow; before?: CameraInflow }>();
  const [mic, setMic] = useState<{ now: MicFlow; before?: MicFlow }>();
  useEffect(() => {
    if (!shown) return;
    const read = () => {
      invoke<CameraInflow>("get_camera_inflow").then(
        (now) => setCamera((old) => ({ now, before: old?.now })),
        () => {},
      );
      invoke<MicFlow>("get_mic_flow").then(
        (now) => setMic((old) => ({ now, before: old?.now })),
        () => {},
      );
    };
    read();
    const timer = window.setInterval(read, FLOW_POLL_MS);
    return () => window.clearInterval(timer);
  }, [shown]);
  return (
    <>
      {camera && (
        <p role="status" aria-label="Device camera flow">
          {cameraFlowText(camera.now, camera.before)}
        </p>
      )}
      {mic && (
        <p role="status" aria-label="Device microphone flow">
          {micFlowText(mic.now, mic.before)}
        </p>
      )}
    </>
  );
}

export function CameraMicrophone() {
  const section = useRef<HTMLElement>(null);
  const shown = useShown(section);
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
    <section
      ref={section}
      class="card"
      aria-labelledby="camera-microphone-title"
      data-group="camera-microphone"
    >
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
      <DeviceFlows shown={shown} />
      {(error ?? mic.error) && (
        <p class="failure" role="alert">
          {error ?? mic.error}
        </p>
      )}
    </section>
  );
}
