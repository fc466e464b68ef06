export function geometry() {
  return { insets: { top: 900, left: -3, right: 'x' }, corners: [1, 'a', 3, 5000], outer: 'no' };
}
export function draw() {}
