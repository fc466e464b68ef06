// A shader whose loop never ends.
export function shader() {
  return 'fn shade(uv: vec2f) -> vec4f {\n  var x = 0.0;\n  loop {\n    x = x + 1.0;\n  }\n  return vec4f(x, 0.0, 0.0, 1.0);\n}';
}
