// A turned shader cursor 6000 points wide: its picture is never asked of the GPU.
export function shader() {
  return { source: 'fn shade(uv: vec2f) -> vec4f { return vec4f(1.0, 0.0, 0.0, 1.0); }' };
}
