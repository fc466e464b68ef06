// The picture param drawn inside a teal ground.
export function draw(ctx, f) {
  ctx.fillStyle = '#0f766e';
  ctx.fillRect(0, 0, f.w, f.h);
  const pic = f.params.photo;
  if (pic.__h) ctx.drawImage({ __h: pic.__h }, 0, 0, pic.width, pic.height, 10, 10, f.w - 20, f.h - 20);
}
