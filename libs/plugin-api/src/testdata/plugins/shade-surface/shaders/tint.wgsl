fn shade(uv: vec2f) -> vec4f {
  if (uv.x < 0.25 && uv.y < 0.5) {
    return badge(vec2f(uv.x * 4.0, uv.y * 2.0));
  }
  let p = pic(uv);
  let c = u.swap * vec4f(p.rgb, 1.0);
  return vec4f(c.rgb * u.tint * u.gain + vec3f(u.lift, 0.0), u.cover.x);
}
