export function draw(ctx) {
  ctx.fillStyle = '#ff00ff';
  ctx.fillRect(-4, -4, 8, 8);
}
