// CSS colour strings as the canvas reads them: hexadecimal forms, rgb()/rgba(), hsl()/hsla()
// and a short list of names, with a permissive reading of components.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace orvane::canvas {

// Four 32-bit floats, nominally 0..1 (rgb() values above 255 are not clamped).
struct Color {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;
};

// The colour, or nothing when the text is not a colour.
std::optional<Color> parse_css_color(std::string_view text);
// The fourth component of rgb and hsl forms: a number, or a percentage, clamped to 0..1.
std::optional<float> parse_alpha_component(std::string_view text);
// Hue in degrees, saturation and lightness as fractions; answers r, g, b.
std::array<float, 3> hsl_to_rgb(float h, float s, float l);

}  // namespace orvane::canvas
