#include "path.hpp"

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvane::canvas::detail {

void Path::move_to(Pt p) {
  // Consecutive moves collapse into the last one.
  if (!verbs_.empty() && verbs_.back() == Verb::move) {
    pts_.back() = p;
    return;
  }
  verbs_.push_back(Verb::move);
  pts_.push_back(p);
}
void Path::line_to(Pt p) {
  verbs_.push_back(Verb::line);
  pts_.push_back(p);
}
void Path::quad_to(Pt c, Pt p) {
  verbs_.push_back(Verb::quad);
  pts_.push_back(c);
  pts_.push_back(p);
}
void Path::cubic_to(Pt c1, Pt c2, Pt p) {
  verbs_.push_back(Verb::cubic);
  pts_.push_back(c1);
  pts_.push_back(c2);
  pts_.push_back(p);
}
void Path::close() {
  if (!verbs_.empty() && verbs_.back() != Verb::close) verbs_.push_back(Verb::close);
}

void Path::append(const Path& other, bool join) {
  size_t k = 0;
  for (size_t i = 0; i < other.verbs_.size(); ++i) {
    const Verb v = other.verbs_[i];
    if (i == 0 && v == Verb::move && join) {
      line_to(other.pts_[k++]);
      continue;
    }
    switch (v) {
      case Verb::move:
        move_to(other.pts_[k++]);
        break;
      case Verb::line:
        line_to(other.pts_[k++]);
        break;
      case Verb::quad:
        quad_to(other.pts_[k], other.pts_[k + 1]), k += 2;
        break;
      case Verb::cubic:
        cubic_to(other.pts_[k], other.pts_[k + 1], other.pts_[k + 2]), k += 3;
        break;
      case Verb::close:
        close();
        break;
    }
  }
}

std::optional<std::array<float, 4>> Path::bounds() const {
  if (pts_.empty()) return std::nullopt;
  std::array<float, 4> b{pts_[0].x, pts_[0].y, pts_[0].x, pts_[0].y};
  for (const Pt& p : pts_) {
    b[0] = std::min(b[0], p.x), b[1] = std::min(b[1], p.y);
    b[2] = std::max(b[2], p.x), b[3] = std::max(b[3], p.y);
  }
  return b;
}

namespace {
// Cairo keeps coordinates in 24.8 fixed point; keep far-away points inside its range.
inline double fix(float v) {
  return std::clamp<double>(v, -4.0e6, 4.0e6);
}
}  // namespace

void Path::to_cairo(cairo_t* cr) const {
  size_t k = 0;
  Pt last{}, start{};
  bool have = false;
  for (const Verb v : verbs_) {
    switch (v) {
      case Verb::move:
        last = start = pts_[k++];
        have = true;
        cairo_move_to(cr, fix(last.x), fix(last.y));
        break;
      case Verb::line:
        last = pts_[k++];
        if (!have) start = last, have = true;
        cairo_line_to(cr, fix(last.x), fix(last.y));
        break;
      case Verb::quad: {
        const Pt c = pts_[k], p = pts_[k + 1];
        k += 2;
        if (!have) {
          cairo_move_to(cr, fix(c.x), fix(c.y));
          last = start = c, have = true;
        }
        const double c1x = last.x + 2.0 / 3.0 * (c.x - last.x),
                     c1y = last.y + 2.0 / 3.0 * (c.y - last.y);
        const double c2x = p.x + 2.0 / 3.0 * (c.x - p.x), c2y = p.y + 2.0 / 3.0 * (c.y - p.y);
        cairo_curve_to(cr, fix(float(c1x)), fix(float(c1y)), fix(float(c2x)), fix(float(c2y)),
                       fix(p.x), fix(p.y));
        last = p;
        break;
      }
      case Verb::cubic: {
        const Pt a = pts_[k], b = pts_[k + 1], p = pts_[k + 2];
        k += 3;
        if (!have) {
          cairo_move_to(cr, fix(a.x), fix(a.y));
          start = a, have = true;
        }
        cairo_curve_to(cr, fix(a.x), fix(a.y), fix(b.x), fix(b.y), fix(p.x), fix(p.y));
        last = p;
        break;
      }
      case Verb::close:
        cairo_close_path(cr);
        last = start;
        break;
    }
  }
}

Path arc_path(double cx, double cy, double rx, double ry, double rotation, double start,
              double sweep) {
  Path p;
  const double cr = std::cos(rotation), sr = std::sin(rotation);
  auto at = [&](double ux, double uy) {  // unit-circle point to rotated ellipse point
    const double x = ux * rx, y = uy * ry;
    return Pt{float(cx + x * cr - y * sr), float(cy + x * sr + y * cr)};
  };
  p.move_to(at(std::cos(start), std::sin(start)));
  if (sweep == 0) return p;
  const int pieces = std::max(1, int(std::ceil(std::abs(sweep) / (M_PI / 2) - 1e-9)));
  const double step = sweep / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  double a0 = start;
  for (int i = 0; i < pieces; ++i) {
    const double a1 = (i + 1 == pieces) ? start + sweep : a0 + step;
    const double c0 = std::cos(a0), s0 = std::sin(a0), c1 = std::cos(a1), s1 = std::sin(a1);
    p.cubic_to(at(c0 - k * s0, s0 + k * c0), at(c1 + k * s1, s1 - k * c1), at(c1, s1));
    a0 = a1;
  }
  return p;
}

Path mapped(const Path& user, const Transform& t) {
  Path out;
  size_t k = 0;
  const auto& pts = user.points();
  auto m = [&]() {
    const Pt p = pts[k++];
    return Pt{t.a * p.x + t.c * p.y + t.e, t.b * p.x + t.d * p.y + t.f};
  };
  for (const Verb v : user.verbs()) {
    switch (v) {
      case Verb::move:
        out.move_to(m());
        break;
      case Verb::line:
        out.line_to(m());
        break;
      case Verb::quad: {
        const Pt c = m();
        out.quad_to(c, m());
        break;
      }
      case Verb::cubic: {
        const Pt a = m(), b = m();
        out.cubic_to(a, b, m());
        break;
      }
      case Verb::close:
        out.close();
        break;
    }
  }
  return out;
}

}  // namespace orvane::canvas::detail
