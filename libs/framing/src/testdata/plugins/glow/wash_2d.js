// The 2D twin of wash.js.
export function draw(ctx, f) {
  ctx.fillStyle = 'rgb(191, 128, 64)';
  ctx.fillRect(0, 0, f.w, f.h);
}
