#include "orvane/framing/color.hpp"

#include "orvane/base/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace orvane::framing {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

Rgba parse_hex_color(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  const size_t n = text.size();
  if (n != 3 && n != 4 && n != 6 && n != 8) return Rgba{};
  for (char c : text)
    if (base::hex_digit_value(c) < 0) return Rgba{};
  double ch[4] = {0, 0, 0, 255};
  const size_t count = (n == 3 || n == 6) ? 3 : 4;
  const size_t width = n <= 4 ? 1 : 2;
  for (size_t i = 0; i < count; ++i) {
    if (width == 1) {
      const int d = base::hex_digit_value(text[i]);
      ch[i] = d * 16 + d;
    } else {
      ch[i] = base::hex_digit_value(text[2 * i]) * 16 + base::hex_digit_value(text[2 * i + 1]);
    }
  }
  return Rgba{ch[0], ch[1], ch[2], ch[3] / 255.0};
}

std::string rgba_text(const Rgba& c) {
  auto channel = [](double v) { return shortest(std::floor(v + 0.5)); };
  std::string alpha;
  if (std::isfinite(c.a) && c.a == std::floor(c.a) && std::abs(c.a) < 1e15) {
    alpha = std::to_string(static_cast<long long>(c.a));
  } else {
    alpha = shortest(c.a);
  }
  return "rgba(" + channel(c.r) + ", " + channel(c.g) + ", " + channel(c.b) + ", " + alpha + ")";
}

uint32_t next_gradient_handle() {
  thread_local uint32_t counter = 0;
  const uint32_t handle = 0x7F000000u + counter;
  counter = (counter + 1) % 64;
  return handle;
}

uint32_t linear_gradient_across(canvas::Canvas2d& canvas, const Box& box, double angle) {
  const double t = (angle - 90) * std::numbers::pi / 180;
  const double half = std::hypot(box.w, box.h) / 2;
  const double cx = box.x + box.w / 2, cy = box.y + box.h / 2;
  const double dx = half * std::cos(t), dy = half * std::sin(t);
  const uint32_t handle = next_gradient_handle();
  const double args[] = {cx - dx, cy - dy, cx + dx, cy + dy};
  canvas.create_gradient(handle, canvas::GradientKind::linear, args);
  return handle;
}

uint32_t gradient_on_canvas(canvas::Canvas2d& canvas, const Box& box, double angle,
                            plugin_api::GradientShape shape,
                            std::optional<std::pair<double, double>> origin,
                            std::span<const plugin_api::PaintStop> stops) {
  uint32_t handle = 0;
  if (shape == plugin_api::GradientShape::linear) {
    handle = linear_gradient_across(canvas, box, angle);
  } else {
    double ox = 0.5, oy = 0.5;
    if (origin) {
      ox = std::clamp(origin->first, 0.0, 1.0);
      oy = std::clamp(origin->second, 0.0, 1.0);
    }
    const double cx = box.x + ox * box.w, cy = box.y + oy * box.h;
    handle = next_gradient_handle();
    if (shape == plugin_api::GradientShape::radial) {
      const double fx = std::max(std::abs(cx - box.x), std::abs(box.x + box.w - cx));
      const double fy = std::max(std::abs(cy - box.y), std::abs(box.y + box.h - cy));
      const double args[] = {cx, cy, 0, cx, cy, std::hypot(fx, fy)};
      canvas.create_gradient(handle, canvas::GradientKind::radial, args);
    } else {
      const double args[] = {(angle - 90) * std::numbers::pi / 180, cx, cy};
      canvas.create_gradient(handle, canvas::GradientKind::conic, args);
    }
  }
  for (const auto& s : stops)
    canvas.add_color_stop(handle, std::clamp(s.offset, 0.0, 1.0), s.color);
  return handle;
}

}  // namespace orvane::framing
