// A frame of the "width" param in the "color" param, a dot where the pointer is and an outline
// in front.
export function geometry(input) {
  const w = input.params.width;
  return { insets: { top: w, right: w, bottom: w, left: w }, corners: 4, outer: [14, 14, 14, 14] };
}

export function draw(ctx, f) {
  ctx.fillStyle = f.params.color;
  ctx.fillRect(0, 0, f.w, f.h);
  if (f.pointer) {
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(f.pointer.x - 2, f.pointer.y - 2, 4, 4);
  }
}

export function drawFront(ctx, f) {
  ctx.fillStyle = f.foreground;
  ctx.fillRect(f.picture.x, f.picture.y, 6, 6);
}
