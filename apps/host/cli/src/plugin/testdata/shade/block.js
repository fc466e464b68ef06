// A ground of the bundled cube mesh on the GPU.
import block from './shaders/block.wgsl';

export function shader() {
  return { source: block, uniforms: { model: 'mat4x4f' }, geometry: { mesh: 'cube', cull: 'back' } };
}

export function uniforms() {
  const c = Math.cos(0.6), s = Math.sin(0.6);
  return { model: [c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1] };
}
