// Icon and cursor pictures as straight-alpha RGBA: colour pictures with an alpha channel,
// colour pictures whose transparency lives in a mask, monochrome AND/XOR masks, and the
// 32-bit ARGB words of window icons and cursor images.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::hud {

// R, G, B, A per pixel, straight alpha, rows top-down, packed.
struct IconPixels {
  std::vector<std::uint8_t> pixels;
  double hotspot_x = 0.0;
  double hotspot_y = 0.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// B, G, R, A per pixel, rows top-down, packed.
struct BitmapPixels {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest pixel buffers read for a cursor and for a window icon in a preview.
inline constexpr std::size_t kCursorMaxBytes = 0x400000;
inline constexpr std::size_t kPreviewIconMaxBytes = 0x40000;

// Whether a width x height picture of 4 bytes per pixel is a picture (both sides above 0)
// that fits `max_bytes`.
bool bitmap_fits(std::int64_t width, std::int64_t height, std::size_t max_bytes);

// A colour picture: its own alpha when any pixel has one, else the mask's (a mask pixel
// whose first byte is 0 is opaque); a missing mask, one of another width or a shorter one
// makes every pixel opaque.
IconPixels colour_icon_to_rgba(const BitmapPixels& colour, const std::optional<BitmapPixels>& mask,
                               double hotspot_x, double hotspot_y);
// A monochrome picture: the AND mask in the top half, the XOR mask in the bottom half.
// None when the mask's height is odd or 0.
std::optional<IconPixels> monochrome_icon_to_rgba(const BitmapPixels& mask, double hotspot_x,
                                                  double hotspot_y);
// 32-bit 0xAARRGGBB words, row by row (window icons and cursor images of the X server);
// `premultiplied` words are brought back to straight alpha. None when the words are too
// few for the size or the picture does not fit `max_bytes`.
std::optional<IconPixels> argb_words_to_rgba(std::span<const std::uint32_t> words,
                                             std::uint32_t width, std::uint32_t height,
                                             bool premultiplied, double hotspot_x, double hotspot_y,
                                             std::size_t max_bytes);

}  // namespace orvane::hud
