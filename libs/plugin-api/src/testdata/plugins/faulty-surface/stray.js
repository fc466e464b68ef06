export function shader() {
  return { source: 'fn shade(uv: vec2f) -> vec4f { return p(uv); }', textures: { p: { source: 'pointer' } } };
}
