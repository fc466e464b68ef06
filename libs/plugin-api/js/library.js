// The script library every plugin sees as the global `orvane`. Pure script: no host calls.
(function () {
  'use strict';
  const num = (v) => (typeof v === 'number' ? v : 0);
  function ramp(ctx, box, value) {
    const b = box || {};
    const v = value || {};
    const w = num(b.width), h = num(b.height);
    const cx = num(b.x) + w / 2, cy = num(b.y) + h / 2;
    const reach = Math.hypot(w, h) / 2;
    let g;
    if (v.shape === 'radial') {
      g = ctx.createRadialGradient(cx, cy, 0, cx, cy, reach);
    } else {
      const rad = ((num(v.angle) - 90) * Math.PI) / 180;
      const dx = Math.cos(rad) * reach, dy = Math.sin(rad) * reach;
      g = ctx.createLinearGradient(cx - dx, cy - dy, cx + dx, cy + dy);
    }
    g.addColorStop(0, v.from);
    if (Array.isArray(v.mid)) for (const s of v.mid) g.addColorStop(s.at, s.color);
    g.addColorStop(1, v.to);
    return g;
  }
  function rgb(css) {
    let t = css === null || css === undefined ? '' : String(css);
    t = t.trim().replace('#', '');
    if (t.length === 3) t = t[0] + t[0] + t[1] + t[1] + t[2] + t[2];
    if (t.length < 6) return [0, 0, 0];
    const n = parseInt(t.slice(0, 6), 16);
    if (Number.isNaN(n)) return [0, 0, 0];
    return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
  }
  function roundRect(ctx, x, y, w, h, r) {
    let radius = typeof r === 'number' ? r : 0;
    radius = Math.max(0, Math.min(radius, Math.min(w, h) / 2));
    ctx.moveTo(x + radius, y);
    ctx.arcTo(x + w, y, x + w, y + h, radius);
    ctx.arcTo(x + w, y + h, x, y + h, radius);
    ctx.arcTo(x, y + h, x, y, radius);
    ctx.arcTo(x, y, x + w, y, radius);
    ctx.closePath();
  }
  const zero = () => new Array(16).fill(0);
  const mat4 = {
    identity() {
      const m = zero();
      m[0] = m[5] = m[10] = m[15] = 1;
      return m;
    },
    multiply(a, b) {
      const m = zero();
      for (let c = 0; c < 4; c++)
        for (let r = 0; r < 4; r++) {
          let s = 0;
          for (let k = 0; k < 4; k++) s += a[k * 4 + r] * b[c * 4 + k];
          m[c * 4 + r] = s;
        }
      return m;
    },
    perspective(fovy, aspect, near, far) {
      const f = 1 / Math.tan(fovy / 2), nf = 1 / (near - far);
      const m = zero();
      m[0] = f / aspect;
      m[5] = f;
      m[10] = far * nf;
      m[11] = -1;
      m[14] = far * near * nf;
      return m;
    },
    orthographic(left, right, bottom, top, near, far) {
      const lr = 1 / (left - right), bt = 1 / (bottom - top), nf = 1 / (near - far);
      const m = zero();
      m[0] = -2 * lr;
      m[5] = -2 * bt;
      m[10] = nf;
      m[12] = (left + right) * lr;
      m[13] = (top + bottom) * bt;
      m[14] = near * nf;
      m[15] = 1;
      return m;
    },
    lookAt(eye, target, up) {
      const norm = (v) => {
        const l = Math.hypot(v[0], v[1], v[2]) || 1;
        return [v[0] / l, v[1] / l, v[2] / l];
      };
      const cross = (a, b) => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
      const dot = (a, b) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
      const z = norm([eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]]);
      const x = norm(cross(up, z));
      const y = cross(z, x);
      return [x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0, -dot(x, eye), -dot(y, eye), -dot(z, eye), 1];
    },
    translate(x, y, z) {
      const m = mat4.identity();
      m[12] = x;
      m[13] = y;
      m[14] = z;
      return m;
    },
    scale(x, y, z) {
      const m = mat4.identity();
      m[0] = x;
      m[5] = y;
      m[10] = z;
      return m;
    },
    rotateX(a) {
      const m = mat4.identity(), c = Math.cos(a), s = Math.sin(a);
      m[5] = c;
      m[6] = s;
      m[9] = -s;
      m[10] = c;
      return m;
    },
    rotateY(a) {
      const m = mat4.identity(), c = Math.cos(a), s = Math.sin(a);
      m[0] = c;
      m[2] = -s;
      m[8] = s;
      m[10] = c;
      return m;
    },
    rotateZ(a) {
      const m = mat4.identity(), c = Math.cos(a), s = Math.sin(a);
      m[0] = c;
      m[1] = s;
      m[4] = -s;
      m[5] = c;
      return m;
    },
  };
  function hash(seed, i) {
    const u = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.floor(v) >>> 0 : 0);
    let h = (u(seed) ^ Math.imul(u(i), 0x9e3779b9)) >>> 0;
    h = Math.imul(h ^ (h >>> 16), 0x21f0aaad) >>> 0;
    h = Math.imul(h ^ (h >>> 15), 0x735a2d97) >>> 0;
    h = (h ^ (h >>> 15)) >>> 0;
    return h / 4294967296;
  }
  globalThis.orvane = Object.freeze({ ramp, rgb, roundRect, mat4: Object.freeze(mat4), hash });
})();
