#include "orvane/pointer/pointer_kinds.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orvane::pointer {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kRestingHeading = -0.3141592653589793;  // −18°
constexpr std::uint32_t kCapButt = 0, kCapRound = 1;
constexpr std::uint8_t kJoinRound = 1;

struct TrailStyle {
  double head, tail, max_alpha;
};

TrailStyle trail_style(std::string_view button) {
  if (button == "primary" || button == "other") return {4, 0.8, 0.9};
  if (button == "secondary") return {2.2, 0.44, 0.72};
  if (button == "middle") return {3, 0.6, 0.72};
  return {4, 0.8, 0.72};
}

struct TrailPoint {
  Point2 p;
  double age = 0;
  std::optional<double> pressure;
};

void paint_trail(canvas::Canvas2d& canvas, std::span<const TrailPoint> points,
                 const TrailStyle& style, std::string_view colour, double unit, double life) {
  constexpr double kMinAlpha = 0.04, kGlow = 6, kGain = 0.8, kDefaultPressure = 0.5;
  if (points.size() < 2) return;
  const double u = unit > 0 ? unit : 1;
  canvas.save();
  canvas.set_line_cap(kCapRound);
  canvas.set_line_join(kJoinRound);
  canvas.set_stroke_style(colour);
  if (kGlow > 0) {
    canvas.set_shadow_color(colour);
    canvas.set_shadow_blur(float(kGlow * u));
  }
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double c = life > 0 ? std::clamp(1 - points[i].age / life, 0.0, 1.0) : 1.0;
    canvas.set_global_alpha(kMinAlpha + (style.max_alpha - kMinAlpha) * c);
    const double m = (points[i - 1].pressure.value_or(kDefaultPressure) +
                      points[i].pressure.value_or(kDefaultPressure)) /
                     2;
    const double width = std::max(0.5, (style.tail + (style.head - style.tail) * c) *
                                           std::max(0.15, 1 + kGain * (m - 0.5) * 2) * u);
    canvas.set_line_width(float(width));
    canvas.begin_path();
    canvas.move_to(points[i - 1].p.x, points[i - 1].p.y);
    canvas.line_to(points[i].p.x, points[i].p.y);
    canvas.stroke();
  }
  canvas.restore();
}

void paint_laser(canvas::Canvas2d& canvas, const PointerFrame& f) {
  constexpr double kLife = 0.55;
  const double t = f.at_secs;
  const std::string_view colour = f.colour_or_default();
  std::vector<TrailPoint> points;
  for (const Press& press : f.history.presses(t - kLife, t)) {
    const double from = std::max(press.at, t - kLife);
    const double to = std::min(press.until.value_or(t), t);
    if (!(from <= to)) continue;
    points.clear();
    for (const PointerEvent& e : f.history.between(from, to)) {
      points.push_back({f.project(e.x, e.y), t - e.at_secs, std::nullopt});
    }
    if (points.size() < 2) continue;
    canvas.save();
    canvas.set_global_alpha(f.alpha);
    paint_trail(canvas, points, trail_style(press.button), colour, f.unit, kLife);
    canvas.restore();
  }
  for (const Press& press : f.history.presses(t - 0.59, t)) {
    if (!press.until || *press.until - press.at > 0.25) continue;
    const double since = t - *press.until;
    if (!(since >= 0 && since < 0.34)) continue;
    const double k = since / 0.34;
    const Point2 c = f.project(press.up_x, press.up_y);
    canvas.save();
    canvas.set_global_alpha(f.alpha * (1 - k));
    canvas.set_stroke_style(colour);
    canvas.set_line_width(float(std::max(1.0, 1.6 * f.unit)));
    canvas.begin_path();
    canvas.arc(c.x, c.y, (5 + 9 * k) * f.unit, 0, 2 * kPi);
    canvas.stroke();
    canvas.restore();
  }
  paint_dot(canvas, f.at, 5 * f.unit, colour, f.alpha, 0.95, 8 * f.unit);
}

double heading_at(const PointerFrame& f, double tau) {
  if (!(f.unit > 0) || f.history.empty()) return kRestingHeading;
  const PointerEvent* a = f.history.last_at(tau - 0.16);
  const PointerEvent* b = f.history.last_at(tau);
  if (a == nullptr || b == nullptr) return kRestingHeading;
  const Point2 pa = f.project(a->x, a->y), pb = f.project(b->x, b->y);
  const double vx = (pb.x - pa.x) / 0.16, vy = (pb.y - pa.y) / 0.16;
  const double speed = std::hypot(vx, vy) / f.unit;
  if (!(speed > 260)) return kRestingHeading;
  const double d = ease(std::min(1.0, (speed - 260) / 1240));
  return kRestingHeading + wrap_angle(std::atan2(vy, vx) + kPi / 2 - kRestingHeading) * d;
}

// The direction of a scroll: 0 right, π left, π/2 down, −π/2 up.
double scroll_direction(const PointerEvent& burst) {
  const double dx = burst.dx.value_or(0), dy = burst.dy.value_or(0);
  if (std::abs(dx) > std::abs(dy)) return dx > 0 ? 0 : kPi;
  return dy > 0 ? kPi / 2 : -kPi / 2;
}

void paint_arrowhead_chevrons(canvas::Canvas2d& canvas, const PointerFrame& f, double heading) {
  constexpr std::array<Point2, 4> kCorners{{{0, 0}, {8.5, 22}, {0, 13.64}, {-8.5, 22}}};
  const double t = f.at_secs;
  const ArrowheadStyle style{f.colour_or_default(), kPointerRim, f.alpha, f.unit};
  for (const PointerEvent& burst : f.history.bursts(t - 0.5, t, 0.15)) {
    const double e = t - burst.at_secs;
    if (!(e >= 0 && e < 0.5)) continue;
    const double u = scroll_direction(burst);
    const double d = u + heading;
    double extent = 0;
    for (const Point2& c : kCorners) {
      extent = std::max(extent, c.x * std::cos(u) + c.y * std::sin(u));
    }
    const double reach = (extent + 9.24 + 3) * f.unit;
    const Point2 at = f.project(burst.x, burst.y);
    for (int o = 0; o < 3; ++o) {
      const double n = (e / 0.5 - 0.16 * o) / 0.5;
      if (!(n > 0 && n < 1)) continue;
      const double r = reach + ease(n) * 18 * f.unit;
      ArrowheadStyle faded = style;
      faded.alpha = f.alpha * (1 - n);
      paint_arrowhead(canvas, {at.x + r * std::cos(d), at.y + r * std::sin(d)}, d + kPi / 2, 0, 0,
                      faded, 9.24);
    }
  }
}

void paint_arrowhead_kind(canvas::Canvas2d& canvas, const PointerFrame& f) {
  const double h = arrowhead_heading(f);
  paint_arrowhead_chevrons(canvas, f, h);
  const auto [left, right] = arrowhead_wings(f.history, f.at_secs);
  paint_arrowhead(canvas, f.at, h, left, right,
                  {f.colour_or_default(), kPointerRim, f.alpha, f.unit}, 22);
}

}  // namespace

double ease(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return 1 - (1 - x) * (1 - x);
}

double wrap_angle(double a) {
  if (!std::isfinite(a)) return 0;
  a = std::fmod(a + kPi, 2 * kPi);
  if (a < 0) a += 2 * kPi;
  return a - kPi;
}

PointerKind parse_pointer_kind(std::string_view style, std::span<const CursorKey> cursors) {
  if (style == "os") return {PointerKind::os};
  if (style == "aim") return {PointerKind::aim};
  if (style == "laser") return {PointerKind::laser};
  if (style == "arrowhead") return {PointerKind::arrowhead};
  for (std::size_t i = 0; i < cursors.size(); ++i) {
    if (cursors[i].key == style && !cursors[i].stopped) return {PointerKind::plugin, i};
  }
  return {PointerKind::aim};
}

void paint_dot(canvas::Canvas2d& canvas, Point2 centre, double radius, std::string_view colour,
               double alpha, double fill_share, double glow) {
  if (!(radius > 0) || !(alpha > 0.01)) return;
  canvas.save();
  canvas.begin_path();
  canvas.arc(centre.x, centre.y, radius, 0, 2 * kPi);
  if (glow > 0) {
    canvas.set_shadow_color(colour);
    canvas.set_shadow_blur(float(glow));
  }
  canvas.set_fill_style(colour);
  canvas.set_global_alpha(alpha * fill_share);
  canvas.fill();
  canvas.set_shadow_blur(0);
  canvas.set_global_alpha(alpha);
  canvas.set_line_width(float(std::max(1.0, 0.32 * radius)));
  canvas.set_stroke_style(kPointerRim);
  canvas.stroke();
  canvas.restore();
}

void paint_arrowhead(canvas::Canvas2d& canvas, Point2 position, double angle, double left,
                     double right, const ArrowheadStyle& style, double size) {
  const double a = std::clamp(style.alpha, 0.0, 1.0);
  if (!(a > 0.01) || !(size > 0) || !(style.unit > 0)) return;
  const double s = style.unit * size / 22;
  const double L = 22 * s, N = 0.62 * L, W = 8.5 * s;
  const std::array<Point2, 4> corners{{{0, 0},
                                       {W * (1 - 0.45 * right), N + (L - N) * (1 - 0.08 * right)},
                                       {0, N},
                                       {-W * (1 - 0.45 * left), N + (L - N) * (1 - 0.08 * left)}}};
  const std::array<double, 4> radii{1.4 * s, 2.8 * s, 2.4 * s, 2.8 * s};
  canvas.save();
  canvas.translate(position.x, position.y);
  canvas.rotate(angle);
  canvas.set_global_alpha(a);
  canvas.begin_path();
  struct Rounded {
    Point2 start, end;
    double radius;
  };
  std::array<Rounded, 4> rounded{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Point2 c = corners[i], prev = corners[(i + 3) % 4], next = corners[(i + 1) % 4];
    Point2 vp{prev.x - c.x, prev.y - c.y}, vn{next.x - c.x, next.y - c.y};
    double lp = std::hypot(vp.x, vp.y), ln = std::hypot(vn.x, vn.y);
    if (lp == 0) lp = 1;
    if (ln == 0) ln = 1;
    const double cosang = std::clamp((vp.x * vn.x + vp.y * vn.y) / (lp * ln), -1.0, 1.0);
    const double f = std::max(0.001, std::tan(std::acos(cosang) / 2));
    const double p = std::min(radii[i], f * std::min(lp, ln) / 2);
    const double along = p / f;
    rounded[i] = {{c.x + vp.x / lp * along, c.y + vp.y / lp * along},
                  {c.x + vn.x / ln * along, c.y + vn.y / ln * along},
                  p};
  }
  canvas.move_to(rounded[0].start.x, rounded[0].start.y);
  for (std::size_t i = 0; i < 4; ++i) {
    canvas.line_to(rounded[i].start.x, rounded[i].start.y);
    if (rounded[i].radius > 0.01) {
      canvas.arc_to(corners[i].x, corners[i].y, rounded[i].end.x, rounded[i].end.y,
                    rounded[i].radius);
    } else {
      canvas.line_to(corners[i].x, corners[i].y);
    }
  }
  canvas.close_path();
  canvas.set_line_join(kJoinRound);
  canvas.set_line_width(float(std::max(1.0, 1.6 * s)));
  canvas.set_stroke_style(style.rim);
  canvas.stroke();
  canvas.set_fill_style(style.colour);
  canvas.fill();
  canvas.restore();
}

double arrowhead_heading(const PointerFrame& frame) {
  const double tau0 = frame.at_secs - 0.4;
  double h = heading_at(frame, tau0);
  for (int i = 1; i <= 20; ++i) h += wrap_angle(heading_at(frame, tau0 + 0.02 * i) - h) * 0.14;
  return h;
}

std::pair<double, double> arrowhead_wings(const PointerHistory& history, double t) {
  double left = 0, right = 0;
  auto raise = [&](std::string_view button, double v) {
    if (button != "secondary") left = std::max(left, v);
    if (button != "primary") right = std::max(right, v);
  };
  for (const Press& press : history.presses(t - 0.22, t)) {
    if (!(press.at <= t)) continue;
    if (!press.until || t < *press.until) {
      raise(press.button, ease(std::min(1.0, (t - press.at) / 0.09)));
    } else if (t - *press.until < 0.22) {
      raise(press.button, 1 - ease((t - *press.until) / 0.22));
    }
  }
  for (const PointerEvent& e : history.between(t - 0.31, t)) {
    if (e.kind != "down" || e.button.value_or("other") != "middle") continue;
    const double age = t - e.at_secs;
    if (!(age >= 0 && age < 0.31)) continue;
    raise("middle", age < 0.09 ? ease(age / 0.09) : 1 - ease((age - 0.09) / 0.22));
  }
  return {left, right};
}

void paint_builtin_pointer(PointerKind kind, canvas::Canvas2d& canvas, const PointerFrame& frame) {
  switch (kind.kind) {
    case PointerKind::aim:
      paint_dot(canvas, frame.at, 7 * frame.unit, frame.colour_or_default(), frame.alpha, 0.55, 0);
      return;
    case PointerKind::laser:
      paint_laser(canvas, frame);
      return;
    case PointerKind::arrowhead:
      paint_arrowhead_kind(canvas, frame);
      return;
    case PointerKind::os:
    case PointerKind::plugin:
      return;
  }
}

bool builtin_animating(PointerKind kind, const PointerHistory& history, double t) {
  switch (kind.kind) {
    case PointerKind::laser:
      return !history.presses(t - 0.59, t).empty();
    case PointerKind::arrowhead: {
      if (const PointerEvent* last = history.last_at(t); last && t - last->at_secs < 0.56) {
        return true;
      }
      for (const Press& press : history.presses(t - 0.22, t)) {
        const bool held = !press.until || t < *press.until;
        if (held && t - press.at < 0.09) return true;
        if (press.until && t >= *press.until && t - *press.until < 0.22) return true;
      }
      for (const PointerEvent& e : history.between(t - 0.31, t)) {
        if (e.kind == "down" && e.button.value_or("other") == "middle") return true;
      }
      return !history.bursts(t - 0.5, t, 0.15).empty();
    }
    default:
      return false;
  }
}

}  // namespace orvane::pointer
