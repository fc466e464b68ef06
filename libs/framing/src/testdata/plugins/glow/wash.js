// A warm wash on the GPU, its red from the "uniforms" ask; wash_2d.js draws the same in 2D.
export function shader() {
  return {
    source: ['fn shade(uv: vec2f) -> vec4f {', '  return vec4f(u.level, 0.5, 0.25, 1.0);', '}'].join('\n'),
    uniforms: { level: 'f32' },
  };
}

export function uniforms() {
  return { level: 0.75 };
}
