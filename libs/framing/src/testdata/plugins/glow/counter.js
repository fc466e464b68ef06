// Answers its geometry with the number of times it was asked.
let asked = 0;
export function geometry() {
  asked += 1;
  return { insets: asked };
}
export function draw() {}
