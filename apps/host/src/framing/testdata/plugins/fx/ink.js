// The drawing laid over the picture by the shader itself: it takes the drawing.
export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  let p = pic(uv);',
      '  let a = ink(uv);',
      '  return vec4f(mix(p.rgb, a.rgb, a.a), max(p.a, a.a));',
      '}',
    ].join('\n'),
    textures: {
      pic: { source: 'picture', filter: 'nearest' },
      ink: { source: 'annotations', filter: 'nearest' },
    },
  };
}
