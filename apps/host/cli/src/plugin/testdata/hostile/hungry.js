// Asks for a gigabyte while drawing.
export function draw() {
  const big = new ArrayBuffer(1024 * 1024 * 1024);
  new Uint8Array(big).fill(1);
}
