#include "orvane/pointer/press_marks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace orvane::pointer {
namespace {

constexpr double kArcHalf = 70 * std::numbers::pi / 180;

enum class Direction { up, down, left, right };

struct MarkPainter {
  canvas::Canvas2d& canvas;
  double u;
  std::uint8_t by;

  // The path is built by `path` after begin_path; stroked dark under light.
  template <typename Path>
  void stroke(double strength, Path&& path) const {
    const double a = std::clamp(strength, 0.0, 1.0);
    if (!(a > 0.01)) return;
    const double w = std::max(1.4, 2.2 * u);
    canvas.save();
    if (by == 1) {
      const std::array<double, 2> dash{5 * u, 4 * u};
      canvas.set_line_dash(dash);
    }
    canvas.set_line_cap(0);
    canvas.set_line_join(1);
    canvas.begin_path();
    path();
    canvas.set_stroke_style_rgba(0, 0, 0, 0.45 * a);
    canvas.set_line_width(float(w + std::max(1.2, 1.6 * u)));
    canvas.stroke();
    canvas.set_stroke_style_rgba(255, 255, 255, a);
    canvas.set_line_width(float(w));
    canvas.stroke();
    canvas.restore();
  }

  void chevron(Point2 p, double r, Direction dir, double strength) const {
    const double w = 7 * u, depth = 6 * u;
    stroke(strength, [&] {
      if (dir == Direction::up || dir == Direction::down) {
        const double k = dir == Direction::up ? -1 : 1;
        const Point2 tip{p.x, p.y + k * r};
        canvas.move_to(p.x - w, tip.y - depth * k);
        canvas.line_to(tip.x, tip.y);
        canvas.line_to(p.x + w, tip.y - depth * k);
      } else {
        const double k = dir == Direction::left ? -1 : 1;
        const Point2 tip{p.x + k * r, p.y};
        canvas.move_to(tip.x - depth * k, p.y - w);
        canvas.line_to(tip.x, tip.y);
        canvas.line_to(tip.x - depth * k, p.y + w);
      }
    });
  }
};

std::string_view mark_key(const PointerMark& m) {
  switch (m.kind) {
    case PointerMark::Kind::press: {
      const std::string_view b = m.button ? std::string_view(*m.button) : "other";
      if (b == "secondary") return "press.secondary";
      if (b == "middle") return "press.middle";
      return "press.primary";
    }
    case PointerMark::Kind::wheel:
      return "press.middle";
    case PointerMark::Kind::scroll:
      return "scroll";
  }
  return "";
}

double mark_strength(const PointerMark& m) {
  if (m.kind != PointerMark::Kind::press) return 1 - m.progress;
  switch (m.phase) {
    case PointerMark::Phase::out:
      return std::min(1.0, m.progress / 0.15);
    case PointerMark::Phase::held:
      return 1;
    default:
      return 1 - m.progress;
  }
}

void paint_mark(const MarkPainter& pen, const PointerMark& m, Point2 p, double c,
                const Articulation& articulation) {
  const double u = pen.u;
  const double s = mark_strength(m);
  if (!articulation.contains(mark_key(m))) {
    if (m.kind == PointerMark::Kind::press) {
      double r = (c + 7) * u;
      if (m.phase == PointerMark::Phase::out) r = (c + 7 * ease(m.progress)) * u;
      if (m.phase == PointerMark::Phase::release) r = (c + 7 + 10 * ease(m.progress)) * u;
      const std::string_view b = m.button ? std::string_view(*m.button) : "other";
      double start = 0, end = 2 * std::numbers::pi;
      if (b == "primary") {
        start = std::numbers::pi - kArcHalf;
        end = std::numbers::pi + kArcHalf;
      } else if (b == "secondary") {
        start = -kArcHalf;
        end = kArcHalf;
      }
      auto arc = [&](double radius) {
        return [&, radius] { pen.canvas.arc(p.x, p.y, radius, start, end); };
      };
      pen.stroke(s, arc(r));
      const std::uint64_t clicks = m.clicks.value_or(1);
      if (clicks >= 2) {
        const std::uint64_t inner = std::min<std::uint64_t>(clicks, 3) - 1;
        for (std::uint64_t i = 1; i <= inner; ++i) {
          pen.stroke(0.8 * s, arc(std::max(1.0, r - 4.0 * double(i) * u)));
        }
      }
    } else if (m.kind == PointerMark::Kind::wheel) {
      const double r = (c + 11) * u + ease(m.progress) * 18 * u;
      pen.chevron(p, r, Direction::up, s);
      pen.chevron(p, r, Direction::down, s);
    } else {
      Direction dir = Direction::up;
      if (std::abs(m.dx) > std::abs(m.dy)) {
        dir = m.dx > 0 ? Direction::right : Direction::left;
      } else if (m.dy > 0) {
        dir = Direction::down;
      }
      for (int o = 0; o < 3; ++o) {
        const double q = (m.progress - 0.16 * o) / 0.5;
        if (q > 0 && q < 1) pen.chevron(p, (c + 11) * u + ease(q) * 18 * u, dir, 1 - q);
      }
    }
  }
  if (!articulation.contains("modifier") && !m.mods.empty()) {
    pen.canvas.save();
    const std::array<double, 2> dash{3 * u, 4 * u};
    pen.canvas.set_line_dash(dash);
    pen.stroke(0.65 * s, [&] { pen.canvas.arc(p.x, p.y, (c + 23) * u, 0, 2 * std::numbers::pi); });
    pen.canvas.restore();
  }
}

}  // namespace

std::vector<PointerMark> pointer_marks(const PointerHistory& history, double t) {
  std::vector<PointerMark> out;
  for (const Press& press : history.presses(t - 0.72, t)) {
    if (!(press.at <= t)) continue;
    PointerMark m;
    m.kind = PointerMark::Kind::press;
    m.button = press.button;
    m.clicks = press.clicks;
    m.mods = press.mods;
    m.by = press.by;
    if (press.until && t >= *press.until) {
      if (t - *press.until >= 0.3) continue;
      m.phase = PointerMark::Phase::release;
      m.progress = (t - *press.until) / 0.3;
      m.at = *press.until;
      m.x = press.up_x;
      m.y = press.up_y;
    } else {
      const double p = (t - press.at) / 0.42;
      m.phase = p < 1 ? PointerMark::Phase::out : PointerMark::Phase::held;
      m.progress = p < 1 ? p : 1;
      m.at = press.at;
      m.x = press.x;
      m.y = press.y;
    }
    out.push_back(std::move(m));
  }
  for (const PointerEvent& burst : history.bursts(t - 0.5, t, 0.15)) {
    const double age = t - burst.at_secs;
    if (!(age >= 0 && age < 0.5)) continue;
    PointerMark m;
    m.kind = PointerMark::Kind::scroll;
    m.phase = PointerMark::Phase::burst;
    m.progress = age / 0.5;
    m.at = burst.at_secs;
    m.x = burst.x;
    m.y = burst.y;
    m.dx = burst.dx.value_or(0);
    m.dy = burst.dy.value_or(0);
    m.mods = burst.mods;
    m.by = burst.by;
    out.push_back(std::move(m));
  }
  for (const PointerEvent& e : history.between(t - 0.42, t)) {
    if (e.kind != "down" || e.button.value_or("other") != "middle") continue;
    const double age = t - e.at_secs;
    if (!(age >= 0 && age < 0.42)) continue;
    PointerMark m;
    m.kind = PointerMark::Kind::wheel;
    m.phase = PointerMark::Phase::out;
    m.progress = age / 0.42;
    m.at = e.at_secs;
    m.x = e.x;
    m.y = e.y;
    m.button = "middle";
    m.mods = e.mods;
    m.by = e.by;
    out.push_back(std::move(m));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const PointerMark& a, const PointerMark& b) { return a.at < b.at; });
  return out;
}

bool has_marks(const PointerHistory& history, double t) {
  return !pointer_marks(history, t).empty();
}

void paint_pointer_marks(canvas::Canvas2d& canvas, const PointerFrame& frame,
                         std::optional<double> clearance, const Articulation& articulation) {
  const double c = clearance.value_or(kDefaultMarkClearance);
  for (const PointerMark& m : pointer_marks(frame.history, frame.at_secs)) {
    const MarkPainter pen{canvas, frame.unit, m.by};
    paint_mark(pen, m, frame.project(m.x, m.y), c, articulation);
  }
}

Articulation builtin_articulation(PointerKind kind) {
  switch (kind.kind) {
    case PointerKind::laser:
      return {"press.primary", "press.secondary", "press.middle"};
    case PointerKind::arrowhead:
      return {"press.primary", "press.secondary", "press.middle", "scroll"};
    default:
      return {};
  }
}

std::optional<double> builtin_mark_clearance(PointerKind kind) {
  switch (kind.kind) {
    case PointerKind::aim:
    case PointerKind::laser:
      return 13.0;
    case PointerKind::arrowhead:
      return 14.3;
    default:
      return std::nullopt;
  }
}

}  // namespace orvane::pointer
