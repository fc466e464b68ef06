// The Settings page's "Remote access" group: the switches that turn a whole capability of
// this computer on or off for every connected device, computer and agent at once. A switch
// that is off overrides every permission given. Each switch reads its state again after
// its event and after a failed change, whose text it shows.
import { useState } from "preact/hooks";

import { errorText, invoke } from "../../lib/native";
import { useNative } from "../../lib/use-native";
import { StreamingQuality } from "./streaming-quality";

interface HostSwitch {
  label: string;
  about: string;
  get: string;
  set: string;
  event: string;
}

const SWITCHES: readonly HostSwitch[] = [
  {
    label: "Remote input",
    about: "Connected devices may use this computer's keyboard and mouse.",
    get: "get_input_enabled",
    set: "set_input_enabled",
    event: "input:changed",
  },
  {
    label: "Terminals",
    about: "Connected devices and agents may open terminals here.",
    get: "get_terminal_state",
    set: "set_terminal_enabled",
    event: "terminal:changed",
  },
  {
    label: "Drawing",
    about: "Connected devices may draw on the shared screens and see the drawing.",
    get: "get_drawing_state",
    set: "set_drawing_enabled",
    event: "drawing:changed",
  },
  {
    label: "Roam",
    about: "Paired computers may move their pointer and keys onto this one.",
    get: "get_roam_state",
    set: "set_roam_enabled",
    event: "roam:changed",
  },
  {
    label: "Virtual camera",
    about: "A connected device's camera may appear here as a camera.",
    get: "get_camera_state",
    set: "set_camera_enabled",
    event: "camera:changed",
  },
  {
    label: "Virtual microphone",
    about: "A connected device's microphone may appear here as a microphone.",
    get: "get_mic_state",
    set: "set_mic_enabled",
    event: "mic:changed",
  },
  {
    label: "System audio",
    about: "Viewers may hear this computer's sound.",
    get: "get_audio_state",
    set: "set_audio_enabled",
    event: "audio:changed",
  },
  {
    label: "Virtual monitors",
    about: "Connected devices may add a monitor of their own to this computer.",
    get: "get_virtual_monitor_state",
    set: "set_virtual_monitor_enabled",
    event: "virtual-monitor:changed",
  },
  {
    label: "File transfers",
    about: "Files may be sent to and from this computer.",
    get: "is_transfer_enabled",
    set: "set_transfer_enabled",
    event: "transfer:changed",
  },
];

// The readers answer either a bare boolean or a record with "enabled".
function isOn(value: unknown): boolean {
  if (typeof value === "boolean") return value;
  return typeof value === "object" && value !== null && (value as { enabled?: unknown }).enabled === true;
}

function Switch({ s }: { s: HostSwitch }) {
  const state = useNative<unknown>(s.get, [s.event]);
  const [error, setError] = useState<string | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const flip = (enabled: boolean) => {
    setBusy(true);
    invoke(s.set, { enabled })
      .then(
        () => setError(undefined),
        (e) => setError(errorText(e)),
      )
      .finally(() => {
        setBusy(false);
        state.reload();
      });
  };
  return (
    <label class="row">
      <input
        type="checkbox"
        aria-label={s.label}
        checked={isOn(state.value)}
        disabled={busy || state.value === undefined}
        onChange={(e) => flip(e.currentTarget.checked)}
      />
      <span>{s.label}</span>
      <span class="dim">{s.about}</span>
      {error ?? state.error ? <p class="failure">{error ?? state.error}</p> : null}
    </label>
  );
}

interface InputState {
  enabled: boolean;
  permission: { supported: boolean; granted: boolean };
}

// Remote input needs a permission of the system only where the system has one; this
// computer's answer says so, and the note shows only while it is missing.
function InputPermission() {
  const state = useNative<InputState>("get_input_state", ["input:changed"]);
  const p = state.value?.permission;
  if (!p || !p.supported || p.granted) return null;
  return <p class="dim">Remote input needs this computer's permission to control its keyboard and mouse.</p>;
}

export function HostSwitches() {
  return (
    <section class="card" aria-label="Remote access">
      <h2>Remote access</h2>
      <p class="dim">A switch that is off turns the capability off for everyone.</p>
      {SWITCHES.map((s) => (
        <Switch key={s.set} s={s} />
      ))}
      <InputPermission />
      <StreamingQuality />
    </section>
  );
}
