#include "orvane/draw/fade_layer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::draw {

using canvas::Canvas2d;

namespace {

constexpr double kFullTurn = 6.283185307179586;
constexpr double kStampSpacing = 40;
constexpr int kMaxStampsPerStep = 32;
constexpr double kDirtyMargin = 142;
constexpr double kInkHalfLife = 420;
constexpr double kGenerationPeriod = 600;
constexpr double kMaxStep = 64;
constexpr double kHold = 2400;
constexpr double kOff = 0.001;
constexpr double kTwo32 = 4294967296.0;

std::optional<DirtyRect> unite(const std::optional<DirtyRect>& a,
                               const std::optional<DirtyRect>& b) {
  if (!a) return b;
  if (!b) return a;
  return DirtyRect{std::min(a->x0, b->x0), std::min(a->y0, b->y0), std::max(a->x1, b->x1),
                   std::max(a->y1, b->y1)};
}

std::optional<DirtyRect> union_of(const std::array<std::optional<DirtyRect>, 4>& g) {
  std::optional<DirtyRect> u;
  for (const auto& r : g) u = unite(u, r);
  return u;
}

// A rectangle in view units as whole device pixels, grown to cover its edges.
void fill_device_rect(Canvas2d& c, double e, double x0, double y0, double x1, double y1) {
  c.fill_rect(std::floor(e * x0), std::floor(e * y0), std::ceil((x1 - x0) * e) + 1,
              std::ceil((y1 - y0) * e) + 1);
}

std::string shortest(double v) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.17g", v);
  // The shortest form that reads back as the same number.
  for (int p = 1; p <= 17; ++p) {
    char t[64];
    std::snprintf(t, sizeof t, "%.*g", p, v);
    if (std::strtod(t, nullptr) == v) return t;
  }
  return std::string(buf, size_t(std::max(n, 0)));
}

void stroke_grid_lines(const GridPaint& p, Canvas2d& c, bool major) {
  c.begin_path();
  const double G = p.step;
  if (!(G > 0) || !std::isfinite(G)) return;
  for (double f = std::ceil((p.min.x - p.origin.x) / G);; f += 1) {
    const double X = f * G + p.origin.x;
    if (!(X <= p.max.x)) break;
    const bool is_major = std::fmod(std::fmod(f, 4) + 4, 4) == 0;
    if (is_major != major) continue;
    c.move_to(std::round(X) + 0.5, p.min.y);
    c.line_to(std::round(X) + 0.5, p.max.y);
  }
  for (double m = std::ceil((p.min.y - p.origin.y) / G);; m += 1) {
    const double Y = m * G + p.origin.y;
    if (!(Y <= p.max.y)) break;
    const bool is_major = std::fmod(std::fmod(m, 4) + 4, 4) == 0;
    if (is_major != major) continue;
    c.move_to(p.min.x, std::round(Y) + 0.5);
    c.line_to(p.max.x, std::round(Y) + 0.5);
  }
}

}  // namespace

void FadeLayer::set_region(std::optional<ViewRect> rect) {
  if (rect && rect->w > 0 && rect->h > 0) {
    region = rect;
  } else {
    region.reset();
  }
}

bool FadeLayer::tick(double now) {
  if (last_tick == 0) last_tick = now;
  const double dt = std::min(now - last_tick, kMaxStep);
  pending_fade = dt;
  last_tick = now;
  const double k = std::pow(0.0001, dt / 1000);
  opacity = opacity + (target - opacity) * (1 - k);
  if (std::abs(target - opacity) < 0.005) opacity = target;
  if (activity) {
    activity = false;
    hold_until = now + kHold;
  }
  holding = now < hold_until;
  if (target == 0 && opacity <= kOff) {
    has_last_stamp = false;
    generations = {};
    last_sweep = 0;
    if (canvas) canvas->reset();
  }
  if (last_sweep == 0) {
    last_sweep = now;
  } else if (now - last_sweep >= kGenerationPeriod) {
    // A sweep for each period gone by: after ticks that paused (the grid hidden or its
    // display asleep) no stamp outlives the sweeps it missed.
    const auto periods = static_cast<std::size_t>(
        std::min((now - last_sweep) / kGenerationPeriod, double(generations.size())));
    last_sweep = now;
    const std::optional<DirtyRect> old = union_of(generations);
    for (std::size_t i = 0; i < periods; ++i) {
      generations = {std::nullopt, generations[0], generations[1], generations[2]};
    }
    const std::optional<DirtyRect> fresh = union_of(generations);
    // The trail is gone: a pointer that moves on starts a new one where it is now, not a
    // path from where it rested.
    if (!fresh) trail_gone = true;
    if (old && canvas) {
      Canvas2d& c = *canvas;
      const double e = device_scale;
      c.save();
      c.set_global_composite_operation("destination-out");
      c.set_fill_style_rgba(0, 0, 0, 1);
      if (!fresh) {
        fill_device_rect(c, e, old->x0, old->y0, old->x1, old->y1);
      } else {
        const double ny0 = std::clamp(fresh->y0, old->y0, old->y1),
                     ny1 = std::clamp(fresh->y1, old->y0, old->y1);
        const double nx0 = std::clamp(fresh->x0, old->x0, old->x1),
                     nx1 = std::clamp(fresh->x1, old->x0, old->x1);
        if (old->x1 > old->x0) {
          if (old->y0 < ny0) fill_device_rect(c, e, old->x0, old->y0, old->x1, ny0);
          if (old->y1 > ny1) fill_device_rect(c, e, old->x0, ny1, old->x1, old->y1);
        }
        if (old->x0 < nx0 && ny0 < ny1) fill_device_rect(c, e, old->x0, ny0, nx0, ny1);
        if (old->x1 > nx1 && ny0 < ny1) fill_device_rect(c, e, nx1, ny0, old->x1, ny1);
      }
      c.restore();
    }
  }
  if (opacity != target) return true;
  // Shown, it animates through its hold and until the sweeps have wiped the last stamps: a
  // layer left with stamps when its ticks end would keep them on the screen for good.
  if (opacity > kOff) return now < hold_until || union_of(generations).has_value();
  return false;
}

void FadeLayer::make_stamps(int32_t E) {
  stamp_size = E;
  stamps.clear();
  const double c = E / 2.0;
  for (uint32_t k = 0; k < 4; ++k) {
    Canvas2d s = Canvas2d::new_raster_canvas_bgra(E, E);
    const double disc[] = {c, c, 0, c, c, c};
    s.create_gradient(0, canvas::GradientKind::radial, disc);
    s.add_color_stop(0, 0, "rgba(255,255,255,1)");
    s.add_color_stop(0, 0.25, "rgba(255,255,255,1)");
    s.add_color_stop(0, 0.65, "rgba(255,255,255,0.55)");
    s.add_color_stop(0, 1, "rgba(255,255,255,0)");
    s.set_fill_style_gradient(0);
    s.fill_rect(0, 0, E, E);
    s.set_global_composite_operation("destination-out");
    uint32_t v = k * 2215831919u + 1120982980u;
    const int big = int(std::floor(v / kTwo32 * 3)) + 5;
    uint32_t handle = 1;
    auto hole = [&](double alpha, double d0, double d1, double r0, double r1) {
      const double u1 = double(v * 1664525u + 1013904223u) / kTwo32;
      const double u2 = double(v * 389569705u + 1196435762u) / kTwo32;
      v = v * 2940799637u + 3519870697u;
      const double angle = v / kTwo32 * kFullTurn;
      const double d = (d0 + d1 * u1) * c, r = (r0 + r1 * u2) * c;
      const double cx = c + std::cos(angle) * d, cy = c + std::sin(angle) * d;
      const double args[] = {cx, cy, 0, cx, cy, r};
      s.create_gradient(handle, canvas::GradientKind::radial, args);
      s.add_color_stop(handle, 0, "rgba(0,0,0," + shortest(alpha) + ")");
      s.add_color_stop(handle, 1, "rgba(0,0,0,0)");
      s.set_fill_style_gradient(handle);
      s.fill_rect(cx - r, cy - r, 2 * r, 2 * r);
      ++handle;
    };
    for (int i = 0; i < big; ++i) hole(0.9, 0.62, 0.42, 0.16, 0.22);
    for (int i = 0; i < 3; ++i) hole(0.35, 0.15, 0.4, 0.18, 0.2);
    stamps.push_back(std::move(s));
  }
}

std::optional<GridPaint> FadeLayer::paint(const Transform& V, double s, double W, double H) {
  if (opacity <= kOff || !(V[0] > 0)) return std::nullopt;
  double pw = std::round(s * W), ph = std::round(s * H);
  if (!(pw >= 2)) pw = 1;
  if (!(ph >= 2)) ph = 1;
  pw = std::min(pw, 1e5);
  ph = std::min(ph, 1e5);
  device_scale = s;
  if (!canvas || canvas->width() != int32_t(pw) || canvas->height() != int32_t(ph)) {
    canvas.reset();
    canvas.emplace(Canvas2d::new_raster_canvas_bgra(int32_t(pw), int32_t(ph)));
    has_last_stamp = false;
    generations = {};
  }
  double e = std::round(240 * s);
  if (!(e >= 3)) e = 2;
  const int32_t E = int32_t(std::min(e, 4096.0));
  if (E != stamp_size || stamps.empty()) make_stamps(E);

  if (pending_fade > 0) {
    if (const auto u = union_of(generations)) {
      Canvas2d& c = *canvas;
      c.save();
      c.set_global_composite_operation("destination-out");
      c.set_fill_style_rgba(0, 0, 0, 1 - std::pow(2.0, -pending_fade / kInkHalfLife));
      fill_device_rect(c, s, u->x0, u->y0, u->x1, u->y1);
      c.restore();
    }
    pending_fade = 0;
  }

  const Vec2 q = apply(V, pointer.x, pointer.y);
  const double dist = std::hypot(q.x - last_stamp.x, q.y - last_stamp.y);
  if (has_last_stamp && dist <= kStampSpacing && !holding) {
    // At rest past the hold: no new stamp, so that the sweeps wipe the grid away.
  } else if (has_last_stamp && dist > kStampSpacing && !trail_gone) {
    const int n = int(std::min(std::ceil(dist / kStampSpacing), double(kMaxStampsPerStep)));
    for (int i = 1; i <= n; ++i) {
      stamp(s, last_stamp.x + (q.x - last_stamp.x) * i / n,
            last_stamp.y + (q.y - last_stamp.y) * i / n);
    }
  } else {
    stamp(s, q.x, q.y);
  }
  if (!has_last_stamp || dist > kStampSpacing || holding) trail_gone = false;
  last_stamp = q;
  has_last_stamp = true;

  const auto u = union_of(generations);
  if (!u) return std::nullopt;
  GridPaint p;
  p.step = 32 * V[0];
  p.minor_alpha = 0.35;
  p.major_alpha = 0.75;
  p.halo_alpha = 0.1;
  if (region) {
    const ViewRect& r = *region;
    if (6 * p.step > std::min(r.w, r.h)) {
      p.step = std::max(p.step / 4, 6.0);
      p.minor_alpha = 0.16;
      p.major_alpha = 0.42;
      p.halo_alpha = 0.06;
    }
    p.origin = {r.x, r.y};
    p.min = {std::max(r.x, u->x0), std::max(r.y, u->y0)};
    p.max = {std::min(r.x + r.w, u->x1), std::min(r.y + r.h, u->y1)};
  } else {
    p.origin = {V[4], V[5]};
    p.min = {std::max(u->x0, 0.0), std::max(u->y0, 0.0)};
    p.max = {std::min(u->x1, W), std::min(u->y1, H)};
  }
  if (!(p.max.x > p.min.x) || !(p.max.y > p.min.y)) return std::nullopt;
  return p;
}

void FadeLayer::stamp(double s, double x, double y) {
  if (!canvas || stamps.empty()) return;
  const double h = 78.233 * y + 12.9898 * x;
  auto noise = [h](double o) {
    const double z = std::sin(o + h) * 43758.5453;
    return z - std::floor(z);
  };
  const double index = std::floor(double(stamps.size()) * noise(37.719));
  if (!(index >= 0) || index >= double(stamps.size())) return;
  Canvas2d& c = *canvas;
  c.save();
  c.set_global_composite_operation("source-over");
  c.set_global_alpha(0.8 + 0.2 * noise(113.157));
  c.scale(s, s);
  c.translate(x, y);
  c.rotate(kFullTurn * noise(150.876));
  const double l = (0.8 + 0.35 * noise(75.438)) * 120;
  c.draw_canvas(stamps[size_t(index)], 0, 0, stamp_size, stamp_size, -l, -l, 2 * l, 2 * l);
  c.restore();
  generations[0] = unite(generations[0], DirtyRect{x - kDirtyMargin, y - kDirtyMargin,
                                                   x + kDirtyMargin, y + kDirtyMargin});
}

void FadeLayer::composite(Canvas2d& out, double s, const GridPaint& p, double x, double y, double w,
                          double h) const {
  const auto [pw, ph] = device_size(ViewRect{x, y, w, h}, s);
  out.reset_and_clear(0, 0, pw, ph);
  if (!canvas) return;
  out.save();
  out.begin_path();
  out.rect(0, 0, pw, ph);
  out.clip();
  out.scale(s, s);
  out.translate(-x, -y);
  out.set_line_width(2);
  out.set_stroke_style_rgba(0, 0, 0, p.halo_alpha);
  stroke_grid_lines(p, out, false);
  out.stroke();
  stroke_grid_lines(p, out, true);
  out.stroke();
  out.set_line_width(1);
  out.set_stroke_style_rgba(131, 105, 184, p.minor_alpha);
  stroke_grid_lines(p, out, false);
  out.stroke();
  out.set_stroke_style_rgba(131, 105, 184, p.major_alpha);
  stroke_grid_lines(p, out, true);
  out.stroke();
  out.restore();
  out.save();
  out.set_global_composite_operation("destination-in");
  out.set_global_alpha(opacity);
  // Straight from the trail's canvas: a snapshot would copy all of it for this one part.
  out.draw_canvas(*canvas, std::round(x * s), std::round(y * s), pw, ph, 0, 0, pw, ph);
  out.restore();
}

std::pair<int32_t, int32_t> FadeLayer::device_size(const ViewRect& r, double s) {
  auto side = [](double v) -> int32_t {
    const double d = std::round(v);
    if (std::isnan(d) || d <= 0) return 0;
    return d >= 2147483647.0 ? 2147483647 : int32_t(d);
  };
  return {side(r.w * s), side(r.h * s)};
}

}  // namespace orvane::draw
