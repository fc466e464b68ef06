// The drawing side of a plugin: every canvas call is encoded as doubles into the op buffer
// `__b`, which the host replays onto its canvas. `__O` (op codes by name) and `__BUF`, `__DEPTH`
// come from the op table and are defined before this text runs.
var __b = new Float64Array(__BUF);
var __n = 0;
function __f() {
  if (__n >= __BUF - 12) {
    __flushHost(__n);
    __n = 0;
  }
}
var __sm = new Map();
var __sc = 0;
function __s(v) {
  if (v === null || v === undefined) return 0;
  const t = String(v);
  const hit = __sm.get(t);
  if (hit !== undefined) return hit;
  const id = __intern(t);
  if (__sc < 4096) {
    __sm.set(t, id);
    __sc++;
  }
  return id;
}
var __p = {
  lineWidth: 1, globalAlpha: 1, shadowBlur: 0, shadowOffsetX: 0, shadowOffsetY: 0,
  imageSmoothingEnabled: true, font: '10px sans-serif', textAlign: 'start',
  textBaseline: 'alphabetic', globalCompositeOperation: 'source-over',
  imageSmoothingQuality: 'low', shadowColor: 'rgba(0, 0, 0, 0)', fillStyle: '#000000',
  strokeStyle: '#000000',
};
var __ps = [];
function __op(code, ...vals) {
  __f();
  __b[__n++] = code;
  for (let i = 0; i < vals.length; i++) __b[__n++] = vals[i];
}
function __flushNow() {
  __flushHost(__n);
  __n = 0;
}
class __G {
  constructor(h) {
    this.__h = h;
  }
  addColorStop(at, color) {
    __op(__O.gradientAddColorStop, this.__h, at, __s(color));
  }
}
var __ctx = (function () {
  const ctx = {
    save() {
      if (__ps.length < __DEPTH) __ps.push(Object.assign({}, __p));
      __op(__O.save);
    },
    restore() {
      if (__ps.length > 0) __p = __ps.pop();
      __op(__O.restore);
    },
    beginPath() { __op(__O.beginPath); },
    closePath() { __op(__O.closePath); },
    moveTo(x, y) { __op(__O.moveTo, x, y); },
    lineTo(x, y) { __op(__O.lineTo, x, y); },
    arcTo(x1, y1, x2, y2, r) { __op(__O.arcTo, x1, y1, x2, y2, r); },
    arc(x, y, r, a0, a1) { __op(__O.arc, x, y, r, a0, a1); },
    rect(x, y, w, h) { __op(__O.rect, x, y, w, h); },
    stroke() { __op(__O.stroke); },
    fillRect(x, y, w, h) { __op(__O.fillRect, x, y, w, h); },
    clearRect(x, y, w, h) { __op(__O.clearRect, x, y, w, h); },
    scale(x, y) { __op(__O.scale, x, y); },
    translate(x, y) { __op(__O.translate, x, y); },
    rotate(a) { __op(__O.rotate, a); },
    fill(rule) { __op(__O.fill, __s(rule)); },
    clip(rule) { __op(__O.clip, __s(rule)); },
    fillText(text, x, y) { __op(__O.fillText, __s(text), x, y); },
    drawImage(img, sx, sy, sw, sh, dx, dy, dw, dh) {
      const h = img && img.__h !== undefined ? img.__h : 0;
      __op(__O.drawImage, h, sx, sy, sw, sh, dx, dy, dw, dh);
    },
    setFillRGBA(r, g, b, a) { __op(__O.fillStyleRGBA, r, g, b, a); },
    setStrokeRGBA(r, g, b, a) { __op(__O.strokeStyleRGBA, r, g, b, a); },
    setShadowRGBA(r, g, b, a) { __op(__O.shadowColorRGBA, r, g, b, a); },
    measureText(text) {
      __flushNow();
      return { width: __measureText(__s(text)) };
    },
    createLinearGradient(...args) {
      __flushNow();
      return new __G(__gradient(0, args));
    },
    createRadialGradient(...args) {
      __flushNow();
      return new __G(__gradient(1, args));
    },
    createConicGradient(...args) {
      __flushNow();
      return new __G(__gradient(2, args));
    },
  };
  const numbers = ['lineWidth', 'globalAlpha', 'shadowBlur', 'shadowOffsetX', 'shadowOffsetY'];
  for (const name of numbers) {
    Object.defineProperty(ctx, name, {
      get() { return __p[name]; },
      set(v) {
        __p[name] = Number(v);
        __op(__O[name], v);
      },
    });
  }
  Object.defineProperty(ctx, 'imageSmoothingEnabled', {
    get() { return __p.imageSmoothingEnabled; },
    set(v) {
      __p.imageSmoothingEnabled = Boolean(v);
      __op(__O.imageSmoothingEnabled, v ? 1 : 0);
    },
  });
  const texts = ['font', 'textAlign', 'textBaseline', 'globalCompositeOperation',
                 'imageSmoothingQuality', 'shadowColor'];
  for (const name of texts) {
    Object.defineProperty(ctx, name, {
      get() { return __p[name]; },
      set(v) {
        __p[name] = String(v);
        __op(__O[name], __s(v));
      },
    });
  }
  for (const [name, str, grad] of [['fillStyle', 'fillStyleString', 'fillStyleGradient'],
                                   ['strokeStyle', 'strokeStyleString', 'strokeStyleGradient']]) {
    Object.defineProperty(ctx, name, {
      get() { return __p[name]; },
      set(v) {
        __p[name] = v;
        if (v !== null && v !== undefined && v.__h !== undefined) __op(__O[grad], v.__h);
        else __op(__O[str], __s(v));
      },
    });
  }
  return ctx;
})();
function __pick(name, local) {
  if (typeof __module === 'object' && __module !== null && typeof __module[name] === 'function')
    return __module[name];
  return typeof local === 'function' ? local : null;
}
var __fns = [__pick('draw', typeof draw === 'function' ? draw : undefined),
             __pick('drawFront', typeof drawFront === 'function' ? drawFront : undefined)];
var __asks = [__pick('geometry', typeof geometry === 'function' ? geometry : undefined),
              __pick('shader', typeof shader === 'function' ? shader : undefined),
              __pick('uniforms', typeof uniforms === 'function' ? uniforms : undefined),
              __pick('bounds', typeof bounds === 'function' ? bounds : undefined)];
var __exports = JSON.stringify({
  draw: __fns[0] !== null, drawFront: __fns[1] !== null, geometry: __asks[0] !== null,
  shader: __asks[1] !== null, uniforms: __asks[2] !== null, bounds: __asks[3] !== null,
});
var __sj = '';
function __scene(json) {
  __sj = json;
}
const __drawNames = ['draw', 'drawFront'];
const __askNames = ['geometry', 'shader', 'uniforms', 'bounds'];
function __render(which, t, dt, w, h, unit) {
  __n = 0;
  const fn = __fns[which];
  if (!fn) throw new Error('this plugin exports no ' + __drawNames[which]);
  const frame = {};
  if (__sj !== '') Object.assign(frame, JSON.parse(__sj));
  frame.t = t;
  frame.dt = dt;
  frame.w = w;
  frame.h = h;
  frame.unit = unit;
  fn(__ctx, frame);
  return __n;
}
function __ask(which, json) {
  const fn = __asks[which];
  if (!fn) throw new Error('this plugin exports no ' + __askNames[which]);
  return JSON.stringify(fn(JSON.parse(json)));
}
