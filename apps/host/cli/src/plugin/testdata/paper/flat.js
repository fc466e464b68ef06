// Draws but has no geometry: a ground, not a frame.
export function draw(ctx, f) {
  ctx.fillStyle = '#0ea5e9';
  ctx.fillRect(0, 0, f.w, f.h);
}
