// The picture with red and blue exchanged, green lifted and red halved into blue, scaled by
// twice the strength; the badge in the top-left corner. Every uniform type is used.
import tint from './shaders/tint.wgsl';

export function shader() {
  return {
    source: tint,
    uniforms: { gain: 'f32', lift: 'vec2f', tint: 'vec3f', cover: 'vec4f', swap: 'mat4x4f' },
    textures: { pic: { source: 'picture' }, badge: { asset: 'badge', filter: 'nearest' } },
  };
}

export function uniforms(f) {
  return {
    gain: f.params.strength * 2,
    lift: [0, 0.2],
    tint: [1, 1, 0.5],
    cover: [1, 0, 0, 0],
    // Columns: red goes to blue, green stays, blue goes to red.
    swap: [0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1],
  };
}
