// A shader without the webgpu backend, and nothing to draw with.
export function shader() {
  return { source: 'fn shade(uv: vec2f) -> vec4f { return vec4f(0.0); }' };
}
