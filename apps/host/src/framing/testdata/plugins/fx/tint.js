// Red scaled by the amount, blue turned over, green and alpha kept.
export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  let p = pic(uv);',
      '  return vec4f(p.r * u.amount, p.g, 1.0 - p.b, p.a);',
      '}',
    ].join('\n'),
    uniforms: { amount: 'f32' },
    textures: { pic: { source: 'picture', filter: 'nearest' } },
  };
}

export function uniforms(f) {
  return { amount: f.params.amount };
}
