#include "lent_pointer/sprites.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"

namespace orvane::lent_pointer {

namespace {

struct Pt {
  double x, y;
};
constexpr Pt kOutline[] = {{0, 0},    {11.5, 11.5}, {6.5, 11.5}, {9.5, 17.5},
                           {7, 18.5}, {4, 12.5},    {0, 16}};
constexpr Pt kFill[] = {{0.9, 1.62},   {10.33, 11.05}, {6.23, 11.05}, {8.69, 15.97},
                        {6.64, 16.79}, {4.18, 11.87},  {0.9, 14.74}};

// Even-odd rule, counting the edges crossed to the right of the point.
template <std::size_t N>
bool inside(const Pt (&poly)[N], double x, double y) {
  bool in = false;
  for (std::size_t i = 0, j = N - 1; i < N; j = i++) {
    const Pt a = poly[i], b = poly[j];
    if ((a.y > y) != (b.y > y)) {
      const double cross = a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y);
      if (x < cross) in = !in;
    }
  }
  return in;
}

std::uint32_t pixel_side(double v) {
  const double c = std::ceil(v);
  if (!(c > 0)) return 0;
  return c >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(c);
}

// The largest PNG a sprite may hold, decoded.
constexpr std::size_t kMaxSpriteBytes = std::size_t(kMaxSpriteSide) * kMaxSpriteSide * 4;

}  // namespace

Result<LentSprite> decode_sprite(std::string_view png, std::array<double, 2> size,
                                 std::array<double, 2> hotspot) {
  if (png.size() > kMaxSpriteText) return fail("the sprite's text is longer than 1 MiB");
  if (png.size() < kSpritePrefix.size() || png.substr(0, kSpritePrefix.size()) != kSpritePrefix) {
    return fail("the sprite is not a PNG data URL");
  }
  for (double v : {size[0], size[1], hotspot[0], hotspot[1]}) {
    if (!std::isfinite(v)) return fail("the sprite's size or hotspot is not a number");
  }
  auto bytes = base::base64_decode(png.substr(kSpritePrefix.size()));
  if (!bytes) return fail("the sprite's Base64 does not decode");
  auto picture = pixels::decode_png(std::span<const std::uint8_t>(*bytes), kMaxSpriteBytes);
  if (!picture) return fail("the sprite is not a PNG within 256 x 256 pixels");
  if (picture->width == 0 || picture->height == 0 || picture->width > kMaxSpriteSide ||
      picture->height > kMaxSpriteSide) {
    return fail("the sprite is not a PNG within 256 x 256 pixels");
  }
  auto out = std::make_shared<std::vector<std::uint8_t>>(picture->pixels.size());
  const auto& in = picture->pixels;
  for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
    const unsigned a = in[i + 3];
    (*out)[i + 0] = static_cast<std::uint8_t>((in[i + 2] * a + 127) / 255);
    (*out)[i + 1] = static_cast<std::uint8_t>((in[i + 1] * a + 127) / 255);
    (*out)[i + 2] = static_cast<std::uint8_t>((in[i + 0] * a + 127) / 255);
    (*out)[i + 3] = static_cast<std::uint8_t>(a);
  }
  LentSprite s;
  s.pixels = std::move(out);
  s.width = size[0];
  s.height = size[1];
  s.hotspot_x = hotspot[0];
  s.hotspot_y = hotspot[1];
  s.pixel_width = picture->width;
  s.pixel_height = picture->height;
  return s;
}

LentSprite builtin_arrow(double scale) {
  const double s = std::max(std::isfinite(scale) ? scale : 1.0, 1.0);
  const std::uint32_t w = pixel_side(12 * s), h = pixel_side(19 * s);
  auto buf = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 4, 0);
  constexpr double kOffsets[] = {0.125, 0.375, 0.625, 0.875};
  for (std::uint32_t py = 0; py < h; ++py) {
    for (std::uint32_t px = 0; px < w; ++px) {
      unsigned f = 0, r = 0;
      for (double oy : kOffsets) {
        for (double ox : kOffsets) {
          const double x = (px + ox) / s, y = (py + oy) / s;
          if (inside(kFill, x, y)) {
            ++f;
          } else if (inside(kOutline, x, y)) {
            ++r;
          }
        }
      }
      std::uint8_t* p = buf->data() + (std::size_t(py) * w + px) * 4;
      p[0] = p[1] = p[2] = static_cast<std::uint8_t>(r * 255 / 16);
      p[3] = static_cast<std::uint8_t>((f + r) * 255 / 16);
    }
  }
  LentSprite out;
  out.pixels = std::move(buf);
  out.width = w / s;
  out.height = h / s;
  out.pixel_width = w;
  out.pixel_height = h;
  return out;
}

}  // namespace orvane::lent_pointer
