// The webcam overlay's camera picture for a page, asked for again and again while `on`: the
// program runs the camera while someone asks, and stops it by itself once nobody does.
import { useEffect, useState } from "preact/hooks";

import { invoke } from "./native";

export interface WebcamPreview {
  width: number;
  height: number;
  dataUrl: string;
}

// How often the picture is asked for; the program keeps the camera up while it is asked at
// least this often.
const POLL_MS = 300;

// The latest picture `wantPx` wide (none while off, or while the camera gives none).
export function useWebcamPreview(on: boolean, wantPx: number): WebcamPreview | null {
  const [preview, setPreview] = useState<WebcamPreview | null>(null);
  useEffect(() => {
    if (!on) {
      setPreview(null);
      return;
    }
    const poll = () =>
      invoke<WebcamPreview | null>("get_webcam_overlay_preview", { wantPx }).then(
        (p) => setPreview(p ?? null),
        () => setPreview(null),
      );
    poll();
    const t = setInterval(poll, POLL_MS);
    return () => clearInterval(t);
  }, [on, wantPx]);
  return preview;
}
