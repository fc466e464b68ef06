// Red in its first second, blue after it: a picture that tells which time it was drawn at.
export function draw(ctx, f) {
  ctx.fillStyle = f.t < 1 ? '#ff0000' : '#0000ff';
  ctx.fillRect(-8, -8, 16, 16);
}
