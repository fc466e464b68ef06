export function shader() {
  return { source: 'fn shade(uv: vec2f) -> vec4f { return vec4f(1.0); }', uniforms: { Hue: 'f32', level: 'f64' } };
}
