// Each pixel the mean of itself and its left and right neighbours.
export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  let dx = vec2f(1.0 / frame.w, 0.0);',
      '  return (pic(uv - dx) + pic(uv) + pic(uv + dx)) / 3.0;',
      '}',
    ].join('\n'),
    textures: { pic: { source: 'picture', filter: 'nearest' } },
  };
}
