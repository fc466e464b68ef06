// Pages that draw on one full-window canvas instead of mounting an interface.
import { callAll, describe, isConnected, NOT_CONNECTED, type Call, type Outcome } from "./native";

export function runCanvasPage(canvasId: string, heading: () => string, calls: readonly Call[]) {
  const canvas = document.getElementById(canvasId) as HTMLCanvasElement | null;
  if (!canvas) return;
  const outcomes: Outcome[] = calls.map(() => ({ state: "waiting" }));

  const draw = () => {
    const ratio = window.devicePixelRatio || 1;
    const width = window.innerWidth;
    const height = window.innerHeight;
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    canvas.style.width = `${width}px`;
    canvas.style.height = `${height}px`;
    const g = canvas.getContext("2d");
    if (!g) return;
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    const lines = [heading()];
    if (!isConnected()) {
      lines.push(NOT_CONNECTED);
    } else {
      calls.forEach((call, i) => lines.push(`${call.command}: ${describe(outcomes[i]).replace(/\s+/g, " ")}`));
    }
    g.font = "14px ui-monospace, 'DejaVu Sans Mono', monospace";
    const lineHeight = 18;
    const boxWidth = Math.min(width - 16, Math.max(...lines.map((l) => g.measureText(l).width)) + 16);
    g.fillStyle = "rgba(20, 20, 24, 0.72)";
    g.fillRect(8, 8, boxWidth, lines.length * lineHeight + 12);
    g.fillStyle = "#ffffff";
    lines.forEach((line, i) => g.fillText(line, 16, 8 + 6 + (i + 1) * lineHeight - 4, boxWidth - 16));
  };

  window.addEventListener("resize", draw);
  draw();
  if (isConnected()) {
    callAll(calls, (index, outcome) => {
      outcomes[index] = outcome;
      draw();
    });
  }
}
