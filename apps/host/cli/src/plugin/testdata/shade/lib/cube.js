// The bundled cube, scaled by 1.2 and coloured by its normals, seen along -z.
import cube from '../shaders/cube.wgsl';

export function cubeShader(cull) {
  return {
    source: cube,
    uniforms: { model: 'mat4x4f' },
    geometry: { mesh: 'cube', cull },
    varyings: { glow: 'f32' },
  };
}

export function cubeUniforms() {
  const s = 1.2;
  return { model: [s, 0, 0, 0, 0, s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1] };
}
