export function geometry() {
  throw new Error('no geometry today');
}
export function draw() {}
