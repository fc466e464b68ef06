// A bar that grows across the whole loop and starts over empty: it jumps at the wrap.
export function draw(ctx, f) {
  ctx.fillStyle = '#1e293b';
  ctx.fillRect(0, 0, f.w, f.h);
  ctx.fillStyle = '#ef4444';
  ctx.fillRect(0, 0, (f.w * f.t) / 2, f.h);
}
