#include "orvane/canvas/css_color.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "orvane/base/text.hpp"
#include "text_util.hpp"

namespace orvane::canvas {
namespace {

using detail::parse_float;

std::optional<Color> parse_hex(std::string_view digits) {
  int v[8];
  if (digits.size() > 8) return std::nullopt;
  for (size_t i = 0; i < digits.size(); ++i)
    if ((v[i] = base::hex_digit_value(digits[i])) < 0) return std::nullopt;
  float c[4] = {0, 0, 0, 255};
  switch (digits.size()) {
    case 3:
    case 4:
      for (size_t i = 0; i < digits.size(); ++i) c[i] = float(v[i] * 17);
      break;
    case 6:
    case 8:
      for (size_t i = 0; i < digits.size() / 2; ++i) c[i] = float(v[2 * i] * 16 + v[2 * i + 1]);
      break;
    default:
      return std::nullopt;
  }
  return Color{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, c[3] / 255.0f};
}

// Pieces of the component list: split at white space, "," and "/", empty pieces dropped.
std::vector<std::string_view> components(std::string_view inner) {
  while (!inner.empty() && inner.back() == ')') inner.remove_suffix(1);
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < inner.size()) {
    size_t sep = 0;
    if (inner[i] == ',' || inner[i] == '/')
      sep = 1;
    else
      sep = detail::white_space_len(inner, i);
    if (sep) {
      if (i > start) out.push_back(inner.substr(start, i - start));
      i += sep;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < inner.size()) out.push_back(inner.substr(start));
  return out;
}

std::optional<float> rgb_component(std::string_view p) {
  if (!p.empty() && p.back() == '%') {
    auto v = parse_float(p.substr(0, p.size() - 1));
    if (!v) return std::nullopt;
    return *v / 100.0f;
  }
  auto v = parse_float(p);
  if (!v) return std::nullopt;
  return *v / 255.0f;
}

std::optional<float> alpha_of(const std::vector<std::string_view>& parts) {
  if (parts.size() < 4) return 1.0f;
  return parse_alpha_component(parts[3]);
}

std::string_view strip_percent(std::string_view p) {
  while (!p.empty() && p.back() == '%') p.remove_suffix(1);
  return p;
}

}  // namespace

std::optional<float> parse_alpha_component(std::string_view text) {
  std::string_view t = detail::trim_unicode(text);
  std::optional<float> v;
  if (!t.empty() && t.back() == '%') {
    v = parse_float(t.substr(0, t.size() - 1));
    if (v) *v /= 100.0f;
  } else {
    v = parse_float(t);
  }
  if (!v) return std::nullopt;
  if (std::isnan(*v)) return v;
  return std::clamp(*v, 0.0f, 1.0f);
}

std::array<float, 3> hsl_to_rgb(float h, float s, float l) {
  const float hh = std::fmod(std::fmod(h, 360.0f) + 360.0f, 360.0f) / 360.0f;
  if (s == 0.0f) return {l, l, l};
  const float q = l < 0.5f ? l * (1.0f + s) : l + s - l * s;
  const float p = 2.0f * l - q;
  auto hue = [&](float t) {
    if (t < 0.0f) t += 1.0f;
    if (t > 1.0f) t -= 1.0f;
    if (t < 1.0f / 6.0f) return p + (q - p) * 6.0f * t;
    if (t < 0.5f) return q;
    if (t < 2.0f / 3.0f) return p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
    return p;
  };
  return {hue(hh + 1.0f / 3.0f), hue(hh), hue(hh - 1.0f / 3.0f)};
}

std::optional<Color> parse_css_color(std::string_view text) {
  const std::string_view t = detail::trim_unicode(text);
  if (t.empty()) return std::nullopt;
  if (t[0] == '#') return parse_hex(t.substr(1));

  const std::string lower = detail::ascii_lower(t);
  const std::string_view lv = lower;
  auto starts = [&](std::string_view p) { return lv.substr(0, p.size()) == p; };
  size_t open = 0;
  bool rgb = false, hsl = false;
  if (starts("rgba("))
    rgb = true, open = 5;
  else if (starts("rgb("))
    rgb = true, open = 4;
  else if (starts("hsla("))
    hsl = true, open = 5;
  else if (starts("hsl("))
    hsl = true, open = 4;

  if (rgb || hsl) {
    const auto parts = components(lv.substr(open));
    if (parts.size() < 3) return std::nullopt;
    const auto alpha = alpha_of(parts);
    if (!alpha) return std::nullopt;
    if (rgb) {
      auto r = rgb_component(parts[0]), g = rgb_component(parts[1]), b = rgb_component(parts[2]);
      if (!r || !g || !b) return std::nullopt;
      return Color{*r, *g, *b, *alpha};
    }
    std::string_view hue = parts[0];
    if (hue.size() >= 3 && hue.substr(hue.size() - 3) == "deg") hue.remove_suffix(3);
    auto h = parse_float(hue), s = parse_float(strip_percent(parts[1])),
         l = parse_float(strip_percent(parts[2]));
    if (!h || !s || !l) return std::nullopt;
    const auto c = hsl_to_rgb(*h, *s / 100.0f, *l / 100.0f);
    return Color{c[0], c[1], c[2], *alpha};
  }

  struct Named {
    std::string_view name;
    Color color;
  };
  static constexpr Named names[] = {
      {"black", {0, 0, 0, 1}},         {"white", {1, 1, 1, 1}},
      {"red", {1, 0, 0, 1}},           {"green", {0, 0.5f, 0, 1}},
      {"blue", {0, 0, 1, 1}},          {"yellow", {1, 1, 0, 1}},
      {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"grey", {0.5f, 0.5f, 0.5f, 1}},
      {"transparent", {0, 0, 0, 0}},
  };
  for (const Named& n : names)
    if (lv == n.name) return n.color;
  return std::nullopt;
}

}  // namespace orvane::canvas
