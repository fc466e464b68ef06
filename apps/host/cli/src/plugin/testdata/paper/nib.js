// A filled disc at the hotspot in the chosen colour.
export function draw(ctx, f) {
  const p = f.params;
  ctx.fillStyle = p.color;
  ctx.beginPath();
  ctx.arc(0, 0, p.radius * f.unit, 0, Math.PI * 2);
  ctx.fill();
}
