// Makes plugins/sample-frame/assets/cube.glb (a unit cube: 24 vertices, 12 triangles, normals and
// texture coordinates) with @gltf-transform/core and checks it with gltf-validator:
//   npm install @gltf-transform/core gltf-validator && node make_cube.mjs
import { Document, NodeIO } from '@gltf-transform/core';
import validator from 'gltf-validator';
import fs from 'fs';
const doc = new Document();
const buffer = doc.createBuffer();
const P = [], N = [], U = [], I = [];
const faces = [[0,0,1],[0,0,-1],[1,0,0],[-1,0,0],[0,1,0],[0,-1,0]];
for (const n of faces) {
  const [a, b] = n[2] !== 0 ? [[1,0,0],[0,1,0]] : n[0] !== 0 ? [[0,1,0],[0,0,1]] : [[0,0,1],[1,0,0]];
  const base = P.length / 3;
  for (const [s, t] of [[-1,-1],[1,-1],[1,1],[-1,1]]) {
    for (let k = 0; k < 3; k++) P.push(0.5 * (n[k] + s * a[k] + t * b[k]));
    N.push(...n);
    U.push((s + 1) / 2, (1 - t) / 2);
  }
  const cross = [a[1]*b[2]-a[2]*b[1], a[2]*b[0]-a[0]*b[2], a[0]*b[1]-a[1]*b[0]];
  const dot = cross[0]*n[0]+cross[1]*n[1]+cross[2]*n[2];
  if (dot > 0) I.push(base, base+1, base+2, base, base+2, base+3);
  else I.push(base, base+2, base+1, base, base+3, base+2);
}
const acc = (type, arr, T) => doc.createAccessor().setType(type).setArray(new T(arr)).setBuffer(buffer);
const prim = doc.createPrimitive()
  .setAttribute('POSITION', acc('VEC3', P, Float32Array))
  .setAttribute('NORMAL', acc('VEC3', N, Float32Array))
  .setAttribute('TEXCOORD_0', acc('VEC2', U, Float32Array))
  .setIndices(acc('SCALAR', I, Uint16Array));
const mesh = doc.createMesh('cube').addPrimitive(prim);
doc.createScene().addChild(doc.createNode('cube').setMesh(mesh));
const bytes = await new NodeIO().writeBinary(doc);
fs.writeFileSync("plugins/sample-frame/assets/cube.glb", bytes);
const report = await validator.validateBytes(new Uint8Array(bytes));
console.log('errors', report.issues.numErrors, 'warnings', report.issues.numWarnings);
