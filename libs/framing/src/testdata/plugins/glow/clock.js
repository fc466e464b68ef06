// A bar as long as ten pixels per second of the layer's time.
export function draw(ctx, f) {
  ctx.fillStyle = '#000000';
  ctx.fillRect(0, 0, f.t * 10, 1);
}
