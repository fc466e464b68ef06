#include "orvane/draw/colors.hpp"

#include <algorithm>
#include <cmath>

#include "orvane/base/text.hpp"

namespace orvane::draw {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

bool is_light_color(std::string_view color) {
  std::string_view s = trim(color);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  for (char c : s)
    if (base::hex_digit_value(c) < 0) return true;
  std::string six;
  if (s.size() == 3) {
    for (char c : s) six.append(2, c);
  } else if (s.size() == 6) {
    six = s;
  } else {
    return true;
  }
  auto byte = [&](size_t i) {
    return base::hex_digit_value(six[i]) * 16 + base::hex_digit_value(six[i + 1]);
  };
  return 0.299 * byte(0) + 0.587 * byte(2) + 0.114 * byte(4) > 140;
}

std::optional<std::string> normalize_hex_color(std::string_view color) {
  std::string_view s = trim(color);
  if (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::string out;
  for (char c : s) {
    const int v = base::hex_digit_value(c);
    if (v < 0) return std::nullopt;
    out += kHex[v];
  }
  if (out.size() == 3 || out.size() == 4) {
    std::string doubled;
    for (char c : out) doubled.append(2, c);
    return doubled;
  }
  if (out.size() == 6 || out.size() == 8) return out;
  return std::nullopt;
}

std::string color_with_alpha(std::string_view color, double opacity) {
  auto hex = normalize_hex_color(color);
  if (!hex) return std::string(color);
  // A NaN opacity cannot be clamped to a number; it counts as fully transparent.
  const double o = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
  std::string out = "#" + hex->substr(0, 6);
  if (o >= 1) return out;
  const int a = int(std::clamp(std::round(o * 255), 0.0, 255.0));
  out += kHex[a >> 4];
  out += kHex[a & 15];
  return out;
}

Vec2 invert_point(const Transform& m, double x, double y) {
  const double det = m[0] * m[3] - m[1] * m[2];
  const double inv = det == 0 ? 0 : 1 / det;
  return {(m[3] * (x - m[4]) - m[2] * (y - m[5])) * inv,
          (m[0] * (y - m[5]) - m[1] * (x - m[4])) * inv};
}

}  // namespace orvane::draw
