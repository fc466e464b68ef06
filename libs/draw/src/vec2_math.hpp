#pragma once

// Small vector arithmetic shared by the stroke outliner, the renderer and the mosaics.

#include <cmath>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

inline constexpr double kSqrt3 = 1.7320508075688772;

inline Vec2 add(Vec2 a, Vec2 b) {
  return {a.x + b.x, a.y + b.y};
}
inline Vec2 sub(Vec2 a, Vec2 b) {
  return {a.x - b.x, a.y - b.y};
}
inline Vec2 mul(Vec2 a, double k) {
  return {a.x * k, a.y * k};
}
inline double dot(Vec2 a, Vec2 b) {
  return a.x * b.x + a.y * b.y;
}
inline double len(Vec2 a) {
  return std::hypot(a.x, a.y);
}
inline double dist2(Vec2 a, Vec2 b) {
  return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y);
}
inline Vec2 unit(Vec2 a) {
  return mul(a, 1 / len(a));
}
inline Vec2 per(Vec2 a) {
  return {a.y, -a.x};
}
inline Vec2 lerp(Vec2 a, Vec2 b, double t) {
  return add(a, mul(sub(b, a), t));
}

}  // namespace orvane::draw
