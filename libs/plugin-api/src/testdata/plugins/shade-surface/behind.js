// What lies behind on the left half; a half-transparent red (premultiplied) on the right,
// lifted by a uniform the plugin never answers (so it reads zero).
export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  if (uv.x < 0.5) { return back(uv); }',
      '  return vec4f(0.25 + u.level, 0.0, 0.0, 0.5);',
      '}',
    ].join('\n'),
    uniforms: { level: 'f32' },
    textures: { back: { source: 'backdrop' } },
  };
}
