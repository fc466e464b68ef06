// A block that swings left and right once a loop, so the end meets the start.
export function draw(ctx, f) {
  ctx.fillStyle = '#1e293b';
  ctx.fillRect(0, 0, f.w, f.h);
  ctx.fillStyle = '#f59e0b';
  ctx.fillRect(f.w / 2 - 100 + 160 * Math.sin((2 * Math.PI * f.t) / 2), 0, 200, f.h);
}
