// The disc cursor as a shader: the colour inside the disc, what lies behind around it.
export function shader() {
  return {
    source: [
      'fn shade(uv: vec2f) -> vec4f {',
      '  let d = distance(uv * vec2f(frame.w, frame.h), vec2f(frame.w, frame.h) * 0.5 - u.shift);',
      '  if (d <= u.radius) { return u.tint; }',
      '  return back(uv);',
      '}',
    ].join('\n'),
    uniforms: { tint: 'vec4f', radius: 'f32', shift: 'vec2f' },
    textures: { back: { source: 'backdrop' } },
  };
}

function rgb(text) {
  const n = parseInt(text.slice(1), 16);
  return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
}

export function uniforms(f) {
  const [r, g, b] = rgb(f.params.color);
  // The box may have been clipped to the canvas: the centre stays at the hotspot.
  const cx = f.left + f.w / 2, cy = f.top + f.h / 2;
  return { tint: [r, g, b, 1], radius: f.params.radius * f.unit, shift: [cx, cy] };
}
