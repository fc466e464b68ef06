// The window over one of this machine's lent screens ("lent-screen:<screen>"): the borrower's
// picture of the display it made for us, full-screen while the pointer is over there and in a
// small docked picture-in-picture panel while it is home, with boxes over the windows the
// borrower keeps out of the picture. The background is transparent: when the page shows
// nothing, the lent screen shows through.
import "../styles/common.css";
import "../styles/hud.css";

import { render } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

import { DockedPanel, useDock } from "../lib/hud-dock";
import { type IceIn, LentViewer, type OfferIn, PIP_DEFAULT, hasWebRtc, pipResizeWidth, readIce, readOffer, readPipWidth } from "../lib/lent-viewer";
import { invoke, listen, windowLabel } from "../lib/native";
import { startSurface } from "../lib/surface";
import { followTheme } from "../lib/theme";

const TEXTS = {
  waiting: "Waiting for the picture",
  late: "The picture is late. Your pointer still works over there.",
  enter: "Click to move your pointer onto it.",
  hidden: "Hidden window",
  hiddenClicks: "Clicks here still reach it.",
};

type Side = "left" | "right" | "top" | "bottom";
interface Shown {
  name: string;
  viewer: boolean;
  from: Side | null;
  grow: boolean;
  pip: boolean;
}
interface HiddenWindow {
  app?: string;
  parts: [number, number, number, number][];
}
interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const SIDES: readonly string[] = ["left", "right", "top", "bottom"];
const EASING = "cubic-bezier(0.2, 0.8, 0.2, 1)";
const DURATION = 200;

function log(level: "debug" | "warn", scope: string, message: string) {
  (level === "warn" ? console.warn : console.debug)(`[${scope}] ${message}`);
}

function readShown(v: unknown): Shown | null {
  const s = v as Partial<Record<keyof Shown, unknown>> | null;
  if (!s || typeof s !== "object") return null;
  return {
    name: typeof s.name === "string" ? s.name : "",
    viewer: s.viewer === true,
    from: typeof s.from === "string" && SIDES.includes(s.from) ? (s.from as Side) : null,
    grow: s.grow === true,
    pip: s.pip !== false,
  };
}

function readHidden(v: unknown): HiddenWindow[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((w) => w && typeof w === "object" && Array.isArray(w.parts))
    .map((w) => ({
      app: typeof w.app === "string" ? w.app : undefined,
      parts: (w.parts as unknown[]).filter((p): p is [number, number, number, number] => Array.isArray(p) && p.length === 4 && p.every((n) => typeof n === "number" && Number.isFinite(n))),
    }));
}

const reducedMotion = () => typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;

// The transform that puts the viewer just outside an edge (or over the panel's box).
function outside(from: Side | null): string | null {
  switch (from) {
    case "left":
      return "translateX(-100%)";
    case "right":
      return "translateX(100%)";
    case "top":
      return "translateY(-100%)";
    case "bottom":
      return "translateY(100%)";
    default:
      return null;
  }
}
function overBox(box: Box): string {
  const sx = box.width / Math.max(1, window.innerWidth);
  const sy = box.height / Math.max(1, window.innerHeight);
  return `translate(${box.left}px, ${box.top}px) scale(${sx}, ${sy})`;
}

// The stream played by a video element, which may come before the element does (the picture
// can arrive before the page knows it is shown) or after it (a panel shown again): it is set
// whenever either changes. The answer is the element's ref.
function useVideo(stream: MediaStream | null, onAspect?: (aspect: number) => void) {
  const [v, setV] = useState<HTMLVideoElement | null>(null);
  useEffect(() => {
    if (!v) return;
    v.srcObject = stream;
    if (stream) v.play().catch(() => {});
    const sized = () => v.videoWidth > 0 && v.videoHeight > 0 && onAspect?.(v.videoWidth / v.videoHeight);
    v.addEventListener("resize", sized);
    v.addEventListener("loadedmetadata", sized);
    return () => {
      v.removeEventListener("resize", sized);
      v.removeEventListener("loadedmetadata", sized);
    };
  }, [stream, v]);
  return setV;
}

function HiddenBoxes({ hidden, aspect }: { hidden: HiddenWindow[]; aspect: number }) {
  const w = window.innerWidth;
  const h = window.innerHeight;
  const fitW = Math.min(w, h * aspect);
  const fitH = fitW / aspect;
  return (
    <div class="lent-hidden-area" style={{ width: `${fitW}px`, height: `${fitH}px`, left: `${(w - fitW) / 2}px`, top: `${(h - fitH) / 2}px` }}>
      {hidden.map((win, i) => {
        let largest = -1;
        win.parts.forEach((p, j) => {
          if (largest < 0 || p[2] * p[3] > win.parts[largest][2] * win.parts[largest][3]) largest = j;
        });
        return win.parts.map((p, j) => (
          <div key={`${i}:${j}`} class="lent-hidden" style={{ left: `${p[0] * 100}%`, top: `${p[1] * 100}%`, width: `${p[2] * 100}%`, height: `${p[3] * 100}%` }}>
            {j === largest && (
              <span class="lent-hidden-label">
                <strong>{TEXTS.hidden}</strong>
                {win.app && <span>{win.app}</span>}
                <span>{TEXTS.hiddenClicks}</span>
              </span>
            )}
          </div>
        ));
      })}
    </div>
  );
}

function sameBox(a: Box | null, b: Box | null): boolean {
  return a === b || (a !== null && b !== null && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height);
}

function LentScreen() {
  const label = windowLabel();
  // Without WebRTC here the program shows the picture below this page and knows its health.
  const native = !hasWebRtc();
  const storageKey = `orvane.lent-screen.pip-width:${label}`;
  const [shown, setShown] = useState<Shown | null>(null);
  const [hidden, setHidden] = useState<HiddenWindow[]>([]);
  const [stream, setStream] = useState<MediaStream | null>(null);
  const [started, setStarted] = useState(false);
  const [late, setLate] = useState(false);
  // The program's own viewer fits the picture to the lent display, which this window covers.
  const windowAspect = () => (window.innerWidth > 0 && window.innerHeight > 0 ? window.innerWidth / window.innerHeight : 16 / 9);
  const [aspect, setAspect] = useState(() => (native ? windowAspect() : 16 / 9));
  const [width, setWidth] = useState(() => {
    try {
      return readPipWidth(localStorage.getItem(storageKey));
    } catch {
      return PIP_DEFAULT;
    }
  });
  const [layerUp, setLayerUp] = useState(false);
  const viewer = useRef<LentViewer | null>(null);
  const layer = useRef<HTMLDivElement>(null);
  const pipBox = useRef<Box | null>(null);
  const pipButton = useRef<HTMLButtonElement>(null);
  const wasViewer = useRef(false);
  const sentBox = useRef<Box | null>(null);
  const dock = useDock(label, { edge: "right", offset: 0.85 });

  // Events first, then the state that was sent before the page listened.
  useEffect(() => {
    const v = hasWebRtc()
      ? new LentViewer({
          answer: (sdp, epoch) => invoke("lent_screen_answer", { sdp, epoch }).catch(() => {}),
          ice: (candidate, sdpMLineIndex, epoch) => invoke("lent_screen_ice", { candidate, sdpMLineIndex, epoch }).catch(() => {}),
          stream: (s) => {
            setStream(s);
            if (!s) setStarted(false);
          },
          log,
        })
      : null;
    viewer.current = v;
    let shownByEvent = false;
    let hiddenByEvent = false;
    const offer = (o: OfferIn | null) => o && v?.offer(o);
    const ice = (c: IceIn | null) => c && v?.candidate(c);
    const stops = [
      listen("lent-screen:shown", (p) => {
        shownByEvent = true;
        setShown(readShown(p));
      }),
      listen("lent-screen:offer", (p) => offer(readOffer(p))),
      listen("lent-screen:ice", (p) => ice(readIce(p))),
      listen("lent-screen:hidden", (p) => {
        hiddenByEvent = true;
        setHidden(readHidden(p));
      }),
    ];
    invoke<unknown>("lent_screen_state").then(
      (state) => {
        const s = state as { shown?: unknown; offer?: unknown; ice?: unknown; hidden?: unknown } | null;
        if (!s || typeof s !== "object") return;
        if (!shownByEvent) setShown(readShown(s.shown));
        if (!hiddenByEvent) setHidden(readHidden(s.hidden));
        const o = readOffer(s.offer);
        if (o) {
          offer(o);
          if (Array.isArray(s.ice)) for (const c of s.ice) ice(readIce(c));
        }
      },
      () => {},
    );
    return () => {
      stops.forEach((stop) => stop());
      v?.close();
    };
  }, []);

  const viewerUp = shown?.viewer === true;

  // Picture health: frames decoded, and whether they stopped while the viewer is up.
  useEffect(() => {
    let frames = 0;
    let changedAt = performance.now();
    const decoded = native
      ? () => invoke<unknown>("lent_screen_frames").then((n) => (typeof n === "number" ? n : 0), () => 0)
      : () => viewer.current?.framesDecoded() ?? Promise.resolve(0);
    const timer = setInterval(async () => {
      const now = await decoded();
      if (now !== frames) {
        frames = now;
        changedAt = performance.now();
      }
      setStarted(now > 0);
      setLate(viewerUp && now > 0 && performance.now() - changedAt > 2500);
    }, 500);
    return () => clearInterval(timer);
  }, [viewerUp]);

  // The full-screen viewer sliding or growing in and out.
  useEffect(() => {
    const el = layer.current;
    if (!el || !shown) return;
    const motion = !reducedMotion();
    if (shown.viewer && !wasViewer.current) {
      setLayerUp(true);
      const start = shown.grow && pipBox.current ? overBox(pipBox.current) : outside(shown.from);
      if (motion) {
        el.animate(start ? [{ transform: start }, { transform: "none" }] : [{ opacity: 0 }, { opacity: 1 }], { duration: DURATION, easing: EASING });
      }
    } else if (!shown.viewer && wasViewer.current) {
      const end = outside(shown.from);
      if (motion) {
        const a = el.animate(end ? [{ transform: "none" }, { transform: end }] : [{ opacity: 1 }, { opacity: 0 }], { duration: DURATION, easing: EASING });
        a.onfinish = () => setLayerUp(false);
      } else {
        setLayerUp(false);
      }
    }
    wasViewer.current = shown.viewer;
  }, [shown]);

  const fullVideo = useVideo(stream, setAspect);
  const pipVideo = useVideo(stream);

  const pipShown = shown !== null && shown.pip && !shown.viewer;
  // The program's own viewer draws the panel's picture below this page, in the button's box:
  // it is told the box whenever it changes, and that there is none when the panel goes.
  const placePicture = () => {
    const b = pipShown ? pipButton.current?.getBoundingClientRect() : undefined;
    if (b) pipBox.current = { left: b.left, top: b.top, width: b.width, height: b.height };
    const box = b && b.width > 0 && b.height > 0 ? { left: b.left, top: b.top, width: b.width, height: b.height } : null;
    if (!native || sameBox(box, sentBox.current)) return;
    sentBox.current = box;
    invoke("lent_screen_pip_box", box ? { x: box.left, y: box.top, width: box.width, height: box.height } : {}).catch(() => {});
  };
  useEffect(placePicture);
  const placed = useRef(placePicture);
  placed.current = placePicture;
  useEffect(() => {
    if (!native) return;
    // The panel's own drags move it without a render here.
    const moved = () => placed.current();
    const resized = () => setAspect(windowAspect());
    document.addEventListener("pointermove", moved);
    document.addEventListener("pointerup", moved);
    window.addEventListener("resize", resized);
    // The window may have been sized between the first render and this listener.
    resized();
    return () => {
      document.removeEventListener("pointermove", moved);
      document.removeEventListener("pointerup", moved);
      window.removeEventListener("resize", resized);
    };
  }, []);

  const enter = (e: MouseEvent) => {
    const el = pipButton.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    pipBox.current = { left: r.left, top: r.top, width: r.width, height: r.height };
    const keyboard = e.detail === 0;
    const clamp = (v: number) => Math.min(1, Math.max(0, v));
    const x = keyboard || r.width <= 0 ? 0.5 : clamp((e.clientX - r.left) / r.width);
    const y = keyboard || r.height <= 0 ? 0.5 : clamp((e.clientY - r.top) / r.height);
    invoke("lent_screen_enter", { x, y }).catch(() => {});
  };
  const hidePip = () => {
    setShown((s) => (s ? { ...s, pip: false } : s));
    invoke("lent_screen_pip", { shown: false }).catch(() => {});
  };

  // Resizing the panel from its grip.
  const resize = useRef<{ id: number; x: number; y: number; start: number } | null>(null);
  const resizeDown = (e: PointerEvent) => {
    resize.current = { id: e.pointerId, x: e.clientX, y: e.clientY, start: width };
    try {
      (e.currentTarget as Element).setPointerCapture(e.pointerId);
    } catch {
      // The resize follows the pointer while it stays over the grip.
    }
    e.preventDefault();
  };
  const resized = (e: PointerEvent) => {
    const r = resize.current;
    if (!r || r.id !== e.pointerId) return null;
    const edge = dock.place.edge;
    const dx = e.clientX - r.x;
    const dy = e.clientY - r.y;
    const out = edge === "left" ? dx : edge === "right" ? -dx : edge === "top" ? dy : -dy;
    const alongEdge = edge === "left" || edge === "right" ? dy : dx;
    return pipResizeWidth(r.start, out, alongEdge, aspect, edge);
  };
  const resizeMove = (e: PointerEvent) => {
    const w = resized(e);
    if (w !== null) setWidth(w);
  };
  const resizeUp = (e: PointerEvent) => {
    const w = resized(e);
    resize.current = null;
    if (w === null) return;
    setWidth(w);
    try {
      localStorage.setItem(storageKey, String(w));
    } catch {
      // The width lasts until the page closes.
    }
  };

  if (!shown) return <div class="lent-screen" />;
  return (
    <div class="lent-screen">
      <div ref={layer} class={native ? "lent-viewer lent-viewer-native" : "lent-viewer"} hidden={!layerUp} aria-hidden={!layerUp}>
        <video ref={fullVideo} class="lent-viewer-video" muted playsInline autoPlay aria-label={`The picture of ${shown.name}`} />
        {hidden.length > 0 && <HiddenBoxes hidden={hidden} aspect={aspect} />}
        {(late || !started) && (
          <p class="lent-status" role="status">
            {late ? TEXTS.late : TEXTS.waiting}
          </p>
        )}
      </div>
      {pipShown && (
        <DockedPanel dock={dock} label="Lent screen" class={native ? "lent-pip lent-pip-native" : "lent-pip"}>
          <button ref={pipButton} type="button" class="lent-pip-picture" style={{ width: `${width}px`, height: `${width / aspect}px` }} title={TEXTS.enter} aria-label={`${TEXTS.enter} ${shown.name}`} onClick={enter}>
            <video ref={pipVideo} muted playsInline autoPlay />
            {!started && <span class="lent-pip-waiting">{TEXTS.waiting}</span>}
          </button>
          <div class="lent-pip-foot">
            <span class="lent-pip-name">{shown.name}</span>
            <button type="button" class="lent-pip-resize" aria-label="Resize the lent screen's picture" title="Drag to resize" onPointerDown={resizeDown} onPointerMove={resizeMove} onPointerUp={resizeUp}>
              ⤡
            </button>
            <button type="button" aria-label="Hide the lent screen's picture" onClick={hidePip}>
              Hide
            </button>
          </div>
        </DockedPanel>
      )}
    </div>
  );
}

followTheme();
startSurface(() => {
  const root = document.getElementById("root");
  if (!root) throw new Error("the lent-screen page has no root");
  render(<LentScreen />, root);
});
