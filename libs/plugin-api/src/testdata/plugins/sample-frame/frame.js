// A card frame: a gradient ground, a panel whose corners follow the "corner" choice, the
// badge image and a row of dots placed by the seed. The picture sits on the panel, below the
// badge and the dots and above the title line; the card's lengths are in points.
const DEFAULT_MARGIN = 6;

export function draw(ctx, f) {
  const p = f.params;
  const u = f.unit;
  ctx.fillStyle = orvane.ramp(ctx, { x: 0, y: 0, width: f.w, height: f.h }, p.ground);
  ctx.fillRect(0, 0, f.w, f.h);
  const m = p.margin * u;
  ctx.save();
  if (p.shadow) ctx.setShadowRGBA(0, 0, 0, p.shade);
  ctx.shadowBlur = p.shadow ? 4 * u : 0;
  ctx.fillStyle = p.ink;
  ctx.beginPath();
  if (p.corner === 'round') orvane.roundRect(ctx, m, m, f.w - 2 * m, f.h - 2 * m, 8 * u);
  else ctx.rect(m, m, f.w - 2 * m, f.h - 2 * m);
  ctx.fill();
  ctx.restore();
  ctx.drawImage(f.assets.badge, 0, 0, 4, 4, m + 4 * u, m + 4 * u, 16 * u, 16 * u);
  for (let i = 0; i < 5; i++) {
    const x = m + (28 + i * 8) * u, y = m + (8 + Math.floor(orvane.hash(p.seed, i) * 8)) * u;
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(x, y, 4 * u, 4 * u);
  }
  if (p.title.length > 0) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(m + 4 * u, f.h - m - 8 * u, p.title.length * 2 * u, 2 * u);
  }
}

// Room for the card around the picture: the margin, the badge row above it and the title
// line below it.
export function geometry(input) {
  const given = input && input.params ? input.params.margin : undefined;
  const m = typeof given === 'number' && Number.isFinite(given) ? given : DEFAULT_MARGIN;
  return { insets: { top: m + 24, right: m + 4, bottom: m + 12, left: m + 4 }, mesh: 'cube' };
}
