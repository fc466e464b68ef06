// The Settings page's recording card: the screen-recording experiment switch, the source to
// record, start, pause, resume and stop, the timelapse switch and the running recording's
// status. The program announces every change with "recording:changed".
import { useEffect, useRef, useState } from "preact/hooks";

import { captureName, sourceName } from "../../lib/format";
import { errorText, invoke } from "../../lib/native";
import { useShown } from "../../lib/quiet";
import { optionsKey, useNative, useRecordChanges } from "../../lib/use-native";
import { useWebcamPreview, type WebcamPreview } from "../../lib/webcam-preview";
import { CameraExtension } from "./camera-extension";
import { CameraSurface, SurfaceChoice, surfaceChoice, surfaceIdOf } from "./camera-surface";

interface MediaSource {
  id: string;
  kind: "display" | "window";
  title: string;
  width: number;
  height: number;
}

interface CaptureSourceList {
  permission: { supported: boolean; granted: boolean };
  available: MediaSource[];
}

interface RecordingStatus {
  sourceId: string;
  startedAt: string;
  durationSecs: number;
  bytes: number;
  frames: number;
  width: number;
  height: number;
  paused: boolean;
  timelapse: number | null;
  droppedFrames?: number;
  droppedWhy?: string | null;
}

interface RecordingAudioConfig {
  microphone: boolean;
  micDeviceId: string | null;
  systemAudio: boolean;
}

type WebcamCorner = "top-left" | "top-right" | "bottom-left" | "bottom-right";

interface WebcamOverlayConfig {
  enabled: boolean;
  deviceId: string | null;
  corner: WebcamCorner;
  size: number;
  shape: "rectangle" | "rounded" | "circle";
  opacity: number;
  aspect?: number;
  radius?: number;
  surface?: unknown;
}

const CORNERS: { value: WebcamCorner; label: string }[] = [
  { value: "top-left", label: "Top left" },
  { value: "top-right", label: "Top right" },
  { value: "bottom-left", label: "Bottom left" },
  { value: "bottom-right", label: "Bottom right" },
];

interface MediaDevice {
  id: string;
  name: string;
}

// The capture of a take as the library lists it.
interface SavedCapture {
  id: string;
  title?: string | null;
  suggestedTitle?: string | null;
  status?: "ready" | "processing" | "failed";
}

// The take stopped last (here, on the HUD, by an agent or by itself): being saved until its
// file is complete, then the capture the library holds.
type LastTake = { saving: true; id?: string } | { saving: false; capture: SavedCapture };

// How often a take being saved is looked at again.
const SAVING_POLL_MS = 1000;

function lastTakeText(last: LastTake): string {
  if (last.saving) return "Saving the recording…";
  const name = captureName(last.capture);
  return last.capture.status === "failed" ? `${name} could not be written` : `Saved ${name}`;
}

interface AudioLevels {
  microphone: number;
  systemAudio: number;
}

interface VcamSourceState {
  deviceId: string | null;
  feeding: boolean;
  viewers: number;
}

const EXPERIMENT = "screen-recording";
// The width the preview is asked for: its size on the page.
const PREVIEW_WIDTH = 640;
// The program measures while it is asked at least this often (it stops 1.2 s after the last ask).
const LEVEL_POLL_MS = 150;
// How often the levels are read while both are below SILENCE (on the meters' scale of 0 to 1).
const SILENT_LEVEL_POLL_MS = 500;
const SILENCE = 0.01;
const SPEEDS = [2, 4, 8, 16];

function Failure({ text }: { text?: string }) {
  return text ? <p class="failure">{text}</p> : null;
}

function statusText(s: RecordingStatus, sources: readonly MediaSource[]): string {
  const state = s.paused ? "Paused" : "Recording";
  const size = s.width > 0 ? `, ${s.width}×${s.height}` : "";
  const dropped = s.droppedFrames
    ? `, ${s.droppedFrames} dropped (${s.droppedWhy ?? "the encoder fell behind"})`
    : "";
  return `${state} ${sourceName(s.sourceId, sources)}: ${s.durationSecs.toFixed(1)} s, ${s.frames} frames${size}${dropped}`;
}

// A stand-in runs only while the "Virtual camera" switch of Remote access is on.
function vcamStateText(s: VcamSourceState | undefined, switchOn: boolean): string {
  if (!s || !s.deviceId) return "No camera stands in";
  if (!switchOn) return `${s.deviceId} stands in only while “Virtual camera” is on under Remote access`;
  if (s.viewers < 0) return "This computer cannot tell whether an app has the virtual camera open";
  if (s.feeding) return `${s.deviceId} is feeding the virtual camera (${s.viewers} watching)`;
  return s.viewers > 0
    ? `${s.deviceId} is standing by`
    : `${s.deviceId} will stand in when an app opens the virtual camera`;
}

// The live sound levels while a sound switch is on (`on`) and the meters are on the screen;
// the program's meter stops by itself once nobody asks. Each reading redraws the two meters
// alone, not the card around them.
function SoundLevels({ on }: { on: boolean }) {
  const [levels, setLevels] = useState<AudioLevels>({ microphone: 0, systemAudio: 0 });
  const row = useRef<HTMLDivElement>(null);
  const listening = useShown(row) && on;
  useEffect(() => {
    if (!listening) {
      setLevels({ microphone: 0, systemAudio: 0 });
      return;
    }
    // A reading like the last draws nothing again; while both are silent the levels are read
    // less often (the program's meter keeps running for longer than the slower round).
    let timer: number | undefined;
    let ended = false;
    const read = () =>
      invoke<AudioLevels>("get_audio_levels").then(
        (next) => {
          setLevels((last) =>
            last.microphone === next.microphone && last.systemAudio === next.systemAudio
              ? last
              : next,
          );
          const silent = next.microphone < SILENCE && next.systemAudio < SILENCE;
          const after = silent ? SILENT_LEVEL_POLL_MS : LEVEL_POLL_MS;
          if (!ended) timer = window.setTimeout(read, after);
        },
        () => {
          if (!ended) timer = window.setTimeout(read, LEVEL_POLL_MS);
        },
      );
    read();
    return () => {
      ended = true;
      window.clearTimeout(timer);
    };
  }, [listening]);
  return (
    <div class="row" ref={row}>
      <span>Sound levels</span>
      <meter aria-label="Microphone level" min={0} max={1} value={levels.microphone} />
      <meter aria-label="System audio level" min={0} max={1} value={levels.systemAudio} />
    </div>
  );
}

// The camera picture while the overlay is on and its part of the page is on the screen
// (`shown`; the program runs the camera only while it is asked for). Each new picture redraws
// the picture alone.
function WebcamPicture({ shown }: { shown: boolean }) {
  const preview = useWebcamPreview(shown, PREVIEW_WIDTH);
  return (
    <div class="webcam-preview" style={{ overflow: "auto", maxWidth: "100%" }}>
      {preview ? (
        <img
          src={preview.dataUrl}
          alt="Webcam preview"
          decoding="async"
          width={preview.width}
          height={preview.height}
          style={{ maxWidth: "none" }}
        />
      ) : (
        <p role="status" aria-label="Webcam preview state">
          Waiting for the camera…
        </p>
      )}
    </div>
  );
}

export function Recording() {
  const experiments = useNative<string[]>("get_experiments", ["experiments:changed"]);
  const sources = useNative<CaptureSourceList>("list_capture_sources", ["sources:available-changed"]);
  const status = useNative<RecordingStatus | null>("get_recording_status", ["recording:changed"]);
  const timelapse = useNative<number | null>("get_recording_timelapse", ["recording:changed"]);
  const stopped = useNative<{ message?: string | null; saving?: boolean; captureId?: string | null } | null>(
    "get_recording_stop",
    ["recording:changed"],
  );
  const audio = useNative<RecordingAudioConfig>("get_recording_audio", ["recording-audio:changed"]);
  const microphones = useNative<MediaDevice[]>("list_microphones");
  const keys = useNative<{ enabled: boolean }>("get_recording_keys", ["recording-keys:changed"]);
  const webcam = useNative<WebcamOverlayConfig>("get_webcam_overlay", ["webcam:changed"]);
  const cameras = useNative<MediaDevice[]>("list_webcam_devices");
  const vcam = useNative<VcamSourceState>("get_vcam_source", ["vcam-source:changed"]);
  const vcamCameras = useNative<MediaDevice[]>("list_vcam_source_cameras");
  const cameraSwitch = useNative<{ enabled: boolean } | boolean>("get_camera_state", ["camera:changed"]);
  const cameraSwitchOn =
    cameraSwitch.value === true ||
    (typeof cameraSwitch.value === "object" && cameraSwitch.value?.enabled === true);
  const [source, setSource] = useState<string>("");
  const [speed, setSpeed] = useState<number>(4);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | undefined>(undefined);
  const [last, setLast] = useState<LastTake | undefined>(undefined);
  // A take stopped anywhere is told of as one stopped here: being saved, then its capture.
  const stoppedSaving = stopped.value?.saving === true;
  const stoppedCapture = stopped.value?.captureId ?? undefined;
  const stoppedKnown = stopped.value !== undefined;
  // Null once the next take starts: the last one's line goes.
  const stoppedNone = stopped.value === null;
  useEffect(() => {
    if (!stoppedKnown) return;
    if (stoppedNone) setLast(undefined);
    else if (stoppedSaving) setLast({ saving: true });
    else if (stoppedCapture)
      setLast((old) =>
        old && !old.saving && old.capture.id === stoppedCapture ? old : { saving: true, id: stoppedCapture },
      );
  }, [stoppedKnown, stoppedNone, stoppedSaving, stoppedCapture]);
  // A take whose file is still being written is looked at again until it is complete.
  const savingId = last?.saving ? last.id : undefined;
  useEffect(() => {
    if (!savingId) return;
    let live = true;
    const look = () =>
      invoke<SavedCapture>("captures_get", { captureId: savingId }).then(
        (c) => {
          if (!live) return;
          if (c && c.status !== "processing") setLast({ saving: false, capture: c });
          else timer = setTimeout(look, SAVING_POLL_MS);
        },
        // The capture is gone (deleted meanwhile): nothing is left to tell of it.
        () => live && setLast(undefined),
      );
    let timer = setTimeout(look, 0);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [savingId]);

  const enabled = (experiments.value ?? []).includes(EXPERIMENT);
  // The box shows the click it took until the program's list of experiments is read again:
  // the card drawn anew meanwhile (a status, a level) keeps it as clicked.
  const [wanted, setWanted] = useState<boolean | undefined>(undefined);
  useEffect(() => setWanted(undefined), [experiments.value]);
  // "screen recording is off ..." from an action tried while the experiment was off goes
  // once it is on.
  const offText = (text: string | undefined) =>
    text !== undefined && text.toLowerCase().startsWith("screen recording is off");
  useEffect(() => {
    if (enabled) setError((e) => (offText(e) ? undefined : e));
  }, [enabled]);
  // A timelapse leaves the take's sound out: the sound switches are not shown on meanwhile.
  const soundLeftOut = timelapse.value != null;
  const available = sources.value?.available ?? [];
  const running = status.value ?? null;
  const chosen = source || available[0]?.id || "";

  // The camera picture while the overlay is on and its part of the page is on the screen
  // (the program runs the camera only while it is asked for).
  const showCamera = webcam.value?.enabled === true;
  const cameraPart = useRef<HTMLFieldSetElement>(null);
  const cameraShown = useShown(cameraPart);

  // The stand-in camera's picture while it feeds the virtual camera and is on the screen.
  const [vcamPreview, setVcamPreview] = useState<WebcamPreview | null>(null);
  const vcamPart = useRef<HTMLFieldSetElement>(null);
  const vcamShown = useShown(vcamPart);
  const vcamFeeding = vcamShown && vcam.value?.feeding === true;
  useEffect(() => {
    if (!vcamFeeding) {
      setVcamPreview(null);
      return;
    }
    const poll = () =>
      invoke<WebcamPreview | null>("get_camera_preview").then(
        (p) => setVcamPreview(p ?? null),
        () => setVcamPreview(null),
      );
    poll();
    const t = setInterval(poll, 500);
    return () => clearInterval(t);
  }, [vcamFeeding]);

  const chooseVcamSource = (deviceId: string) =>
    invoke("set_vcam_source", { deviceId: deviceId || null }).then(
      () => {
        setError(undefined);
        vcam.reload();
      },
      (e) => {
        setError(errorText(e));
        vcam.reload();
      },
    );

  const turnVirtualCameraOn = () =>
    invoke("set_camera_enabled", { enabled: true }).then(
      () => {
        setError(undefined);
        cameraSwitch.reload();
        vcam.reload();
      },
      (e) => {
        setError(errorText(e));
        cameraSwitch.reload();
      },
    );

  // The running recording's duration and frame count move on by themselves: read them again.
  useEffect(() => {
    if (!running) return;
    const t = setInterval(() => status.reload(), 1000);
    return () => clearInterval(t);
  }, [running !== null]);

  const act = (command: string, args: Record<string, unknown> = {}) => {
    setBusy(true);
    return invoke<unknown>(command, args)
      .then(
        (answer) => {
          setError(undefined);
          return answer;
        },
        (e) => {
          setError(errorText(e));
          return undefined;
        },
      )
      .finally(() => {
        setBusy(false);
        status.reload();
        timelapse.reload();
      });
  };

  const saveAudio = useRecordChanges<RecordingAudioConfig>(
    audio.value,
    { microphone: false, micDeviceId: null, systemAudio: false },
    (config) => invoke("set_recording_audio", { config }),
    (failure) => {
      setError(failure === undefined ? undefined : errorText(failure));
      audio.reload();
    },
  );

  // The program folds the shapes into "rounded" with a radius; the choice shown follows it.
  const shapeOf = (w: WebcamOverlayConfig | undefined): string => {
    if (!w) return "rounded";
    if (w.radius === 0) return "rectangle";
    if (w.radius === 0.5 && w.aspect === 1) return "circle";
    return "rounded";
  };

  const saveWebcam = useRecordChanges<WebcamOverlayConfig>(
    webcam.value,
    {
      enabled: false,
      deviceId: null,
      corner: "bottom-right",
      size: 0.22,
      shape: "rounded",
      opacity: 1,
    },
    (config) => invoke("set_webcam_overlay", { config }),
    (failure) => {
      setError(failure === undefined ? undefined : errorText(failure));
      webcam.reload();
    },
  );

  const stop = () => {
    setLast({ saving: true });
    return act("stop_recording").then((answer) => {
      const c = answer && typeof answer === "object" ? (answer as SavedCapture) : undefined;
      if (!c || typeof c.id !== "string") setLast(undefined);
      else if (c.status === "processing") setLast({ saving: true, id: c.id });
      else setLast({ saving: false, capture: c });
    });
  };

  return (
    <section class="card" aria-label="Screen recording">
      <h2>Screen recording</h2>
      <label class="row">
        <span>Screen recording (experimental)</span>
        <input
          type="checkbox"
          aria-label="Screen recording experiment"
          checked={wanted ?? enabled}
          onChange={(e) => {
            const on = e.currentTarget.checked;
            setWanted(on);
            invoke("set_experiment_enabled", { feature: EXPERIMENT, enabled: on }).then(
              () => {
                setError(undefined);
                experiments.reload();
              },
              (err) => {
                setWanted(undefined);
                setError(errorText(err));
              },
            );
          }}
        />
      </label>
      {experiments.value !== undefined && !enabled ? (
        <p class={offText(error) ? "failure" : "dim"} role="note" aria-label="Screen recording off">
          Screen recording is off: tick the box above to record the screen.
        </p>
      ) : null}
      <label class="row">
        <span>Source</span>
        <select
          key={optionsKey(available.map((s) => `${s.id} ${s.title} ${s.width}x${s.height}`))}
          aria-label="Recording source"
          value={chosen}
          disabled={running !== null}
          onChange={(e) => setSource(e.currentTarget.value)}
        >
          {available.map((s) => (
            <option key={s.id} value={s.id}>
              {s.kind === "display" ? sourceName(s.id, available) : `${s.title} (window, ${s.width}×${s.height})`}
            </option>
          ))}
        </select>
      </label>
      <div class="row" role="group" aria-label="Recording controls">
        <button
          type="button"
          aria-label="Start recording"
          disabled={busy || running !== null || !chosen}
          onClick={() => {
            setLast(undefined);
            act("start_recording", { sourceId: chosen });
          }}
        >
          Start
        </button>
        <button
          type="button"
          aria-label={running?.paused ? "Resume recording" : "Pause recording"}
          disabled={busy || running === null}
          onClick={() => act(running?.paused ? "resume_recording" : "pause_recording")}
        >
          {running?.paused ? "Resume" : "Pause"}
        </button>
        <button type="button" aria-label="Stop recording" disabled={busy || running === null} onClick={stop}>
          Stop
        </button>
      </div>
      <label class="row">
        <span>Timelapse</span>
        <input
          type="checkbox"
          aria-label="Timelapse"
          checked={timelapse.value != null}
          onChange={(e) =>
            act("set_recording_timelapse", { speed: e.currentTarget.checked ? speed : null })
          }
        />
        <select
          aria-label="Timelapse speed"
          value={String(timelapse.value ?? speed)}
          onChange={(e) => {
            const next = Number(e.currentTarget.value);
            setSpeed(next);
            if (timelapse.value != null) act("set_recording_timelapse", { speed: next });
          }}
        >
          {SPEEDS.map((s) => (
            <option key={s} value={String(s)}>
              {`×${s}`}
            </option>
          ))}
        </select>
      </label>
      <label class="row">
        <span>Microphone</span>
        <input
          type="checkbox"
          aria-label="Record the microphone"
          checked={!soundLeftOut && audio.value?.microphone === true}
          disabled={soundLeftOut}
          onChange={(e) => saveAudio({ microphone: e.currentTarget.checked })}
        />
        <select
          aria-label="Microphone device"
          value={audio.value?.micDeviceId ?? ""}
          onChange={(e) => saveAudio({ micDeviceId: e.currentTarget.value || null })}
        >
          <option value="">System default</option>
          {(microphones.value ?? []).map((m) => (
            <option key={m.id} value={m.id}>
              {m.name}
            </option>
          ))}
        </select>
      </label>
      <label class="row">
        <span>System audio</span>
        <input
          type="checkbox"
          aria-label="Record system audio"
          checked={!soundLeftOut && audio.value?.systemAudio === true}
          disabled={soundLeftOut}
          onChange={(e) => saveAudio({ systemAudio: e.currentTarget.checked })}
        />
      </label>
      {soundLeftOut ? (
        <p role="note" aria-label="Sound at timelapse speed">
          Sound is not recorded at timelapse speed: the microphone and system audio are left out while
          Timelapse is on.
        </p>
      ) : (
        <SoundLevels on={audio.value?.microphone === true || audio.value?.systemAudio === true} />
      )}
      <label class="row">
        <span>Keys track</span>
        <input
          type="checkbox"
          aria-label="Record key presses"
          checked={keys.value?.enabled === true}
          onChange={(e) =>
            invoke("set_recording_keys", { config: { enabled: e.currentTarget.checked } }).then(
              () => keys.reload(),
              (err) => setError(errorText(err)),
            )
          }
        />
      </label>
      <fieldset class="row" aria-label="Webcam overlay" ref={cameraPart}>
        <label>
          <span>Webcam overlay</span>
          <input
            type="checkbox"
            aria-label="Show the webcam in recordings"
            checked={webcam.value?.enabled === true}
            onChange={(e) => saveWebcam({ enabled: e.currentTarget.checked })}
          />
        </label>
        <select
          aria-label="Webcam"
          value={webcam.value?.deviceId ?? ""}
          onChange={(e) => saveWebcam({ deviceId: e.currentTarget.value || null })}
        >
          <option value="">System default</option>
          {(cameras.value ?? []).map((c) => (
            <option key={c.id} value={c.id}>
              {c.name}
            </option>
          ))}
        </select>
        <select
          aria-label="Webcam corner"
          value={webcam.value?.corner ?? "bottom-right"}
          onChange={(e) => saveWebcam({ corner: e.currentTarget.value as WebcamCorner })}
        >
          {CORNERS.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Webcam shape"
          value={shapeOf(webcam.value)}
          onChange={(e) => {
            // A new shape brings its own outline: the stored radius and aspect give way.
            const shape = e.currentTarget.value as WebcamOverlayConfig["shape"];
            saveWebcam({ shape, radius: undefined, aspect: undefined });
          }}
        >
          <option value="rounded">Rounded</option>
          <option value="rectangle">Rectangle</option>
          <option value="circle">Circle</option>
        </select>
        <label>
          <span>Size</span>
          <input
            type="range"
            aria-label="Webcam size"
            min={0.1}
            max={0.5}
            step={0.01}
            value={webcam.value?.size ?? 0.22}
            onChange={(e) => saveWebcam({ size: Number(e.currentTarget.value) })}
          />
        </label>
        <label>
          <span>Opacity</span>
          <input
            type="range"
            aria-label="Webcam opacity"
            min={0.2}
            max={1}
            step={0.05}
            value={webcam.value?.opacity ?? 1}
            onChange={(e) => saveWebcam({ opacity: Number(e.currentTarget.value) })}
          />
        </label>
        <SurfaceChoice
          label="Webcam live surface"
          current={surfaceIdOf(webcam.value?.surface)}
          onChoose={(id) => saveWebcam({ surface: surfaceChoice(id) })}
        />
        {showCamera ? <WebcamPicture shown={cameraShown} /> : null}
      </fieldset>
      <fieldset class="row" aria-label="Virtual camera" ref={vcamPart}>
        <CameraExtension />
        <label>
          <span>Virtual camera stand-in</span>
          <select
            key={optionsKey((vcamCameras.value ?? []).map((c) => c.id))}
            aria-label="Camera standing in for the virtual camera"
            value={vcam.value?.deviceId ?? ""}
            onChange={(e) => chooseVcamSource(e.currentTarget.value)}
          >
            <option value="">None</option>
            {(vcamCameras.value ?? []).map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </label>
        <CameraSurface />
        <p role="status" aria-label="Virtual camera state">
          {vcamStateText(vcam.value, cameraSwitchOn)}
        </p>
        {vcam.value?.deviceId && cameraSwitch.value !== undefined && !cameraSwitchOn ? (
          <button type="button" onClick={turnVirtualCameraOn}>
            Turn the virtual camera on
          </button>
        ) : null}
        {vcamPreview ? (
          <img
            src={vcamPreview.dataUrl}
            alt="Virtual camera picture"
            width={vcamPreview.width / 2}
            height={vcamPreview.height / 2}
          />
        ) : null}
      </fieldset>
      <p role="status" aria-label="Recording status">
        {running ? statusText(running, available) : (stopped.value?.message || "Not recording")}
      </p>
      {last ? (
        <p role="status" aria-label="Last recording">
          {lastTakeText(last)}
        </p>
      ) : null}
      {/* That recording is off is said beside the box, above. */}
      <Failure text={offText(error ?? status.error) ? undefined : (error ?? status.error)} />
    </section>
  );
}
