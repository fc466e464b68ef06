// A card frame: a gradient ground, a panel whose corners follow the "corner" choice, the
// badge image and a row of dots placed by the seed.
export function draw(ctx, f) {
  const p = f.params;
  ctx.fillStyle = orvane.ramp(ctx, { x: 0, y: 0, width: f.w, height: f.h }, p.ground);
  ctx.fillRect(0, 0, f.w, f.h);
  const m = p.margin;
  ctx.save();
  if (p.shadow) ctx.setShadowRGBA(0, 0, 0, p.shade);
  ctx.shadowBlur = p.shadow ? 4 : 0;
  ctx.fillStyle = p.ink;
  ctx.beginPath();
  if (p.corner === 'round') orvane.roundRect(ctx, m, m, f.w - 2 * m, f.h - 2 * m, 8);
  else ctx.rect(m, m, f.w - 2 * m, f.h - 2 * m);
  ctx.fill();
  ctx.restore();
  ctx.drawImage(f.assets.badge, 0, 0, 4, 4, m + 4, m + 4, 16, 16);
  for (let i = 0; i < 5; i++) {
    const x = m + 28 + i * 8, y = m + 8 + Math.floor(orvane.hash(p.seed, i) * 8);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(x, y, 4, 4);
  }
  if (p.title.length > 0) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(m + 4, f.h - m - 8, p.title.length * 2, 2);
  }
}

export function geometry() {
  return { mesh: 'cube' };
}
