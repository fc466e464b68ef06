// The block mesh, turned a little about y and x, coloured by its normals.
fn place(v: OrvaneVertex) -> OrvaneVaryings {
  let p = u.model * vec4f(v.position, 1.0);
  var o: OrvaneVaryings;
  o.position = vec4f(p.x, p.y, 0.5 - p.z * 0.5, 1.0);
  o.normal = v.normal;
  o.uv = v.uv;
  o.world = p.xyz;
  return o;
}

fn shade(v: OrvaneVaryings) -> vec4f {
  return vec4f(v.normal * 0.5 + 0.5, 1.0);
}
