// The borrower's cursor sprites: a PNG data URL decoded only within limits (the text at
// most 1 MiB, the picture at most 256 x 256 pixels) into premultiplied BGRA, and the
// built-in arrow drawn when no sprite is known.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::lent_pointer {

inline constexpr std::string_view kSpritePrefix = "data:image/png;base64,";
inline constexpr std::size_t kMaxSpriteText = std::size_t(1) << 20;
inline constexpr std::uint32_t kMaxSpriteSide = 256;

// A cursor picture: premultiplied BGRA rows, its size in points and its hotspot as fractions
// of that size.
struct LentSprite {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  double width = 0, height = 0;
  double hotspot_x = 0, hotspot_y = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
};

// A borrower's sprite decoded: the text must be a PNG data URL within the limits above, the
// size and hotspot finite numbers. The error says what was wrong.
Result<LentSprite> decode_sprite(std::string_view png, std::array<double, 2> size,
                                 std::array<double, 2> hotspot);
// The built-in arrow for a surface scale: 12 x 19 points, hotspot at its tip.
LentSprite builtin_arrow(double scale);

}  // namespace orvane::lent_pointer
