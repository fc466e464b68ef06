export interface Ring {
  x: number;
  y: number;
  r: number;
}

export function ringAt(w: number, h: number): Ring {
  const r = Math.min(w, h) * 0.35;
  return { x: w / 2, y: h / 2, r } satisfies Ring;
}
