export function draw(ctx) {
  ctx.fillRect(0, 0, 1, 1);
}
