import { ringAt, type Ring } from './lib/shape.ts';
import glow from './shaders/glow.wgsl';

type Frame = { w: number; h: number; color?: string; params?: { color?: string } };

export function draw(ctx: any, frame: Frame): void {
  const ring: Ring = ringAt(frame.w, frame.h);
  ctx.lineWidth = 4;
  // The ring's own colour parameter, else the drawing colour.
  ctx.strokeStyle = frame.params?.color ?? frame.color ?? '#ff3b30';
  ctx.beginPath();
  ctx.arc(ring.x, ring.y, ring.r, 0, Math.PI * 2);
  ctx.stroke();
  // The shader text arrives as the module's default export.
  ctx.fillStyle = (glow as string).includes('exp') ? '#ffffff' : '#000000';
  ctx.fillRect(ring.x - 2, ring.y - 2, 4, 4);
}

export function bounds(): { x: number; y: number; w: number; h: number } {
  return { x: -16, y: -16, w: 32, h: 32 };
}
