// The current path of a canvas, kept in surface pixels, and the arc geometry that feeds it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"

typedef struct _cairo cairo_t;

namespace orvane::canvas::detail {

struct Pt {
  float x = 0, y = 0;
};

inline Pt map(const Transform& t, double x, double y) {
  const float fx = float(x), fy = float(y);
  return Pt{t.a * fx + t.c * fy + t.e, t.b * fx + t.d * fy + t.f};
}

enum class Verb : uint8_t { move, line, quad, cubic, close };

class Path {
 public:
  void move_to(Pt p);
  void line_to(Pt p);
  void quad_to(Pt c, Pt p);
  void cubic_to(Pt c1, Pt c2, Pt p);
  void close();
  void clear() {
    verbs_.clear();
    pts_.clear();
  }
  bool empty() const { return verbs_.empty(); }
  const std::vector<Verb>& verbs() const { return verbs_; }
  const std::vector<Pt>& points() const { return pts_; }
  // Appends `other`; with `join`, its first move becomes a line.
  void append(const Path& other, bool join);
  // Bounds of every point (control points included): x0, y0, x1, y1; nothing when empty.
  std::optional<std::array<float, 4>> bounds() const;
  // Replays the path into cairo's current path (cairo's matrix should be identity).
  void to_cairo(cairo_t* cr) const;

 private:
  std::vector<Verb> verbs_;
  std::vector<Pt> pts_;
};

// An arc of the axis-aligned ellipse centred (cx, cy) with radii rx, ry from `start` over `sweep`
// radians (negative runs the other way), rotated by `rotation` about the centre, in user space:
// a move to its first point, then cubic pieces of at most 90 degrees.
Path arc_path(double cx, double cy, double rx, double ry, double rotation, double start,
              double sweep);
// Maps every point of a user-space path through the transform.
Path mapped(const Path& user, const Transform& t);

}  // namespace orvane::canvas::detail
