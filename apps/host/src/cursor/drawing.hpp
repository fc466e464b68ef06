// Cursors drawn as vector art: every CSS cursor keyword the program knows as polygons in a
// unit square (1.0 is the nominal cursor height), rasterised at any pixel size in one of
// the six colour textures, a fill with an outline of another colour.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvane::cursor {

struct Vec2 {
  double x = 0;
  double y = 0;
};
using Polygon = std::vector<Vec2>;

// Closed polygons (the last vertex joins the first); positive signed area is solid,
// negative a hole; non-zero winding over all of them together.
struct CursorShape {
  std::vector<Polygon> polygons;
  Vec2 hotspot;
};

// Straight RGBA rows, top to bottom; hotspot in pixels.
struct CursorBitmap {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double hot_x = 0;
  double hot_y = 0;
};

struct ColourTexture {
  std::string_view id;
  std::string_view label;
  std::uint32_t fill;     // 0xRRGGBB
  std::uint32_t outline;  // 0xRRGGBB
};
extern const std::array<ColourTexture, 6> kColourTextures;
// The row of a texture id; any id not in the table draws as "black".
const ColourTexture& colour_texture(std::string_view id);

double signed_area(const Polygon& p);

// The shape of a keyword; none for "none" and keywords the table does not have.
std::optional<CursorShape> build_cursor_shape(std::string_view keyword);

// Draws the keyword at `size` pixels per unit in the texture, alpha scaled by `opacity`
// (clamped to 0..1). None for a size below 4 or not finite, a keyword without a shape, or
// a picture too large to hold.
std::optional<CursorBitmap> draw_cursor_sprite(std::string_view texture, double opacity,
                                               std::string_view keyword, double size);

}  // namespace orvane::cursor
