#include <algorithm>
#include <cstring>

#include "orvane/pixels/pixels.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {
namespace {

// The loops below work on whole 32-bit pixels with plain integer operations and no
// data-dependent branch, so that the compiler turns them into vector code: two channels
// share a word (bits 0-7 and 16-23, or 8-15 and 24-31 shifted down), each in 16 bits of
// room for its product with an alpha.

constexpr uint32_t kPairs = 0x00FF00FF;
using loop::alpha_of;
using loop::kAlphaShift;
using loop::load_word;
using loop::store_word;

inline uint32_t with_alpha(uint32_t w, uint32_t a) {
  return (w & ~(0xFFu << kAlphaShift)) | a << kAlphaShift;
}

// (v + 127) / 255 for v up to 65025, i.e. v / 255 rounded.
inline uint32_t div255_round(uint32_t v) {
  v += 128;
  return (v + (v >> 8)) >> 8;
}
// v / 255 rounded down, v up to 65025.
inline uint32_t div255_floor(uint32_t v) {
  return (v + 1 + (v >> 8)) >> 8;
}
// div255_round on both 16-bit halves of a word at once.
inline uint32_t div255_round_pairs(uint32_t v) {
  v += 0x00800080;
  return ((v + ((v >> 8) & kPairs)) >> 8) & kPairs;
}
// Both 16-bit halves (each at most 510) capped at 255.
inline uint32_t cap255_pairs(uint32_t v) {
  return (v | ((v >> 8) & 0x00010001) * 0xFF) & kPairs;
}

// Premultiplied `top` over `under`, every channel min(255, round(under × (255 − a) / 255) +
// top), with the alpha rounded like the colours; a transparent top leaves `under` whole
// (whatever its colour bytes say).
inline uint32_t premul_over_word(uint32_t top, uint32_t under) {
  const uint32_t a = alpha_of(top), f = 255 - a;
  const uint32_t even = cap255_pairs(div255_round_pairs((under & kPairs) * f) + (top & kPairs));
  const uint32_t odd =
      cap255_pairs(div255_round_pairs(((under >> 8) & kPairs) * f) + ((top >> 8) & kPairs));
  const uint32_t out = even | odd << 8;
  return a == 0 ? under : out;
}

// The same with the alpha a + (255 − a) × under's alpha / 255 rounded down.
inline uint32_t premul_over_word_floor_alpha(uint32_t top, uint32_t under) {
  const uint32_t a = alpha_of(top);
  const uint32_t out = with_alpha(premul_over_word(top, under),
                                  a + div255_floor((255 - a) * alpha_of(under)));
  return a == 0 ? under : out;
}

// Straight-alpha `top` over `under` at alpha `a`: colours (top × a + under × (255 − a) + 127)
// / 255, alpha a + (255 − a) × under's alpha / 255 rounded down. Alpha 255 gives `top`'s
// colours at alpha 255 and alpha 0 gives `under`, so no pixel needs a case of its own.
inline uint32_t straight_over_word(uint32_t top, uint32_t under, uint32_t a) {
  const uint32_t ia = 255 - a;
  const uint32_t even = div255_round_pairs((top & kPairs) * a + (under & kPairs) * ia);
  const uint32_t odd =
      div255_round_pairs(((top >> 8) & kPairs) * a + ((under >> 8) & kPairs) * ia);
  return with_alpha(even | odd << 8, a + div255_floor(ia * alpha_of(under)));
}

}  // namespace

ORVANE_PIXEL_LOOP
void blend_premultiplied_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t i = 0; i < n; ++i)
    store_word(d + i * 4, premul_over_word_floor_alpha(load_word(s + i * 4), load_word(d + i * 4)));
}

ORVANE_PIXEL_LOOP
void blend_premultiplied_over_packed(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t i = 0; i < n; ++i)
    store_word(d + i * 4, premul_over_word(load_word(s + i * 4), load_word(d + i * 4)));
}

ORVANE_PIXEL_LOOP
void blend_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t top = load_word(s + i * 4);
    store_word(d + i * 4, straight_over_word(top, load_word(d + i * 4), alpha_of(top)));
  }
}

ORVANE_PIXEL_LOOP
void blend_over_masked(std::span<uint8_t> dst, std::span<const uint8_t> src,
                       std::span<const uint8_t> mask) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  const size_t masked = std::min(n, mask.size() / 4);
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  const uint8_t* m = mask.data();
  for (size_t i = 0; i < masked; ++i) {
    const uint32_t top = load_word(s + i * 4);
    const uint32_t a = div255_round(alpha_of(load_word(m + i * 4)) * alpha_of(top));
    store_word(d + i * 4, straight_over_word(top, load_word(d + i * 4), a));
  }
  // Where the mask ends the source counts as unmasked.
  if (masked < n) blend_over(dst.subspan(masked * 4), src.subspan(masked * 4));
}

ORVANE_PIXEL_LOOP
void composite_premultiplied_over(std::span<uint32_t> out, std::span<const uint32_t> layer,
                                  std::span<const uint32_t> backdrop) {
  const size_t n = std::min({out.size(), layer.size(), backdrop.size()});
  uint32_t* o = out.data();
  const uint32_t* l = layer.data();
  const uint32_t* b = backdrop.data();
  // Blocks of a layer that is all transparent or all opaque are copies (the rule gives the
  // backdrop or the layer there); the others blend in a fixed-length loop.
  constexpr size_t kBlock = 32;
  size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    uint32_t any = 0, all = ~0u;
    for (size_t j = i; j < i + kBlock; ++j) any |= l[j], all &= l[j];
    if (alpha_of(any) == 0) {
      if (o != b) std::memmove(o + i, b + i, kBlock * 4);
    } else if (alpha_of(all) == 255) {
      if (o != l) std::memmove(o + i, l + i, kBlock * 4);
    } else {
      for (size_t j = i; j < i + kBlock; ++j) o[j] = premul_over_word(l[j], b[j]);
    }
  }
  for (; i < n; ++i) o[i] = premul_over_word(l[i], b[i]);
}

ORVANE_PIXEL_LOOP
size_t rgba_to_premultiplied_argb(std::span<const uint8_t> src, uint32_t width,
                                  std::span<uint8_t> dst, size_t dst_stride) {
  if (width == 0 || dst_stride == 0) return 0;
  const size_t row_bytes = size_t(width) * 4;
  size_t rows = std::min((dst.size() + dst_stride - 1) / dst_stride, src.size() / row_bytes);
  // A destination row must hold a whole source row; the last one may not.
  while (rows > 0 && (rows - 1) * dst_stride + row_bytes > dst.size()) --rows;
  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* s = src.data() + r * row_bytes;
    uint8_t* d = dst.data() + r * dst_stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = s + size_t(x) * 4;
      const uint32_t a = p[3];
      // Red and blue side by side in one word, green alone.
      const uint32_t rb = div255_round_pairs((uint32_t(p[0]) | uint32_t(p[2]) << 16) * a);
      const uint32_t g = div255_round(uint32_t(p[1]) * a);
      const uint32_t word = a << 24 | (rb & 0xFF) << 16 | g << 8 | rb >> 16;
      std::memcpy(d + size_t(x) * 4, &word, 4);
    }
  }
  return rows;
}

std::array<std::uint8_t, 4> recover_straight_pixel(const std::uint8_t* black,
                                                   const std::uint8_t* white) {
  int sum = 0;
  for (int c = 0; c < 3; ++c) sum += std::max(0, int(white[c]) - int(black[c]));
  const int k = (sum + 1) / 3;
  const int a = black[3];
  if (k >= a) return {0, 0, 0, 0};
  const int alpha = a - k;
  std::array<std::uint8_t, 4> out{};
  for (int c = 0; c < 3; ++c) {
    out[c] = static_cast<std::uint8_t>(std::min(255, (black[c] * 255 + alpha / 2) / alpha));
  }
  out[3] = static_cast<std::uint8_t>(alpha);
  return out;
}

std::vector<std::uint8_t> alpha_from_black_and_white(std::span<const std::uint8_t> black,
                                                     std::span<const std::uint8_t> white) {
  const std::size_t n = std::min(black.size(), white.size()) / 4 * 4;
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; i += 4) {
    const auto px = recover_straight_pixel(&black[i], &white[i]);
    std::memcpy(&out[i], px.data(), 4);
  }
  return out;
}

}  // namespace orvane::pixels
