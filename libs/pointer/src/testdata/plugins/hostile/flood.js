export function draw(ctx) {
  for (let i = 0; i < 100000; i++) ctx.fillRect(0, 0, 1, 1);
}
