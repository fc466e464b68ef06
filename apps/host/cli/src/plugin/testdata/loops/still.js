// Declared animated, but the picture never changes.
export function draw(ctx, f) {
  ctx.fillStyle = '#0ea5e9';
  ctx.fillRect(0, 0, f.w, f.h);
}
