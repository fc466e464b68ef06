#include "hud/frame_palette.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace orvane::hud {
namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<double> number_of(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::uint8_t channel_byte(double linear) {
  const double c =
      linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  const double clamped = std::clamp(std::isnan(c) ? 0.0 : c, 0.0, 1.0);
  return static_cast<std::uint8_t>(std::round(clamped * 255.0));
}

}  // namespace

window_frame::Rgb oklch_to_rgb(double lightness, double chroma, double hue_degrees) {
  const double h = hue_degrees * std::numbers::pi / 180.0;
  const double a = chroma * std::cos(h);
  const double b = chroma * std::sin(h);
  const double l_ = lightness + 0.3963377774 * a + 0.2158037573 * b;
  const double m_ = lightness - 0.1055613458 * a - 0.0638541728 * b;
  const double s_ = lightness - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l_ * l_ * l_;
  const double m = m_ * m_ * m_;
  const double s = s_ * s_ * s_;
  const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
  const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
  const double bl = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
  return window_frame::Rgb{channel_byte(r), channel_byte(g), channel_byte(bl)};
}

std::optional<TokenColour> read_token_colour(std::string_view block, std::string_view name) {
  const std::string key = "--" + std::string(name) + ":";
  const auto at = block.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = block.substr(at + key.size());
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front())))
    rest.remove_prefix(1);
  if (!rest.starts_with("oklch(")) return std::nullopt;
  rest.remove_prefix(6);
  const auto close = rest.find(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view args = rest.substr(0, close);
  double alpha = 1.0;
  if (const auto slash = args.find('/'); slash != std::string_view::npos) {
    std::string_view a = trimmed(args.substr(slash + 1));
    if (!a.ends_with('%')) return std::nullopt;
    const auto percent = number_of(a.substr(0, a.size() - 1));
    if (!percent) return std::nullopt;
    alpha = *percent / 100.0;
    args = args.substr(0, slash);
  }
  std::vector<double> parts;
  std::size_t i = 0;
  while (i < args.size() && parts.size() < 3) {
    while (i < args.size() && std::isspace(static_cast<unsigned char>(args[i]))) ++i;
    if (i >= args.size()) break;
    std::size_t j = i;
    while (j < args.size() && !std::isspace(static_cast<unsigned char>(args[j]))) ++j;
    const auto v = number_of(args.substr(i, j - i));
    if (!v) return std::nullopt;
    parts.push_back(*v);
    i = j;
  }
  if (parts.size() < 3) return std::nullopt;
  return TokenColour{oklch_to_rgb(parts[0], parts[1], parts[2]), alpha};
}

std::optional<window_frame::FramePalette> read_frame_palette(std::string_view stylesheet) {
  const auto open = stylesheet.find(":root {");
  if (open == std::string_view::npos) return std::nullopt;
  const auto close = stylesheet.find('}', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view block = stylesheet.substr(open, close - open);
  const auto background = read_token_colour(block, "background");
  if (!background) return std::nullopt;
  const auto foreground = read_token_colour(block, "foreground");
  if (!foreground) return std::nullopt;
  const auto muted = read_token_colour(block, "muted-foreground");
  if (!muted) return std::nullopt;
  const auto border = read_token_colour(block, "border");
  if (!border) return std::nullopt;
  const auto over = [a = border->alpha](std::uint8_t under, std::uint8_t top) {
    const double v = std::round(under * (1.0 - a) + top * a);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  window_frame::FramePalette p;
  p.available = true;
  p.caption = background->colour;
  p.text = foreground->colour;
  p.muted_text = muted->colour;
  p.border = window_frame::Rgb{over(background->colour.r, border->colour.r),
                               over(background->colour.g, border->colour.g),
                               over(background->colour.b, border->colour.b)};
  return p;
}

std::optional<window_frame::FramePalette> theme_frame_palette() {
  return read_frame_palette(theme_stylesheet());
}

}  // namespace orvane::hud
