import { cubeShader, cubeUniforms } from './lib/cube.js';

export function shader() {
  return cubeShader('none');
}

export function uniforms(f) {
  return cubeUniforms(f);
}
