// The recording player of a capture window: the recording's video with the host's preview
// of the play document over it. The host answers each ask with the changed part of the frame
// at the video's time; when its frame holds the video picture too, the page's own video is
// hidden under it, otherwise the video plays under the transparent answer. At most one ask
// is in flight per lane; a newer ask waits in place of any older waiting one.
import { useEffect, useRef, useState } from "preact/hooks";

import { errorText, invoke } from "./native";

interface Region {
  x: number;
  y: number;
  width: number;
  height: number;
}

interface PlayDocument {
  videoPath: string;
  videoWhole?: boolean;
  width?: number;
  height?: number;
  crop?: Region | null;
  edit: Record<string, unknown>;
}

const HEADER = 48;
const LANE = "player";

// The page's address of a file of this computer.
function fileUrl(path: string): string {
  return "orvane-file://localhost" + path.split("/").map(encodeURIComponent).join("/");
}

function regionOf(v: unknown): Region | null {
  if (!v || typeof v !== "object") return null;
  const r = v as Record<string, unknown>;
  const n = [r.x, r.y, r.width, r.height];
  if (!n.every((x) => typeof x === "number" && Number.isFinite(x))) return null;
  const [x, y, width, height] = n as number[];
  return width > 0 && height > 0 ? { x, y, width, height } : null;
}

// The part of the video the host's picture shows: the edit's crop inside the recorded crop,
// when the video holds the whole recorded frame; the whole video otherwise.
export function shownRegion(doc: PlayDocument): Region | null {
  if (!doc.videoWhole) return null;
  const e = regionOf(doc.edit.crop);
  const d = regionOf(doc.crop);
  if (e && d) {
    return { x: d.x + e.x * d.width, y: d.y + e.y * d.height, width: d.width * e.width, height: d.height * e.height };
  }
  return e ?? d;
}

interface Answer {
  width: number;
  height: number;
  x: number;
  y: number;
  pictureWidth: number;
  changedX: number;
  changedY: number;
  changedWidth: number;
  changedHeight: number;
  whole: boolean;
}

// The header of an answer, or null when its length or its rectangle does not hold.
function readAnswer(buffer: ArrayBuffer): Answer | null {
  if (buffer.byteLength < HEADER) return null;
  const v = new DataView(buffer);
  const a: Answer = {
    width: v.getUint32(0, true),
    height: v.getUint32(4, true),
    x: v.getInt32(8, true),
    y: v.getInt32(12, true),
    pictureWidth: v.getUint32(16, true),
    changedX: v.getInt32(24, true),
    changedY: v.getInt32(28, true),
    changedWidth: v.getUint32(32, true),
    changedHeight: v.getUint32(36, true),
    whole: v.getUint32(40, true) === 1,
  };
  if (buffer.byteLength !== HEADER + a.changedWidth * a.changedHeight * 4) return null;
  if (
    a.changedX < 0 ||
    a.changedY < 0 ||
    a.changedX + a.changedWidth > a.width ||
    a.changedY + a.changedHeight > a.height
  ) {
    return null;
  }
  return a;
}

export function RecordingPlayer({ captureId, fallbackSrc }: { captureId: string; fallbackSrc: string }) {
  const [doc, setDoc] = useState<PlayDocument | null>(null);
  const [playing, setPlaying] = useState(false);
  const [time, setTime] = useState(0);
  const [duration, setDuration] = useState(0);
  const [note, setNote] = useState<string | undefined>(undefined);
  const video = useRef<HTMLVideoElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const stage = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const inFlight = useRef(false);
  const waiting = useRef<number | null>(null);
  const fresh = useRef(true);
  const hostPaints = useRef(true);

  useEffect(() => {
    invoke<PlayDocument | null>("capture_play_open", { captureId }).then(
      (d) => setDoc(d),
      (e) => setNote(errorText(e)),
    );
  }, [captureId]);

  // The picture box fits the stage at the shown part's aspect; the video inside it is
  // enlarged and moved so that only the shown part lies in the box.
  const layout = () => {
    const s = stage.current;
    const b = box.current;
    const v = video.current;
    if (!s || !b || !v) return;
    const frameW = doc?.width || v.videoWidth || 16;
    const frameH = doc?.height || v.videoHeight || 9;
    const r = (doc && shownRegion(doc)) ?? { x: 0, y: 0, width: 1, height: 1 };
    const aspect = (r.width * frameW) / Math.max(1e-9, r.height * frameH);
    const sw = Math.max(1, s.clientWidth);
    const sh = Math.max(1, s.clientHeight);
    const w = Math.min(sw, sh * aspect);
    const h = w / aspect;
    b.style.width = `${w}px`;
    b.style.height = `${h}px`;
    const vw = w / r.width;
    const vh = h / r.height;
    v.style.width = `${vw}px`;
    v.style.height = `${vh}px`;
    v.style.left = `${-r.x * vw}px`;
    v.style.top = `${-r.y * vh}px`;
  };

  useEffect(() => {
    layout();
    const s = stage.current;
    if (!s || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => layout());
    watch.observe(s);
    return () => watch.disconnect();
  }, [doc]);

  const draw = (buffer: ArrayBuffer) => {
    const a = readAnswer(buffer);
    const c = canvas.current;
    const v = video.current;
    const b = box.current;
    if (!a || !c || !v || !b) throw new Error("the preview's answer does not hold together");
    if (c.width !== a.width || c.height !== a.height) {
      c.width = a.width;
      c.height = a.height;
      if (a.changedWidth !== a.width || a.changedHeight !== a.height) fresh.current = true;
    }
    if (a.changedWidth > 0 && a.changedHeight > 0) {
      const pixels = new Uint8ClampedArray(buffer, HEADER, a.changedWidth * a.changedHeight * 4);
      c.getContext("2d")?.putImageData(new ImageData(pixels, a.changedWidth, a.changedHeight), a.changedX, a.changedY);
    }
    // The answer's picture area covers the picture box.
    const scale = b.clientWidth / Math.max(1, a.pictureWidth);
    c.style.left = `${b.offsetLeft - a.x * scale}px`;
    c.style.top = `${b.offsetTop - a.y * scale}px`;
    c.style.width = `${a.width * scale}px`;
    c.style.height = `${a.height * scale}px`;
    v.style.visibility = a.whole ? "hidden" : "visible";
  };

  const send = (at: number) => {
    const b = box.current;
    if (!doc || !b || !hostPaints.current) return;
    inFlight.current = true;
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(b.clientWidth * ratio));
    const height = Math.max(1, Math.round(b.clientHeight * ratio));
    const asFresh = fresh.current;
    invoke<ArrayBuffer>("clip_preview", {
      captureId,
      edit: doc.edit,
      width,
      height,
      at,
      fresh: asFresh,
      lane: LANE,
      choosing: false,
      slot: null,
    })
      .then((buffer) => {
        if (asFresh) fresh.current = false;
        draw(buffer);
      })
      .catch((e) => {
        console.warn("the host did not paint the recording's picture, so it is painted here", errorText(e));
        hostPaints.current = false;
        if (canvas.current) canvas.current.style.display = "none";
        if (video.current) video.current.style.visibility = "visible";
      })
      .finally(() => {
        inFlight.current = false;
        const next = waiting.current;
        waiting.current = null;
        if (next !== null) send(next);
      });
  };
  const ask = (at: number) => {
    if (inFlight.current) waiting.current = at;
    else send(at);
  };

  useEffect(() => {
    const v = video.current;
    if (!v || !doc) return;
    let frame = 0;
    const tick = () => {
      setTime(v.currentTime);
      ask(v.currentTime);
      if (!v.paused) frame = requestAnimationFrame(tick);
    };
    const onPlay = () => {
      setPlaying(true);
      frame = requestAnimationFrame(tick);
    };
    const onPause = () => {
      setPlaying(false);
      cancelAnimationFrame(frame);
      tick();
    };
    const onMeta = () => {
      layout();
      setDuration(Number.isFinite(v.duration) ? v.duration : 0);
      fresh.current = true;
      tick();
    };
    v.addEventListener("play", onPlay);
    v.addEventListener("pause", onPause);
    v.addEventListener("seeked", tick);
    v.addEventListener("loadeddata", onMeta);
    // The first picture is asked for at once, before the video has loaded.
    if (v.readyState >= 2) onMeta();
    else tick();
    return () => {
      cancelAnimationFrame(frame);
      v.removeEventListener("play", onPlay);
      v.removeEventListener("pause", onPause);
      v.removeEventListener("seeked", tick);
      v.removeEventListener("loadeddata", onMeta);
    };
  }, [doc]);

  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) v.play().catch((e) => setNote(errorText(e)));
    else v.pause();
  };
  const seek = (to: number) => {
    if (video.current) video.current.currentTime = to;
  };
  const transcribe = () => {
    setNote("Transcribing…");
    invoke("capture_play_transcribe", { captureId }).then(
      () => setNote("Transcript written"),
      (e) => setNote(errorText(e)),
    );
  };

  return (
    <section class="recording-player" aria-label="Recording player">
      <div class="recording-player-stage" ref={stage}>
        <div class="recording-player-picture" ref={box}>
          <video ref={video} src={doc ? fileUrl(doc.videoPath) : fallbackSrc} aria-label="Recording" />
        </div>
        <canvas ref={canvas} class="recording-player-layer" aria-hidden="true" />
      </div>
      <div class="recording-player-controls">
        <button type="button" aria-label={playing ? "Pause" : "Play"} onClick={toggle}>
          {playing ? "Pause" : "Play"}
        </button>
        <input
          type="range"
          aria-label="Position"
          min={0}
          max={duration || 0}
          step={0.01}
          value={time}
          onInput={(e) => seek(Number((e.target as HTMLInputElement).value))}
        />
        <button type="button" aria-label="Transcript" onClick={transcribe}>
          Transcript
        </button>
      </div>
      {note && <p class="recording-player-note">{note}</p>}
    </section>
  );
}
