// The recording player of a capture window: the recording's video with the host's preview
// of the play document over it. The host answers each ask with the changed part of the frame
// at the video's time; when its frame holds the video picture too, the page's own video is
// hidden under it, otherwise the video plays under the transparent answer. At most one ask
// is in flight per lane; a newer ask waits in place of any older waiting one. A paused
// player whose picture box changes size asks again, so that the frame is drawn at the new
// size; while it plays, its next ask carries the new size anyway. Its edit
// controls change the play document (its channels, click marks, trim and crop), previewed
// at once and saved on Save, which has the host re-render the recording; an edit may be kept
// as a draft instead, and a save that fails keeps it as a draft.
//
// The video and the sound of each recorded channel stream from the program's loopback media
// route, under addresses the page is given for its capture; the sounds follow the video's
// time, its play and pause, its seeks and its rate, each at its channel's level.
import { useEffect, useRef, useState } from "preact/hooks";

import { choiceOf as framingChoiceOf, FramingControls, specOf, useFramingSources, type FramingChoice } from "./framing";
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
  pointsScale?: number;
  crop?: Region | null;
  durationSecs?: number;
  timeMap?: { segments?: unknown[] };
  tracks?: Record<string, unknown>;
  audioChannels?: { kind?: unknown; startSecs?: unknown; secs?: unknown }[];
  cameraClips?: unknown[];
  // The boxes [x, y, width, height] of every place the recording's mosaics covered.
  mosaics?: unknown[];
  edit: Record<string, unknown>;
  draft?: boolean;
}

interface ChannelChoice {
  on: boolean;
  level: number;
}

// The channels a play document may set, with the names the page shows, in the page's order.
const CHANNELS: { name: string; label: string }[] = [
  { name: "system", label: "System audio" },
  { name: "microphone", label: "Microphone" },
  { name: "scene", label: "Drawing" },
  { name: "mouse", label: "Pointer" },
  { name: "keys", label: "Keys" },
  { name: "zoom", label: "Zoom" },
  { name: "camera", label: "Webcam" },
];

// The channels the recording holds: its retained sound channels, its webcam clips and the
// tracks it recorded.
export function channelsPresent(doc: PlayDocument): { name: string; label: string }[] {
  const tracks = doc.tracks && typeof doc.tracks === "object" ? doc.tracks : {};
  const kinds = new Set((doc.audioChannels ?? []).map((c) => c?.kind));
  const has = (name: string): boolean => {
    if (name === "system" || name === "microphone") return kinds.has(name);
    if (name === "camera") return (doc.cameraClips?.length ?? 0) > 0;
    if (name === "mouse") return "mouse" in tracks || "cursor" in tracks;
    return name in tracks;
  };
  return CHANNELS.filter((c) => has(c.name));
}

// The recording's mosaic boxes in whole pixels, each once: the text under them is not read.
export function mosaicBoxes(doc: PlayDocument | null): number[][] {
  const seen = new Set<string>();
  const out: number[][] = [];
  for (const box of doc?.mosaics ?? []) {
    if (!Array.isArray(box) || box.length !== 4 || !box.every((n) => Number.isInteger(n))) continue;
    const key = box.join(",");
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(box as number[]);
  }
  return out;
}

// The addresses of the recording's media on the program's media route.
interface MediaAddresses {
  video: string;
  channels: Record<string, string>;
}

// A recorded sound: its channel, where its first sample sits in the recording, its length.
interface Sound {
  kind: string;
  label: string;
  startSecs: number;
  secs: number;
}

// The sounds of the recording, one per retained sound channel, in the page's order.
export function soundsOf(doc: PlayDocument): Sound[] {
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  const out: Sound[] = [];
  for (const c of CHANNELS) {
    if (c.name !== "system" && c.name !== "microphone") continue;
    const entry = (doc.audioChannels ?? []).find((a) => a?.kind === c.name);
    if (entry) out.push({ kind: c.name, label: c.label, startSecs: num(entry.startSecs), secs: num(entry.secs) });
  }
  return out;
}

// A sound further off the video's time than this is set to it again, once it has played this
// long since it started: a sound set again while its output is still starting (which can take
// seconds on a busy machine) starts over each time and would never play.
const SOUND_DRIFT_SECS = 0.3;
const SOUND_RESYNC_MS = 1500;
// How far a sound's time must move from where it started before it counts as playing: a seek
// may land a little off the time asked.
const SOUND_MOVED_SECS = 0.05;
// A sound asked to play whose time has not moved while the video played this long (at its
// rate) is stuck, not slow to start: the web view may take a sound's start and, with its seek
// to where a fresh load starts still settling, never move its time, or never settle that
// seek. It is paused, set to the video's time and started again.
const SOUND_STUCK_SECS = 3;

// Where a sound stands at the video's time `at`: its own time, and whether that lies in it.
export function soundTime(sound: Sound, at: number): { at: number; inside: boolean } {
  const t = at - sound.startSecs;
  return { at: Math.max(0, t), inside: t >= 0 && (sound.secs <= 0 || t < sound.secs) };
}

// A stretch of the recording's time map: capture seconds, and how fast it plays (0: a pause).
interface Stretch {
  from: number;
  to: number;
  speed: number;
}

// The stretches of a take whose time map holds a timelapse or a pause, in order; none for any
// other take, which plays in its own time. Either way the page plays the take as its file does.
export function stretchesOf(doc: PlayDocument | null): Stretch[] {
  const out: Stretch[] = [];
  let fast = false;
  for (const s of doc?.timeMap?.segments ?? []) {
    const g = s as { from_secs?: unknown; to_secs?: unknown; kind?: unknown; speed?: unknown };
    if (typeof g.from_secs !== "number" || typeof g.to_secs !== "number") continue;
    if (!Number.isFinite(g.from_secs) || !Number.isFinite(g.to_secs) || !(g.to_secs > g.from_secs)) continue;
    let speed = 1;
    if (g.kind === "pause") {
      speed = 0;
      fast = true;
    } else if (g.kind === "timelapse") {
      speed = typeof g.speed === "number" && Number.isFinite(g.speed) ? Math.max(g.speed, 0.001) : 1;
      fast = true;
    }
    out.push({ from: g.from_secs, to: g.to_secs, speed });
  }
  return fast ? out : [];
}

// The second a viewer is at when the recording's video is at capture second `at`: pauses take
// no time and a timelapse stretch its length divided by its speed; the last stretch runs on
// to the video's end, as in the recording's file.
export function shownSecs(stretches: Stretch[], at: number): number {
  if (stretches.length === 0) return at;
  let shown = 0;
  for (const [i, s] of stretches.entries()) {
    if (at <= s.from) break;
    const to = i === stretches.length - 1 ? at : Math.min(at, s.to);
    if (s.speed > 0) shown += (to - s.from) / s.speed;
  }
  return shown;
}

// The capture second of the shown second `shown`: the inverse of shownSecs (a pause's end).
export function captureSecs(stretches: Stretch[], shown: number): number {
  let left = Math.max(0, shown);
  let at = 0;
  for (const [i, s] of stretches.entries()) {
    const last = i === stretches.length - 1;
    if (s.speed <= 0) {
      at = s.to;
      continue;
    }
    const length = (s.to - s.from) / s.speed;
    if (left <= length || last) return s.from + left * s.speed;
    left -= length;
    at = s.to;
  }
  return at + left;
}

// The stretch the video is in at capture second `at`, if any.
export function stretchAt(stretches: Stretch[], at: number): Stretch | null {
  const last = stretches.length - 1;
  return stretches.find((s, i) => at >= s.from && (at < s.to || i === last)) ?? null;
}

// The rate the web view plays at most: a faster stretch plays at it (its seconds still shown
// by the time map).
const MAX_RATE = 16;

// A number of seconds as the player shows it.
export function secsText(secs: number): string {
  return `${(Math.max(0, secs) || 0).toFixed(1)} s`;
}

// A channel's choice in the edit; a channel not named is on at level 1.
function choiceOf(edit: Record<string, unknown>, name: string): ChannelChoice {
  const channels = edit.channels && typeof edit.channels === "object" ? (edit.channels as Record<string, unknown>) : {};
  const c = channels[name] as { on?: unknown; level?: unknown } | undefined;
  return {
    on: typeof c?.on === "boolean" ? c.on : true,
    level: typeof c?.level === "number" && Number.isFinite(c.level) ? c.level : 1,
  };
}

// The text of a media element's failure.
function mediaErrorText(v: HTMLMediaElement): string {
  const e = v.error;
  if (!e) return "unknown error";
  if (e.message) return e.message;
  switch (e.code) {
    case e.MEDIA_ERR_ABORTED:
      return "loading was stopped";
    case e.MEDIA_ERR_NETWORK:
      return "the file could not be read";
    case e.MEDIA_ERR_DECODE:
      return v instanceof HTMLVideoElement ? "the video could not be decoded" : "the sound could not be decoded";
    case e.MEDIA_ERR_SRC_NOT_SUPPORTED:
      return v instanceof HTMLVideoElement ? "the video format is not supported" : "the sound format is not supported";
    default:
      return `media error ${e.code}`;
  }
}

// The trim and crop a user types: seconds from the start, and the share of the picture cut
// off each edge in percent.
interface EditFields {
  trimStart: string;
  trimEnd: string;
  left: string;
  top: string;
  right: string;
  bottom: string;
}

const HEADER = 48;
const LANE = "player";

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

// The picture's size in device pixels, as the host is asked for it: the box's CSS size times
// the device pixel ratio, rounded, at least 1.
function pictureSize(b: HTMLElement): { width: number; height: number } {
  const ratio = window.devicePixelRatio || 1;
  return {
    width: Math.max(1, Math.round(b.clientWidth * ratio)),
    height: Math.max(1, Math.round(b.clientHeight * ratio)),
  };
}

function fieldsOf(edit: Record<string, unknown>, duration: number): EditFields {
  const t = edit.trim as { startSecs?: unknown; endSecs?: unknown } | null | undefined;
  const c = regionOf(edit.crop) ?? { x: 0, y: 0, width: 1, height: 1 };
  const secs = (v: unknown, or: number) => String(typeof v === "number" && Number.isFinite(v) ? v : or);
  const percent = (v: number) => String(Math.round(v * 1000) / 10);
  return {
    trimStart: secs(t?.startSecs, 0),
    trimEnd: secs(t?.endSecs, Math.round(duration * 100) / 100),
    left: percent(c.x),
    top: percent(c.y),
    right: percent(1 - c.x - c.width),
    bottom: percent(1 - c.y - c.height),
  };
}

// The trim and crop of the fields, or the text saying which field does not hold.
export function editOf(
  f: EditFields,
  duration: number,
): { trim: { startSecs: number; endSecs: number } | null; crop: Region | null } | string {
  const n = (s: string) => (s.trim() === "" ? NaN : Number(s));
  const start = n(f.trimStart);
  const end = n(f.trimEnd);
  if (!Number.isFinite(start) || start < 0) return "The trim start is not a time in the recording.";
  if (!Number.isFinite(end) || end <= start) return "The trim end must come after the trim start.";
  const [l, t, r, b] = [f.left, f.top, f.right, f.bottom].map((s) => n(s) / 100);
  if (![l, t, r, b].every((v) => Number.isFinite(v) && v >= 0 && v < 1)) {
    return "Each crop edge is a share from 0 to under 100 percent.";
  }
  if (l + r >= 1 || t + b >= 1) return "The crop leaves no picture.";
  const whole = start <= 0 && duration > 0 && end >= duration;
  const uncropped = l === 0 && t === 0 && r === 0 && b === 0;
  return {
    trim: whole ? null : { startSecs: start, endSecs: duration > 0 ? Math.min(end, duration) : end },
    crop: uncropped ? null : { x: l, y: t, width: 1 - l - r, height: 1 - t - b },
  };
}

// The rest of the play document as the page shows it: the pointer's skin, the webcam corner,
// the framing, the fast stretches and the derived tracks offered. Numbers stay as typed until
// they are read.
export interface LookFields {
  // "recorded": no choice; "hidden": the pointer is off; else a texture's id.
  pointer: string;
  pointerSize: string;
  pointerOpacity: string;
  // "" keeps the camera track's own placement.
  corner: string;
  // Percent of the frame's width.
  cameraSize: string;
  framing: boolean;
  // Whether the stretches below replace the recording's own.
  ownSpeeds: boolean;
  speeds: { from: string; to: string; speed: string }[];
  text: boolean;
  elements: boolean;
  speech: boolean;
}

export const CORNERS: { id: string; label: string }[] = [
  { id: "", label: "As recorded" },
  { id: "top-left", label: "Top left" },
  { id: "top-right", label: "Top right" },
  { id: "bottom-left", label: "Bottom left" },
  { id: "bottom-right", label: "Bottom right" },
];

export function lookOf(edit: Record<string, unknown>): LookFields {
  const num = (v: unknown, or: number) => (typeof v === "number" && Number.isFinite(v) ? v : or);
  const p = edit.pointer && typeof edit.pointer === "object" ? (edit.pointer as Record<string, unknown>) : null;
  const c = edit.camera && typeof edit.camera === "object" ? (edit.camera as Record<string, unknown>) : null;
  const corner = typeof c?.corner === "string" && CORNERS.some((k) => k.id === c.corner) ? c.corner : "";
  const speeds = Array.isArray(edit.speeds) ? (edit.speeds as Record<string, unknown>[]) : null;
  return {
    pointer: !p ? "recorded" : p.off === true ? "hidden" : typeof p.texture === "string" ? p.texture : "captured",
    pointerSize: String(num(p?.size, 1)),
    pointerOpacity: String(Math.round(num(p?.opacity, 1) * 100)),
    corner,
    cameraSize: String(Math.round(num(c?.size, 0.25) * 1000) / 10),
    framing: !!edit.framing,
    ownSpeeds: speeds !== null,
    speeds: (speeds ?? []).map((s) => ({
      from: String(num(s?.fromSecs, 0)),
      to: String(num(s?.toSecs, 0)),
      speed: String(num(s?.speed, 1)),
    })),
    text: edit.textOff !== true,
    elements: edit.uiOff !== true,
    speech: edit.speechOff !== true,
  };
}

// The keys of the play document the look sets (`framing` is the document's own, kept or
// dropped), or the text saying which field does not hold.
export function lookEdit(f: LookFields, framing: unknown): Record<string, unknown> | string {
  const n = (s: string) => (s.trim() === "" ? NaN : Number(s));
  let pointer: Record<string, unknown> | null = null;
  if (f.pointer !== "recorded") {
    const size = n(f.pointerSize);
    if (!(size >= 0.5 && size <= 4)) return "The pointer size is from 0.5 to 4.";
    const opacity = n(f.pointerOpacity);
    if (!(opacity >= 5 && opacity <= 100)) return "The pointer opacity is from 5 to 100 percent.";
    pointer =
      f.pointer === "hidden"
        ? { off: true, texture: "captured", size, opacity: opacity / 100 }
        : { off: false, texture: f.pointer, size, opacity: opacity / 100 };
  }
  let camera: Record<string, unknown> | null = null;
  if (f.corner !== "") {
    const size = n(f.cameraSize);
    if (!(size > 0 && size <= 100)) return "The webcam size is a share above 0 and up to 100 percent.";
    camera = { corner: f.corner, size: size / 100 };
  }
  let speeds: Record<string, number>[] | null = null;
  if (f.ownSpeeds) {
    speeds = [];
    for (const [i, s] of f.speeds.entries()) {
      const from = n(s.from);
      const to = n(s.to);
      const speed = n(s.speed);
      const name = `stretch ${i + 1}`;
      if (!(from >= 0)) return `The start of ${name} is not a time in the recording.`;
      if (!(to > from)) return `The end of ${name} must come after its start.`;
      if (!(speed > 0)) return `The speed of ${name} must be above 0.`;
      speeds.push({ fromSecs: from, toSecs: to, speed });
    }
    for (const [i, a] of speeds.entries()) {
      for (const [j, b] of speeds.entries()) {
        if (j < i && a.fromSecs < b.toSecs && b.fromSecs < a.toSecs) {
          return `Stretch ${i + 1} overlaps stretch ${j + 1}.`;
        }
      }
    }
    speeds.sort((a, b) => a.fromSecs - b.fromSecs);
  }
  return {
    pointer,
    framing: f.framing ? (framing ?? null) : null,
    camera,
    speeds,
    textOff: !f.text,
    uiOff: !f.elements,
    speechOff: !f.speech,
  };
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
  // The size of the last ask ("width x height"), and the header of the last answer drawn.
  const askedSize = useRef<string | null>(null);
  const shown = useRef<Answer | null>(null);
  const hostPaints = useRef(true);
  const [fields, setFields] = useState<EditFields | null>(null);
  const [look, setLookState] = useState<LookFields | null>(null);
  // The look as last changed, also between renders: changes made before a render build on it.
  const lookNow = useRef<LookFields | null>(null);
  const setLook = (l: LookFields | null) => {
    lookNow.current = l;
    setLookState(l);
  };
  // The framing the document came with or the one chosen on the page: the Framing switch
  // keeps or drops it.
  const framingOf = useRef<unknown>(null);
  const [framing, setFramingState] = useState<unknown>(null);
  const setFramingOf = (f: unknown) => {
    framingOf.current = f;
    setFramingState(f);
  };
  // The last framing asked to be laid out: an older layout that answers late is not used.
  const framingAsk = useRef(0);
  const [textures, setTextures] = useState<{ id: string; label: string }[]>([]);
  const [saving, setSaving] = useState(false);
  // The media streams from the program's media route: the web view's media player reads no
  // address of the program's own file scheme, and a recording held whole in memory is not
  // what it plays either.
  const [media, setMedia] = useState<MediaAddresses | null>(null);
  // Whether the recording was opened: only a capture with nothing of its own to play shows
  // the file it was listed with.
  const [opened, setOpened] = useState(false);
  const sounds = useRef(new Map<string, HTMLAudioElement>());
  // Each playing sound's run: the time it started from (played or set to the video's time),
  // the video's time then, and when its time was first seen moving from there (null while its
  // output starts).
  const soundRuns = useRef(new Map<string, { from: number; video: number; movedAt: number | null }>());
  const onMediaError = (e: HTMLMediaElement) => setNote(`This recording cannot be played: ${mediaErrorText(e)}`);

  useEffect(() => {
    invoke<PlayDocument | null>("capture_play_open", { captureId }).then(
      (d) => {
        setDoc(d);
        setOpened(true);
        if (!d) return;
        setFramingOf(d.edit.framing ?? null);
        setLook(lookOf(d.edit));
        invoke<{ textures?: { id: string; label: string }[] }>("cursor_textures", { shape: null }).then(
          (c) => setTextures(Array.isArray(c?.textures) ? c.textures.map((t) => ({ id: t.id, label: t.label })) : []),
          (e) => setNote(`The pointer styles could not be read: ${errorText(e)}`),
        );
        invoke<MediaAddresses>("capture_play_media", { captureId }).then(
          (m) => setMedia(m),
          (e) => setNote(`This recording cannot be played: ${errorText(e)}`),
        );
      },
      (e) => setNote(errorText(e)),
    );
  }, [captureId]);
  // The recording's length: the video's own, else the one the document names.
  const length = duration > 0 ? duration : doc?.durationSecs && doc.durationSecs > 0 ? doc.durationSecs : 0;
  // What a viewer sees of it: its time map's seconds (a take without a timelapse: its own).
  const stretches = stretchesOf(doc);
  const shownLength = stretches.length > 0 && duration > 0 ? shownSecs(stretches, duration) : length;
  const shownTime = Math.min(shownSecs(stretches, time), shownLength || Infinity);
  useEffect(() => {
    if (doc && !fields && length > 0) setFields(fieldsOf(doc.edit, length));
  }, [doc, length]);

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
    place();
  };

  // The last answer's picture area covers the picture box: scale = box width / pictureWidth.
  const place = () => {
    const a = shown.current;
    const c = canvas.current;
    const b = box.current;
    if (!a || !c || !b) return;
    const scale = b.clientWidth / Math.max(1, a.pictureWidth);
    c.style.left = `${b.offsetLeft - a.x * scale}px`;
    c.style.top = `${b.offsetTop - a.y * scale}px`;
    c.style.width = `${a.width * scale}px`;
    c.style.height = `${a.height * scale}px`;
  };

  useEffect(() => {
    layout();
    const s = stage.current;
    if (!s || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => {
      layout();
      // Paused, nothing else asks: the frame at the new size is asked for here. An ask made
      // while one is in flight waits, and a later one takes its place, so a window dragged
      // larger costs one call in flight and at most one waiting.
      const v = video.current;
      const b = box.current;
      if (!v || !b || !v.paused) return;
      const { width, height } = pictureSize(b);
      if (askedSize.current !== null && askedSize.current !== `${width}x${height}`) ask(v.currentTime);
    });
    watch.observe(s);
    return () => watch.disconnect();
  }, [doc]);

  const draw = (buffer: ArrayBuffer) => {
    const a = readAnswer(buffer);
    const c = canvas.current;
    const v = video.current;
    if (!a || !c || !v) throw new Error("the preview's answer does not hold together");
    if (c.width !== a.width || c.height !== a.height) {
      c.width = a.width;
      c.height = a.height;
      if (a.changedWidth !== a.width || a.changedHeight !== a.height) fresh.current = true;
    }
    if (a.changedWidth > 0 && a.changedHeight > 0) {
      const pixels = new Uint8ClampedArray(buffer, HEADER, a.changedWidth * a.changedHeight * 4);
      c.getContext("2d")?.putImageData(new ImageData(pixels, a.changedWidth, a.changedHeight), a.changedX, a.changedY);
    }
    shown.current = a;
    place();
    v.style.visibility = a.whole ? "hidden" : "visible";
  };

  // The document as last rendered: an ask that waited is sent with the edit in force when it
  // goes, not the one of the render that made it wait.
  const latestDoc = useRef<PlayDocument | null>(doc);
  latestDoc.current = doc;
  const send = (at: number) => {
    const b = box.current;
    const doc = latestDoc.current;
    if (!doc || !b || !hostPaints.current) return;
    inFlight.current = true;
    const { width, height } = pictureSize(b);
    askedSize.current = `${width}x${height}`;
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

  // Each sound follows the video: it plays while the video plays and the video's time lies
  // in it, at the video's rate and its channel's level (muted when the channel is off), and
  // is set to the video's time when asked (`jump`: a play, a pause, a seek) or when it drifted.
  const followVideo = (jump: boolean) => {
    const v = video.current;
    const d = latestDoc.current;
    if (!v || !d) return;
    for (const sound of soundsOf(d)) {
      const a = sounds.current.get(sound.kind);
      if (!a) continue;
      const choice = choiceOf(d.edit, sound.kind);
      // A timelapse stretch is silent, as in the recording's file.
      a.muted = !choice.on || (stretchAt(stretchesOf(d), v.currentTime)?.speed ?? 1) !== 1;
      a.volume = Math.min(1, Math.max(0, choice.level));
      if (a.playbackRate !== v.playbackRate) a.playbackRate = v.playbackRate;
      const { at, inside } = soundTime(sound, v.currentTime);
      if (v.paused || !inside) {
        if (!a.paused) a.pause();
        if (jump && inside) a.currentTime = at;
        soundRuns.current.delete(sound.kind);
        continue;
      }
      const now = performance.now();
      const run = soundRuns.current.get(sound.kind);
      const steady = !a.paused && !a.seeking;
      if (run && run.movedAt === null && steady && Math.abs(a.currentTime - run.from) > SOUND_MOVED_SECS) {
        run.movedAt = now;
      }
      const drifted =
        steady &&
        run?.movedAt != null &&
        now - run.movedAt > SOUND_RESYNC_MS &&
        Math.abs(a.currentTime - at) > SOUND_DRIFT_SECS;
      if (a.paused && (jump || !run)) {
        // A sound that starts from a pause is loaded afresh, which gives it a new output
        // stream. The stream of a paused sound waits corked on the sound server, and the
        // time the web view reads from it runs on meanwhile: started again, it queues the
        // sound that much later, after as long a silence as it waited (on the first Play,
        // the whole time since the player opened). A new stream starts as it is made.
        a.load();
        if (a.playbackRate !== v.playbackRate) a.playbackRate = v.playbackRate;
        a.currentTime = at;
        soundRuns.current.set(sound.kind, { from: at, video: v.currentTime, movedAt: null });
      } else if (jump || drifted) {
        a.currentTime = at;
        soundRuns.current.set(sound.kind, { from: at, video: v.currentTime, movedAt: null });
      } else if (!run || a.paused) {
        soundRuns.current.set(sound.kind, { from: a.currentTime, video: v.currentTime, movedAt: null });
      } else if (run.movedAt === null && (v.currentTime - run.video) / Math.max(v.playbackRate, 1) > SOUND_STUCK_SECS) {
        a.pause();
        a.currentTime = at;
        soundRuns.current.set(sound.kind, { from: at, video: v.currentTime, movedAt: null });
      }
      const started = soundRuns.current.get(sound.kind);
      if (a.paused) {
        a.play().catch((e) => {
          // A pause that came first is no failure.
          if (!(e instanceof DOMException && e.name === "AbortError")) {
            setNote(`This recording cannot be played: ${errorText(e)}`);
          }
        });
      } else if (started?.movedAt === null && !a.seeking && a.readyState >= HTMLMediaElement.HAVE_FUTURE_DATA) {
        // The web view drops a play asked while its player still settles the seek to where a
        // fresh load starts: the sound is ready and not paused, yet its time stands still. It
        // is asked again until its time moves (a sound that plays takes no notice).
        void a.play().catch(() => {});
      }
    }
  };

  // A take with a timelapse or a pause plays as its file does: each timelapse stretch at its
  // speed, each pause passed over.
  const pace = () => {
    const v = video.current;
    const st = stretchesOf(latestDoc.current);
    if (!v || st.length === 0 || v.paused || v.seeking) return;
    const s = stretchAt(st, v.currentTime);
    if (s && s.speed === 0) {
      // A take that ended paused has nothing more to show.
      if (s.to > v.currentTime) v.currentTime = s.to;
      else v.pause();
      return;
    }
    const rate = s ? Math.min(s.speed, MAX_RATE) : 1;
    if (v.playbackRate !== rate) v.playbackRate = rate;
  };

  useEffect(() => {
    const v = video.current;
    if (!v || !doc) return;
    let frame = 0;
    const tick = () => {
      setTime(v.currentTime);
      ask(v.currentTime);
      pace();
      followVideo(false);
      if (!v.paused) frame = requestAnimationFrame(tick);
    };
    const onPlay = () => {
      setPlaying(true);
      followVideo(true);
      frame = requestAnimationFrame(tick);
    };
    const onPause = () => {
      setPlaying(false);
      cancelAnimationFrame(frame);
      followVideo(true);
      tick();
    };
    const onSeeking = () => followVideo(true);
    // Also where no frames are drawn (a hidden window draws none): the video's own time
    // updates move the sounds along.
    const onRate = () => {
      pace();
      followVideo(false);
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
    v.addEventListener("seeking", onSeeking);
    v.addEventListener("ratechange", onRate);
    v.addEventListener("timeupdate", onRate);
    v.addEventListener("loadeddata", onMeta);
    // The first picture is asked for at once, before the video has loaded.
    if (v.readyState >= 2) onMeta();
    else tick();
    return () => {
      cancelAnimationFrame(frame);
      v.removeEventListener("play", onPlay);
      v.removeEventListener("pause", onPause);
      v.removeEventListener("seeked", tick);
      v.removeEventListener("seeking", onSeeking);
      v.removeEventListener("ratechange", onRate);
      v.removeEventListener("timeupdate", onRate);
      v.removeEventListener("loadeddata", onMeta);
    };
  }, [doc]);

  // Gone with its capture (the window closed, another capture opened), the player lets go
  // of its media: an element only dropped from the page keeps its decoder, its buffered
  // frames and its connection until the page's collector happens to take it.
  useEffect(() => {
    const v = video.current;
    const playing = sounds.current;
    return () => {
      for (const m of [v, ...playing.values()]) {
        if (!m) continue;
        m.pause();
        m.removeAttribute("src");
        m.load();
      }
    };
  }, []);

  const toggle = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) v.play().catch((e) => setNote(errorText(e)));
    else v.pause();
  };
  const seek = (to: number) => {
    if (video.current) video.current.currentTime = to;
  };
  // The fields as last typed, also between renders.
  const typed = useRef<EditFields | null>(null);
  typed.current = typed.current ?? fields;
  // A field typed in: the crop is previewed at once when the fields hold together.
  const change = (key: keyof EditFields, value: string) => {
    const base = typed.current ?? fields;
    if (!base) return;
    const next = { ...base, [key]: value };
    typed.current = next;
    setFields(next);
    const e = editOf(next, length);
    if (typeof e !== "string") {
      const crop = e.crop;
      setDoc((d) => {
        if (!d || JSON.stringify(crop) === JSON.stringify(d.edit.crop ?? null)) return d;
        fresh.current = true;
        return { ...d, edit: { ...d.edit, crop } };
      });
    }
  };
  // The whole edit as the fields and switches stand, or the text saying which field does not
  // hold (nothing is sent then).
  const currentEdit = (): Record<string, unknown> | string | null => {
    if (!doc || !fields) return null;
    const e = editOf(typed.current ?? fields, length);
    if (typeof e === "string") return e;
    const l = lookNow.current ? lookEdit(lookNow.current, framingOf.current) : {};
    if (typeof l === "string") return l;
    return { ...doc.edit, trim: e.trim, crop: e.crop, ...l };
  };
  // A look control changed: previewed at once when the look holds together; a field that
  // does not hold is named.
  const changeLook = (part: Partial<LookFields> | ((l: LookFields) => Partial<LookFields>)) => {
    const base = lookNow.current;
    if (!base) return;
    const next = { ...base, ...(typeof part === "function" ? part(base) : part) };
    setLook(next);
    const l = lookEdit(next, framingOf.current);
    if (typeof l === "string") {
      setNote(l);
      return;
    }
    setNote(undefined);
    setDoc((d) => {
      if (!d) return d;
      fresh.current = true;
      return { ...d, edit: { ...d.edit, ...l } };
    });
  };
  // A framing chosen on the page: laid out around the shown picture for its placement, then
  // kept in the edit and previewed; No framing takes the framing away.
  const chooseFraming = (next: FramingChoice | null) => {
    if (!doc) return;
    const ask = ++framingAsk.current;
    if (next === null) {
      setFramingOf(null);
      changeLook({ framing: false });
      return;
    }
    const spec = specOf(next);
    const crop = doc.edit.crop && typeof doc.edit.crop === "object" ? (doc.edit.crop as Partial<Region>) : null;
    const width = Math.max(1, Math.round((doc.width || 1) * (crop?.width ?? 1)));
    const height = Math.max(1, Math.round((doc.height || 1) * (crop?.height ?? 1)));
    const scale = doc.pointsScale && doc.pointsScale > 0 ? doc.pointsScale : 1;
    invoke<{ width: number; height: number; x: number; y: number }>("framing_placement", {
      spec,
      width,
      height,
      scale,
      clip: true,
    }).then(
      (placement) => {
        if (ask !== framingAsk.current) return;
        setFramingOf({ spec, placement });
        changeLook({ framing: true });
      },
      (e) => {
        if (ask === framingAsk.current) setNote(`The framing could not be laid out: ${errorText(e)}`);
      },
    );
  };
  // A channel's switch or level changed: previewed at once, kept in the edit.
  const setChannel = (name: string, choice: ChannelChoice) => {
    setDoc((d) => {
      if (!d) return d;
      const channels = { ...((d.edit.channels as Record<string, unknown> | undefined) ?? {}), [name]: choice };
      fresh.current = true;
      return { ...d, edit: { ...d.edit, channels } };
    });
  };
  const setMarks = (on: boolean) => {
    setDoc((d) => {
      if (!d) return d;
      fresh.current = true;
      return { ...d, edit: { ...d.edit, marksOn: on } };
    });
  };
  // Previews follow the switches: a paused player asks for its frame again when one of them
  // changed (not when a document arrives, which asks by itself).
  const switches = doc
    ? JSON.stringify([
        doc.edit.channels ?? null,
        doc.edit.marksOn ?? null,
        doc.edit.pointer ?? null,
        doc.edit.camera ?? null,
        doc.edit.framing ?? null,
        doc.edit.speeds ?? null,
      ])
    : null;
  const lastSwitches = useRef<string | null>(null);
  useEffect(() => {
    const before = lastSwitches.current;
    lastSwitches.current = switches;
    if (before === null || switches === null || before === switches) return;
    followVideo(false);
    const v = video.current;
    if (v && v.paused && askedSize.current !== null) ask(v.currentTime);
  }, [switches]);
  const save = () => {
    const edit = currentEdit();
    if (!doc || edit === null) return;
    if (typeof edit === "string") {
      setNote(edit);
      return;
    }
    setSaving(true);
    setNote("Saving…");
    // Only some edits need the video made again: the library's record tells whether that
    // began (the recording is processing, or its video was already written anew).
    const record = () =>
      invoke<{ status?: string; revision?: number }>("captures_get", { captureId }).then(
        (r) => r,
        () => null,
      );
    let before: { status?: string; revision?: number } | null = null;
    record()
      .then((r) => {
        before = r;
        return invoke("capture_play_save", { captureId, edit });
      })
      .then(
        async () => {
          setDoc({ ...doc, edit, draft: false });
          const after = await record();
          const b = before as { status?: string; revision?: number } | null;
          const ran =
            after !== null &&
            (after.status === "processing" || (b !== null && (after.revision !== b.revision || after.status !== b.status)));
          if (!ran) setNote("Saved.");
          else if (after.status === "failed") setNote("Saved, but the recording could not be rendered again with this edit.");
          else setNote("Saved; the recording is rendered again with this edit.");
        },
        // The edit is not lost: it is parked as a draft, and the user is told whether it was.
        (err) =>
          invoke("capture_play_save_draft", { captureId, edit }).then(
            () => {
              setDoc({ ...doc, edit, draft: true });
              setNote(`The edit could not be saved: ${errorText(err)}. It was kept as a draft.`);
            },
            (draftErr) =>
              setNote(
                `The edit could not be saved: ${errorText(err)}. It could not be kept as a draft either: ${errorText(draftErr)}`,
              ),
          ),
      )
      .finally(() => setSaving(false));
  };
  const keepDraft = () => {
    const edit = currentEdit();
    if (!doc || edit === null) return;
    if (typeof edit === "string") {
      setNote(edit);
      return;
    }
    setSaving(true);
    invoke("capture_play_save_draft", { captureId, edit })
      .then(
        () => {
          setDoc({ ...doc, edit, draft: true });
          setNote("Kept as a draft.");
        },
        (err) => setNote(`The draft could not be kept: ${errorText(err)}`),
      )
      .finally(() => setSaving(false));
  };
  // The draft goes; the page shows the saved play document again.
  const discardDraft = () => {
    setSaving(true);
    invoke("capture_play_discard_draft", { captureId })
      .then(() => invoke<PlayDocument | null>("capture_play_open", { captureId }))
      .then(
        (d) => {
          typed.current = null;
          fresh.current = true;
          setDoc(d);
          setFields(d && length > 0 ? fieldsOf(d.edit, length) : null);
          setFramingOf(d?.edit.framing ?? null);
          setLook(d ? lookOf(d.edit) : null);
          setNote("Draft discarded.");
        },
        (err) => setNote(`The draft could not be discarded: ${errorText(err)}`),
      )
      .finally(() => setSaving(false));
  };
  const readText = () => {
    setNote("Reading the text…");
    invoke("capture_play_read_text", { captureId, mosaics: mosaicBoxes(doc) }).then(
      () => setNote("Text read"),
      (e) => setNote(`The text could not be read: ${errorText(e)}`),
    );
  };
  const field = (key: keyof EditFields, label: string) => (
    <label>
      {label}
      <input
        type="number"
        aria-label={label}
        min={0}
        step="any"
        value={fields ? fields[key] : ""}
        disabled={!fields}
        onInput={(e) => change(key, (e.target as HTMLInputElement).value)}
      />
    </label>
  );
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
          <video
            ref={video}
            src={media?.video ?? (opened && !doc ? fallbackSrc : undefined)}
            // The recording's sound is its channels, played beside the video at their levels.
            muted={!!doc && soundsOf(doc).length > 0}
            aria-label="Recording"
            onError={(e) => onMediaError(e.currentTarget)}
          />
        </div>
        {doc &&
          media &&
          soundsOf(doc)
            .filter((sound) => media.channels[sound.kind])
            .map((sound) => (
              <audio
                key={sound.kind}
                ref={(a) => {
                  if (a) sounds.current.set(sound.kind, a);
                  else sounds.current.delete(sound.kind);
                }}
                src={media.channels[sound.kind]}
                preload="auto"
                aria-label={`${sound.label} sound`}
                data-channel={sound.kind}
                onError={(e) => onMediaError(e.currentTarget)}
              />
            ))}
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
          max={shownLength}
          step={0.01}
          value={shownTime}
          onInput={(e) => seek(captureSecs(stretches, Number((e.target as HTMLInputElement).value)))}
        />
        <span class="recording-player-time" role="timer" aria-label="Time">
          {secsText(shownTime)} of {secsText(shownLength)}
        </span>
        <button type="button" aria-label="Transcript" onClick={transcribe}>
          Transcript
        </button>
        <button type="button" aria-label="Read text" onClick={readText}>
          Read text
        </button>
      </div>
      <div class="recording-player-edit" role="group" aria-label="Edit">
        <fieldset>
          <legend>Trim (seconds)</legend>
          {field("trimStart", "Trim start")}
          {field("trimEnd", "Trim end")}
        </fieldset>
        <fieldset>
          <legend>Crop (percent cut off)</legend>
          {field("left", "Crop left")}
          {field("top", "Crop top")}
          {field("right", "Crop right")}
          {field("bottom", "Crop bottom")}
        </fieldset>
        {doc && channelsPresent(doc).length > 0 && (
          <fieldset role="group" aria-label="Channels">
            <legend>Channels</legend>
            {channelsPresent(doc).map((c) => {
              const choice = choiceOf(doc.edit, c.name);
              return (
                <div class="recording-player-channel" key={c.name}>
                  <label>
                    <input
                      type="checkbox"
                      aria-label={c.label}
                      checked={choice.on}
                      onChange={(e) => setChannel(c.name, { ...choice, on: (e.target as HTMLInputElement).checked })}
                    />
                    {c.label}
                  </label>
                  <input
                    type="range"
                    aria-label={`${c.label} level`}
                    min={0}
                    max={1}
                    step={0.05}
                    value={choice.level}
                    onInput={(e) => setChannel(c.name, { ...choice, level: Number((e.target as HTMLInputElement).value) })}
                  />
                </div>
              );
            })}
          </fieldset>
        )}
        <label>
          <input
            type="checkbox"
            aria-label="Show clicks"
            checked={doc ? doc.edit.marksOn !== false : true}
            disabled={!doc}
            onChange={(e) => setMarks((e.target as HTMLInputElement).checked)}
          />
          Show clicks
        </label>
        {doc && look && (
          <LookControls
            look={look}
            textures={textures}
            hasCamera={(doc.cameraClips?.length ?? 0) > 0}
            framing={framing}
            onChange={changeLook}
            onFraming={chooseFraming}
          />
        )}
        <button type="button" aria-label="Save" disabled={!fields || saving} onClick={save}>
          Save
        </button>
        <button type="button" aria-label="Keep as draft" disabled={!fields || saving} onClick={keepDraft}>
          Keep as draft
        </button>
        <button type="button" aria-label="Discard draft" disabled={!doc?.draft || saving} onClick={discardDraft}>
          Discard draft
        </button>
      </div>
      {note && (
        <p class="recording-player-note" role="status">
          {note}
        </p>
      )}
    </section>
  );
}

// The pointer, webcam corner, framing, fast stretches and derived-track switches.
function LookControls({
  look,
  textures,
  hasCamera,
  framing,
  onChange,
  onFraming,
}: {
  look: LookFields;
  textures: { id: string; label: string }[];
  hasCamera: boolean;
  // The framing kept in the edit while the Framing switch is on ({spec, placement}), or none.
  framing: unknown;
  onChange: (part: Partial<LookFields> | ((l: LookFields) => Partial<LookFields>)) => void;
  onFraming: (next: FramingChoice | null) => void;
}) {
  const [choosing, setChoosing] = useState(false);
  const hasFraming = framing !== null && framing !== undefined;
  const set = onChange;
  const styles = [{ id: "recorded", label: "As recorded" }, { id: "hidden", label: "Hidden" }, ...textures];
  if (!styles.some((s) => s.id === look.pointer)) styles.push({ id: look.pointer, label: look.pointer });
  const value = (e: Event) => (e.target as HTMLInputElement).value;
  const checked = (e: Event) => (e.target as HTMLInputElement).checked;
  const setSpeed = (i: number, key: "from" | "to" | "speed", v: string) =>
    set((l) => ({ speeds: l.speeds.map((s, j) => (j === i ? { ...s, [key]: v } : s)) }));
  const custom = look.pointer !== "recorded";
  return (
    <>
      <fieldset role="group" aria-label="Pointer">
        <legend>Pointer</legend>
        <select aria-label="Pointer style" value={look.pointer} onChange={(e) => set({ pointer: value(e) })}>
          {styles.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
        <label>
          Size
          <input type="number" aria-label="Pointer size" min={0.5} max={4} step={0.1} value={look.pointerSize}
            disabled={!custom} onInput={(e) => set({ pointerSize: value(e) })} />
        </label>
        <label>
          Opacity (percent)
          <input type="number" aria-label="Pointer opacity" min={5} max={100} step={5} value={look.pointerOpacity}
            disabled={!custom} onInput={(e) => set({ pointerOpacity: value(e) })} />
        </label>
      </fieldset>
      {hasCamera && (
        <fieldset>
          <legend>Webcam</legend>
          <select aria-label="Webcam corner" value={look.corner} onChange={(e) => set({ corner: value(e) })}>
            {CORNERS.map((c) => (
              <option key={c.id} value={c.id}>
                {c.label}
              </option>
            ))}
          </select>
          <label>
            Size (percent of the width)
            <input type="number" aria-label="Webcam size" min={1} max={100} step={1} value={look.cameraSize}
              disabled={look.corner === ""} onInput={(e) => set({ cameraSize: value(e) })} />
          </label>
        </fieldset>
      )}
      <label>
        <input type="checkbox" aria-label="Framing" checked={look.framing} disabled={!hasFraming}
          onChange={(e) => set({ framing: checked(e) })} />
        Framing
      </label>
      <button type="button" aria-label="Choose framing" aria-pressed={choosing} onClick={() => setChoosing(!choosing)}>
        Choose framing
      </button>
      {choosing && (
        <FramingChooser
          spec={look.framing && hasFraming ? (framing as { spec?: unknown }).spec : undefined}
          onChange={onFraming}
        />
      )}
      <fieldset role="group" aria-label="Speed stretches">
        <legend>Speed stretches</legend>
        <label>
          <input type="checkbox" aria-label="Replace the recorded fast stretches" checked={look.ownSpeeds}
            onChange={(e) => set({ ownSpeeds: checked(e) })} />
          Replace the recorded fast stretches
        </label>
        {look.ownSpeeds &&
          look.speeds.map((s, i) => (
            <div class="recording-player-stretch" key={i}>
              <input type="number" aria-label={`Stretch ${i + 1} from`} min={0} step="any" value={s.from}
                onInput={(e) => setSpeed(i, "from", value(e))} />
              <input type="number" aria-label={`Stretch ${i + 1} to`} min={0} step="any" value={s.to}
                onInput={(e) => setSpeed(i, "to", value(e))} />
              <input type="number" aria-label={`Stretch ${i + 1} speed`} min={0} step="any" value={s.speed}
                onInput={(e) => setSpeed(i, "speed", value(e))} />
              <button type="button" aria-label={`Remove stretch ${i + 1}`}
                onClick={() => set((l) => ({ speeds: l.speeds.filter((_, j) => j !== i) }))}>
                Remove
              </button>
            </div>
          ))}
        {look.ownSpeeds && (
          <button type="button" aria-label="Add stretch"
            onClick={() => set((l) => ({ speeds: [...l.speeds, { from: "0", to: "1", speed: "2" }] }))}>
            Add stretch
          </button>
        )}
      </fieldset>
      <fieldset role="group" aria-label="Offered tracks">
        <legend>Offered tracks</legend>
        {(
          [
            ["text", "Recognised text"],
            ["elements", "Elements"],
            ["speech", "Speech"],
          ] as const
        ).map(([key, label]) => (
          <label key={key}>
            <input type="checkbox" aria-label={label} checked={look[key]} onChange={(e) => set({ [key]: checked(e) })} />
            {label}
          </label>
        ))}
      </fieldset>
    </>
  );
}

// The framing builder over the recording: its pictures and the plugins' frames and grounds are
// listed once it is opened.
function FramingChooser({ spec, onChange }: { spec: unknown; onChange: (next: FramingChoice | null) => void }) {
  const sources = useFramingSources();
  return (
    <fieldset class="recording-player-framing" role="group" aria-label="Framing builder">
      <legend>Framing</legend>
      <FramingControls choice={spec === undefined ? null : framingChoiceOf(spec)} onChange={onChange} sources={sources} />
    </fieldset>
  );
}
