// Never returns from drawing.
export function draw() {
  for (;;) {}
}
