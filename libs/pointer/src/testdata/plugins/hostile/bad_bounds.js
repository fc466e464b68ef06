// Far left of the hotspot on odd asks, not a box at all on even ones.
let n = 0;
export function bounds() {
  n += 1;
  return n % 2 === 1 ? { x: -5000, y: -10, w: 100, h: 20 } : { x: 0, y: 0, w: 0, h: 10 };
}
export function draw(ctx) {
  ctx.fillStyle = '#0000ff';
  ctx.fillRect(-2, -2, 4, 4);
}
