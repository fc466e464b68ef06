// A shader whose third line names something that does not exist.
export function shader() {
  return 'fn shade(uv: vec2f) -> vec4f {\n  let a = 1.0;\n  return vec4f(nothing, a, 0.0, 1.0);\n}';
}
