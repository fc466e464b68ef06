import { cubeShader, cubeUniforms } from './lib/cube.js';

export function shader() {
  return cubeShader('back');
}

export function uniforms(f) {
  return cubeUniforms(f);
}
