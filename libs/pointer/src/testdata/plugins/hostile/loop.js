export function draw() {
  for (;;) {}
}
