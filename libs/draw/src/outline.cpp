#include "orvane/draw/outline.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::draw {
namespace {

constexpr double kTolerance = 1e-6;

Point plain(Vec2 v) {
  return Point{v.x, v.y, std::nullopt, std::nullopt};
}

}  // namespace

std::optional<Vec2> segment_control_point(Vec2 a, Vec2 b,
                                          const std::optional<SegmentCurve>& curve) {
  if (!curve || curve->u == 0) return std::nullopt;
  const double px = a.x + curve->t * (b.x - a.x) + curve->u * -(b.y - a.y);
  const double py = a.y + curve->t * (b.y - a.y) + curve->u * (b.x - a.x);
  return Vec2{2 * px - (a.x + b.x) / 2, 2 * py - (a.y + b.y) / 2};
}

std::vector<Point> flatten_segment(const Point& a, const Point& b,
                                   const std::optional<SegmentCurve>& curve) {
  const auto c = segment_control_point({a.x, a.y}, {b.x, b.y}, curve);
  if (!c) return {a, b};
  std::vector<Point> out;
  out.reserve(25);
  out.push_back(a);
  for (int k = 1; k <= 23; ++k) {
    const double s = k / 24.0, r = 1 - s;
    out.push_back(plain({r * r * a.x + 2 * r * s * c->x + s * s * b.x,
                         r * r * a.y + 2 * r * s * c->y + s * s * b.y}));
  }
  out.push_back(b);
  return out;
}

OutlinePath outline_with_params(const Point& a, const Point& b,
                                const std::optional<SegmentCurve>& curve) {
  OutlinePath path;
  path.points = flatten_segment(a, b, curve);
  const size_t n = path.points.size();
  std::vector<double> along(n, 0);
  for (size_t i = 1; i < n; ++i) {
    along[i] = along[i - 1] + std::hypot(path.points[i].x - path.points[i - 1].x,
                                         path.points[i].y - path.points[i - 1].y);
  }
  const double total = along[n - 1];
  path.params.resize(n);
  for (size_t i = 0; i < n; ++i)
    path.params[i] = total > 0 ? along[i] / total : double(i) / double(n - 1);
  path.params[0] = 0;
  path.params[n - 1] = 1;
  return path;
}

OutlinePath rect_outline(double w, double h) {
  OutlinePath path;
  path.points = {plain({0, 0}), plain({w, 0}), plain({w, h}), plain({0, h}), plain({0, 0})};
  path.params = {0, 0.25, 0.5, 0.75, 1};
  return path;
}

std::optional<OutlinePath> outline_of_shape(const Shape& shape) {
  const Transform& s = shape.transform;
  const Geometry& g = shape.geometry;
  switch (shape.type) {
    case ShapeType::arrow: {
      if (!g.a || !g.b) return std::nullopt;
      return outline_with_params(plain(apply(s, g.a->x, g.a->y)), plain(apply(s, g.b->x, g.b->y)),
                                 g.curve);
    }
    case ShapeType::rect: {
      OutlinePath path = rect_outline(g.w, g.h);
      for (Point& p : path.points) p = plain(apply(s, p.x, p.y));
      return path;
    }
    case ShapeType::ellipse: {
      OutlinePath path;
      path.points.reserve(129);
      path.params.reserve(129);
      for (int k = 0; k <= 128; ++k) {
        const double th = (k / 128.0) * M_PI * 2;
        path.points.push_back(plain(apply(s, g.w / 2 + (std::abs(g.w) / 2) * std::cos(th),
                                          g.h / 2 + (std::abs(g.h) / 2) * std::sin(th))));
        path.params.push_back(k / 128.0);
      }
      return path;
    }
    default:
      return std::nullopt;
  }
}

Point point_at(const OutlinePath& path, double s) {
  if (path.points.empty() || path.params.empty()) return Point{};
  const size_t n = std::min(path.points.size(), path.params.size());
  if (s <= path.params[0]) return path.points[0];
  size_t j = 1;
  while (j < n && !(s <= path.params[j])) ++j;
  if (j >= n) return path.points[path.points.size() - 1];
  const double d = path.params[j] - path.params[j - 1];
  const double f = d > 0 ? (s - path.params[j - 1]) / d : 0;
  const Point& p = path.points[j - 1];
  const Point& q = path.points[j];
  Point out{p.x + (q.x - p.x) * f, p.y + (q.y - p.y) * f, std::nullopt, std::nullopt};
  if (p.p && q.p) out.p = *p.p + (*q.p - *p.p) * f;
  if (p.t && q.t) out.t = *p.t + (*q.t - *p.t) * f;
  return out;
}

std::vector<Point> sub_outline(const OutlinePath& path, double a, double b) {
  std::vector<Point> out;
  out.push_back(point_at(path, a));
  const size_t n = std::min(path.points.size(), path.params.size());
  for (size_t i = 0; i < n; ++i) {
    if (path.params[i] > a && path.params[i] < b) out.push_back(path.points[i]);
  }
  out.push_back(point_at(path, b));
  return out;
}

std::vector<Interval> merge_cuts(std::span<const std::array<double, 2>> cuts) {
  std::vector<Interval> kept;
  for (const auto& c : cuts) {
    const double lo = std::max(0.0, std::min(c[0], c[1]));
    const double hi = std::min(1.0, std::max(c[0], c[1]));
    if (hi - lo > kTolerance) kept.emplace_back(lo, hi);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Interval& x, const Interval& y) { return x.first < y.first; });
  std::vector<Interval> out;
  for (const Interval& c : kept) {
    if (!out.empty() && out.back().second + kTolerance >= c.first) {
      out.back().second = std::max(out.back().second, c.second);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<Interval> visible_intervals(std::span<const std::array<double, 2>> cuts) {
  std::vector<Interval> out;
  double start = 0;
  for (const Interval& c : merge_cuts(cuts)) {
    if (c.first - start > kTolerance) out.emplace_back(start, c.first);
    start = c.second;
  }
  if (1 - start > kTolerance) out.emplace_back(start, 1);
  return out;
}

}  // namespace orvane::draw
