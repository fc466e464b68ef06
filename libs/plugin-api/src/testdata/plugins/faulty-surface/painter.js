export function draw(ctx, f) {
  ctx.fillRect(0, 0, f.w, f.h);
}
