export function geometry() {
  return { insets: 4 };
}
export function draw(ctx) {
  ctx.fillStyle = '#ff0000';
  for (;;) {}
}
