// Small services of the draw model: colour strings and the inverse of a transform.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orvane/draw/scene_model.hpp"

namespace orvane::draw {

// Light when the colour is no 3- or 6-digit hex colour ("#" optional, blanks ignored), or
// when 0.299r + 0.587g + 0.114b > 140.
bool is_light_color(std::string_view color);
// The hex digits of a 3, 4, 6 or 8-digit hex colour in lower case (short forms doubled).
std::optional<std::string> normalize_hex_color(std::string_view color);
// A hex colour with its alpha replaced by `opacity` (clamped to 0..1; 1 drops the alpha);
// any other colour unchanged.
std::string color_with_alpha(std::string_view color, double opacity);
// The point that `m` maps onto (x, y); (0, 0) when `m` cannot be inverted.
Vec2 invert_point(const Transform& m, double x, double y);

}  // namespace orvane::draw
