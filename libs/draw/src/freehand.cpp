#include "orvane/draw/freehand.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "vec2_math.hpp"

namespace orvane::draw {
namespace {

// π plus a little, so that the half turns of the caps overlap slightly.
constexpr double kR = 3.1416926535897933;
constexpr double kRateOfPressureChange = 0.275;
constexpr double kMinRadius = 0.01;

// k/N for k = 0 … N as repeated floating-point addition gives them.
template <int N>
std::array<double, N + 1> steps() {
  std::array<double, N + 1> t{};
  double acc = 0;
  for (int k = 0; k <= N; ++k) {
    t[size_t(k)] = acc;
    acc += 1.0 / N;
  }
  return t;
}
const std::array<double, 14> kSteps13 = steps<13>();
const std::array<double, 30> kSteps29 = steps<29>();

Vec2 rotate_about(Vec2 p, Vec2 c, double phi) {
  const double cs = std::cos(phi), sn = std::sin(phi);
  const double dx = p.x - c.x, dy = p.y - c.y;
  return {c.x + cs * dx - sn * dy, c.y + sn * dx + cs * dy};
}
double pressure_of(const InputPoint& p, double fallback) {
  return p.pressure && *p.pressure >= 0 ? *p.pressure : fallback;
}
double simulated(double prev, double distance, double size) {
  const double sp = std::min(1.0, distance / size);
  const double rp = std::min(1.0, 1 - sp);
  return std::min(1.0, prev + (rp - prev) * sp * kRateOfPressureChange);
}

}  // namespace

std::vector<StrokePoint> stroke_points(std::span<const InputPoint> input, const StrokeOptions& o) {
  std::vector<StrokePoint> out;
  if (input.empty()) return out;
  std::vector<InputPoint> pts(input.begin(), input.end());
  if (pts.size() == 2) {
    const InputPoint a = pts[0], b = pts[1];
    pts.resize(1);
    for (int k = 1; k <= 4; ++k) {
      const double f = k / 4.0;
      pts.push_back(InputPoint{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, std::nullopt});
    }
  } else if (pts.size() == 1) {
    pts.push_back(InputPoint{pts[0].x + 1, pts[0].y + 1, pts[0].pressure});
  }
  const double t = 0.15 + (1 - o.streamline) * 0.85;
  out.push_back(StrokePoint{{pts[0].x, pts[0].y}, {1, 1}, pressure_of(pts[0], 0.25), 0, 0});
  double running = 0;
  bool long_enough = false;
  const size_t max = pts.size() - 1;
  for (size_t i = 1; i <= max; ++i) {
    const Vec2 prev = out.back().point;
    const Vec2 in{pts[i].x, pts[i].y};
    const Vec2 point = (o.last && i == max) ? in : lerp(prev, in, t);
    if (point == prev) continue;
    const double distance = len(sub(point, prev));
    running += distance;
    if (i < max && !long_enough) {
      if (running < o.size) continue;
      long_enough = true;
    }
    out.push_back(
        StrokePoint{point, unit(sub(prev, point)), pressure_of(pts[i], 0.5), distance, running});
  }
  out[0].vector = out.size() >= 2 ? out[1].vector : Vec2{0, 0};
  return out;
}

std::vector<Vec2> freehand_outline(std::span<const InputPoint> input, const StrokeOptions& o) {
  std::vector<Vec2> result;
  if (input.empty() || !(o.size > 0)) return result;
  const std::vector<StrokePoint> P = stroke_points(input, o);
  const size_t n = P.size();
  const double size = o.size;
  const double L = P[n - 1].running_length;
  const double min_d = (size * o.smoothing) * (size * o.smoothing);

  double acc = P[0].pressure;
  for (size_t i = 0; i < std::min<size_t>(n, 10); ++i) {
    const double p = o.simulate_pressure ? simulated(acc, P[i].distance, size) : P[i].pressure;
    acc = (acc + p) / 2;
  }
  double prev_pressure = acc;
  double radius = size * (0.5 - o.thinning * (0.5 - P[n - 1].pressure));
  Vec2 prev_vector = P[0].vector;
  Vec2 pl = P[0].point, pr = P[0].point;
  bool prev_sharp = false;
  std::vector<Vec2> left, right;

  if (n == 1) {
    const Vec2 c = P[0].point;
    const Vec2 start = sub(c, mul(unit(per({-1, -1})), radius));
    for (int k = 1; k <= 13; ++k)
      result.push_back(rotate_about(start, c, 2 * kR * kSteps13[size_t(k)]));
    return result;
  }

  for (size_t i = 0; i < n; ++i) {
    const StrokePoint& point = P[i];
    const bool is_last = i == n - 1;
    if (!is_last && L - point.running_length < 3) continue;
    double pressure = point.pressure;
    if (o.thinning != 0) {
      if (o.simulate_pressure) pressure = simulated(prev_pressure, point.distance, size);
      radius = size * (0.5 - o.thinning * (0.5 - pressure));
    } else {
      radius = size / 2;
    }
    radius = std::max(radius, kMinRadius);
    const Vec2 next_vector = is_last ? point.vector : P[i + 1].vector;
    const double next_dot = is_last ? 1.0 : dot(point.vector, next_vector);
    const double prev_dot = dot(point.vector, prev_vector);
    const bool sharp = prev_dot < 0 && !prev_sharp;
    const bool next_sharp = !is_last && next_dot < 0;
    if (sharp || next_sharp) {
      const Vec2 offset = mul(per(prev_vector), radius);
      for (double s : kSteps13) {
        left.push_back(rotate_about(sub(point.point, offset), point.point, kR * s));
        right.push_back(rotate_about(add(point.point, offset), point.point, -kR * s));
      }
      pl = left.back();
      pr = right.back();
      if (next_sharp) prev_sharp = true;
      continue;
    }
    prev_sharp = false;
    if (is_last) {
      const Vec2 offset = mul(per(point.vector), radius);
      left.push_back(sub(point.point, offset));
      right.push_back(add(point.point, offset));
    } else {
      const Vec2 offset = mul(per(lerp(next_vector, point.vector, next_dot)), radius);
      const Vec2 tl = sub(point.point, offset);
      if (i <= 1 || dist2(pl, tl) > min_d) {
        left.push_back(tl);
        pl = tl;
      }
      const Vec2 tr = add(point.point, offset);
      if (i <= 1 || dist2(pr, tr) > min_d) {
        right.push_back(tr);
        pr = tr;
      }
    }
    prev_pressure = pressure;
    prev_vector = point.vector;
  }

  result = left;
  const Vec2 end = P[n - 1].point;
  const Vec2 direction = per(mul(P[n - 1].vector, -1));
  const Vec2 end_start = add(end, mul(direction, radius));
  for (int k = 1; k <= 29; ++k)
    result.push_back(rotate_about(end_start, end, 3 * kR * kSteps29[size_t(k)]));
  result.insert(result.end(), right.rbegin(), right.rend());
  if (!right.empty()) {
    for (int k = 1; k <= 13; ++k)
      result.push_back(rotate_about(right[0], P[0].point, kR * kSteps13[size_t(k)]));
  }
  return result;
}

}  // namespace orvane::draw
