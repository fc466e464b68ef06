export function draw(ctx) {
  ctx.fillStyle = '#ff0000';
  ctx.fillRect(-4, -4, 8, 8);
  throw new Error('the cursor broke');
}
