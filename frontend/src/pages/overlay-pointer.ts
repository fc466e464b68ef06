// Pointer surfaces ("overlay-pointer:<suffix>"): the host's drawing pointer over a source,
// when the native pointer surface does not draw it. The pointer HUD sends the local mouse
// ("overlay-pointer:mouse"); the pointer style and its colour come with the drawing controls.
import { invoke, listen } from "../lib/native";
import { startSurface } from "../lib/surface";

interface Mouse {
  kind: string;
  x: number;
  y: number;
  button?: string;
  clicks?: number;
  dx?: number;
  dy?: number;
}

const TRAIL = 12;
const RIPPLE_MS = 450;

startSurface(() => {
  const found = document.getElementById("pointer") as HTMLCanvasElement | null;
  if (!found) throw new Error("the pointer page has no canvas");
  const canvas = found;
  canvas.setAttribute("role", "img");
  canvas.setAttribute("aria-label", "Pointer");
  const g = canvas.getContext("2d")!;
  let pointer = "os";
  let color = "#C8102E";
  let at: { x: number; y: number } | null = null;
  const trail: { x: number; y: number }[] = [];
  let ripples: { x: number; y: number; start: number }[] = [];
  let scroll: { x: number; y: number; dy: number } | null = null;
  let animating = false;
  let pointerHeard = false;
  let styleHeard = false;

  const resize = () => {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(window.innerWidth * ratio);
    canvas.height = Math.round(window.innerHeight * ratio);
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    draw(performance.now());
  };

  const arrowhead = (x: number, y: number) => {
    g.beginPath();
    g.moveTo(x, y);
    g.lineTo(x, y + 22);
    g.lineTo(x + 6, y + 17);
    g.lineTo(x + 10, y + 26);
    g.lineTo(x + 14, y + 24);
    g.lineTo(x + 10, y + 15);
    g.lineTo(x + 17, y + 15);
    g.closePath();
    g.fillStyle = color;
    g.strokeStyle = "#ffffff";
    g.lineWidth = 1.5;
    g.fill();
    g.stroke();
  };

  function draw(now: number) {
    g.clearRect(0, 0, window.innerWidth, window.innerHeight);
    canvas.dataset.pointer = pointer;
    if (pointer === "os" || !at) return;
    if (pointer === "laser") {
      trail.forEach((p, i) => {
        g.beginPath();
        g.arc(p.x, p.y, 2 + (4 * (i + 1)) / trail.length, 0, Math.PI * 2);
        g.fillStyle = color;
        g.globalAlpha = (0.5 * (i + 1)) / trail.length;
        g.fill();
      });
      g.globalAlpha = 1;
      const glow = g.createRadialGradient(at.x, at.y, 0, at.x, at.y, 14);
      glow.addColorStop(0, color);
      glow.addColorStop(1, "rgba(0, 0, 0, 0)");
      g.fillStyle = glow;
      g.beginPath();
      g.arc(at.x, at.y, 14, 0, Math.PI * 2);
      g.fill();
    } else {
      arrowhead(at.x, at.y);
    }
    ripples = ripples.filter((r) => now - r.start < RIPPLE_MS);
    for (const r of ripples) {
      const f = (now - r.start) / RIPPLE_MS;
      g.beginPath();
      g.arc(r.x, r.y, 8 + 22 * f, 0, Math.PI * 2);
      g.strokeStyle = color;
      g.globalAlpha = 1 - f;
      g.lineWidth = 2;
      g.stroke();
      g.globalAlpha = 1;
    }
    if (scroll) {
      const d = scroll.dy > 0 ? 1 : -1;
      g.beginPath();
      g.moveTo(scroll.x + 18, scroll.y - 6 * d);
      g.lineTo(scroll.x + 24, scroll.y + 6 * d);
      g.lineTo(scroll.x + 30, scroll.y - 6 * d);
      g.strokeStyle = color;
      g.lineWidth = 2;
      g.stroke();
    }
    if (ripples.length > 0 && !animating) {
      animating = true;
      requestAnimationFrame((t) => {
        animating = false;
        draw(t);
      });
    }
  }

  const takeStyle = (style: unknown) => {
    const c = (style as { color?: unknown } | null)?.color;
    if (typeof c === "string") color = c;
  };

  listen("overlay-pointer:mouse", (payload) => {
    const m = payload as Mouse | null;
    if (!m || typeof m.x !== "number" || typeof m.y !== "number") {
      at = null;
      trail.length = 0;
    } else {
      at = { x: m.x, y: m.y };
      trail.push(at);
      if (trail.length > TRAIL) trail.shift();
      if (m.kind === "down") ripples.push({ x: m.x, y: m.y, start: performance.now() });
      scroll = m.kind === "scroll" && typeof m.dy === "number" && m.dy !== 0 ? { x: m.x, y: m.y, dy: m.dy } : null;
    }
    draw(performance.now());
  });
  listen("overlay:control", (payload) => {
    const p = payload as { kind?: unknown; pointer?: unknown; style?: unknown } | null;
    if (!p) return;
    if (p.kind === "pointer" && typeof p.pointer === "string") {
      pointerHeard = true;
      pointer = p.pointer;
    }
    if (p.kind === "style" || p.kind === "styleSelection") {
      styleHeard = true;
      takeStyle(p.style);
    }
    draw(performance.now());
  });
  invoke<{ pointer?: unknown; style?: unknown }>("overlay_pointer_state").then((s) => {
    // The state the program holds, unless a control has already said newer.
    if (typeof s?.pointer === "string" && s.pointer !== "" && !pointerHeard) pointer = s.pointer;
    if (!styleHeard) takeStyle(s?.style);
    draw(performance.now());
  }, () => {});
  window.addEventListener("resize", resize);
  resize();
});
