#include "hud/icon_pixels.hpp"

#include <algorithm>

namespace orvane::hud {

bool bitmap_fits(std::int64_t width, std::int64_t height, std::size_t max_bytes) {
  if (width <= 0 || height <= 0) return false;
  const auto bytes =
      static_cast<unsigned __int128>(width) * static_cast<unsigned __int128>(height) * 4;
  return bytes <= max_bytes;
}

IconPixels colour_icon_to_rgba(const BitmapPixels& colour, const std::optional<BitmapPixels>& mask,
                               double hotspot_x, double hotspot_y) {
  IconPixels out;
  out.hotspot_x = hotspot_x;
  out.hotspot_y = hotspot_y;
  out.width = static_cast<std::uint32_t>(std::max(colour.width, 0));
  out.height = static_cast<std::uint32_t>(std::max(colour.height, 0));
  out.pixels = colour.pixels;
  bool any_alpha = false;
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    std::swap(out.pixels[i], out.pixels[i + 2]);
    any_alpha = any_alpha || out.pixels[i + 3] != 0;
  }
  if (any_alpha) return out;
  const bool mask_usable = mask && mask->width == colour.width && mask->height >= colour.height;
  for (std::size_t i = 0; i + 3 < out.pixels.size(); i += 4) {
    if (!mask_usable) {
      out.pixels[i + 3] = 255;
    } else {
      const bool beyond = i >= mask->pixels.size();
      out.pixels[i + 3] = beyond || mask->pixels[i] == 0 ? 255 : 0;
    }
  }
  return out;
}

std::optional<IconPixels> monochrome_icon_to_rgba(const BitmapPixels& mask, double hotspot_x,
                                                  double hotspot_y) {
  if (mask.height <= 0 || mask.height % 2 != 0 || mask.width <= 0) return std::nullopt;
  IconPixels out;
  out.hotspot_x = hotspot_x;
  out.hotspot_y = hotspot_y;
  out.width = static_cast<std::uint32_t>(mask.width);
  out.height = static_cast<std::uint32_t>(mask.height / 2);
  const std::size_t count = std::size_t{out.width} * out.height;
  out.pixels.assign(count * 4, 0);
  const auto byte_at = [&](std::size_t pixel) -> std::optional<std::uint8_t> {
    const std::size_t at = pixel * 4;
    if (at >= mask.pixels.size()) return std::nullopt;
    return mask.pixels[at];
  };
  for (std::size_t p = 0; p < count; ++p) {
    const auto and_bit = byte_at(p);
    const auto xor_bit = byte_at(p + count);
    std::uint8_t value = 0;
    std::uint8_t alpha = 0;
    if (!and_bit) {
      value = xor_bit.value_or(0) != 0 ? 255 : 0;
      alpha = 255;
    } else if (!xor_bit) {
      alpha = *and_bit == 0 ? 255 : 0;
    } else if (*and_bit == 0) {
      value = *xor_bit != 0 ? 255 : 0;
      alpha = 255;
    } else if (*xor_bit != 0) {
      alpha = 255;  // an inverting pixel: shown as opaque black
    }
    std::uint8_t* px = &out.pixels[p * 4];
    px[0] = px[1] = px[2] = value;
    px[3] = alpha;
  }
  return out;
}

std::optional<IconPixels> argb_words_to_rgba(std::span<const std::uint32_t> words,
                                             std::uint32_t width, std::uint32_t height,
                                             bool premultiplied, double hotspot_x, double hotspot_y,
                                             std::size_t max_bytes) {
  if (!bitmap_fits(width, height, max_bytes)) return std::nullopt;
  const std::size_t count = std::size_t{width} * height;
  if (words.size() < count) return std::nullopt;
  IconPixels out;
  out.hotspot_x = hotspot_x;
  out.hotspot_y = hotspot_y;
  out.width = width;
  out.height = height;
  out.pixels.resize(count * 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t w = words[i];
    const std::uint32_t a = w >> 24;
    std::uint32_t r = (w >> 16) & 0xff, g = (w >> 8) & 0xff, b = w & 0xff;
    if (premultiplied && a != 0 && a != 255) {
      r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
      g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
      b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
    }
    std::uint8_t* px = &out.pixels[i * 4];
    px[0] = static_cast<std::uint8_t>(r);
    px[1] = static_cast<std::uint8_t>(g);
    px[2] = static_cast<std::uint8_t>(b);
    px[3] = static_cast<std::uint8_t>(a);
  }
  return out;
}

}  // namespace orvane::hud
