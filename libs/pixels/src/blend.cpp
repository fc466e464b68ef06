#include <algorithm>
#include <cstring>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {
namespace {

inline uint32_t div255_round(uint32_t v) {
  return (v + 127) / 255;
}

// One premultiplied source-over pixel; `rounded_alpha` picks the packed form's alpha.
inline void premul_over_pixel(uint8_t* d, const uint8_t* s, bool rounded_alpha) {
  const uint32_t a = s[3];
  if (a == 255) {
    std::memcpy(d, s, 4);
    return;
  }
  if (a == 0) return;
  const uint32_t f = 255 - a;
  for (int c = 0; c < 3; ++c)
    d[c] = uint8_t(std::min<uint32_t>(255, div255_round(d[c] * f) + s[c]));
  const uint32_t da = d[3];
  d[3] = uint8_t(
      std::min<uint32_t>(255, rounded_alpha ? div255_round(da * f) + a : a + (f * da) / 255));
}

// Length of the run of pixels from `i` whose effective alpha is 255.
template <class Opaque>
size_t opaque_run(size_t i, size_t n, Opaque opaque) {
  size_t j = i;
  while (j < n && opaque(j)) ++j;
  return j - i;
}

inline void straight_over_pixel(uint8_t* d, const uint8_t* s, uint32_t a) {
  const uint32_t ia = 255 - a;
  for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * ia + 127) / 255);
  d[3] = uint8_t(std::min<uint32_t>(255, a + (ia * d[3]) / 255));
}

}  // namespace

void blend_premultiplied_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t chunks = std::min(dst.size(), src.size()) / 16;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t k = 0; k < chunks; ++k, d += 16, s += 16) {
    // Alpha is the fourth byte of each pixel; a chunk of four transparent pixels is skipped.
    if ((s[3] | s[7] | s[11] | s[15]) == 0) continue;
    for (int p = 0; p < 16; p += 4) premul_over_pixel(d + p, s + p, false);
  }
  const size_t pixels = std::min(dst.size(), src.size()) / 4;
  for (size_t p = chunks * 4; p < pixels; ++p)
    premul_over_pixel(dst.data() + p * 4, src.data() + p * 4, false);
}

void blend_premultiplied_over_packed(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t pixels = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t p = 0; p < pixels; ++p) premul_over_pixel(d + p * 4, s + p * 4, true);
}

void blend_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  size_t i = 0;
  while (i < n) {
    const uint32_t a = s[i * 4 + 3];
    if (a == 255) {
      const size_t run = opaque_run(i, n, [&](size_t j) { return s[j * 4 + 3] == 255; });
      std::memcpy(d + i * 4, s + i * 4, run * 4);
      i += run;
      continue;
    }
    if (a != 0) straight_over_pixel(d + i * 4, s + i * 4, a);
    ++i;
  }
}

void blend_over_masked(std::span<uint8_t> dst, std::span<const uint8_t> src,
                       std::span<const uint8_t> mask) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  const size_t mask_pixels = mask.size() / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  auto mask_at = [&](size_t j) -> uint32_t { return j < mask_pixels ? mask[j * 4 + 3] : 255; };
  size_t i = 0;
  while (i < n) {
    const uint32_t ma = mask_at(i) * s[i * 4 + 3];
    if (ma > 64897) {
      const size_t run =
          opaque_run(i, n, [&](size_t j) { return mask_at(j) * s[j * 4 + 3] > 64897; });
      std::memcpy(d + i * 4, s + i * 4, run * 4);
      i += run;
      continue;
    }
    const uint32_t e = (ma + 127) / 255;
    if (e != 0) straight_over_pixel(d + i * 4, s + i * 4, e);
    ++i;
  }
}

void composite_premultiplied_over(std::span<uint32_t> out, std::span<const uint32_t> layer,
                                  std::span<const uint32_t> backdrop) {
  const size_t n = std::min({out.size(), layer.size(), backdrop.size()});
  for (size_t i = 0; i < n; ++i) {
    // Work on the bytes so that the alpha is the fourth byte whatever the word order.
    uint8_t l[4], b[4], o[4];
    std::memcpy(l, &layer[i], 4);
    const uint32_t a = l[3];
    if (a == 255) {
      out[i] = layer[i];
      continue;
    }
    if (a == 0) {
      out[i] = backdrop[i];
      continue;
    }
    std::memcpy(b, &backdrop[i], 4);
    const uint32_t f = 255 - a;
    for (int c = 0; c < 4; ++c)
      o[c] = uint8_t(std::min<uint32_t>(255, div255_round(b[c] * f) + l[c]));
    std::memcpy(&out[i], o, 4);
  }
}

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
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
      const uint32_t a = s[3];
      const uint32_t word = a << 24 | div255_round(s[0] * a) << 16 | div255_round(s[1] * a) << 8 |
                            div255_round(s[2] * a);
      std::memcpy(d, &word, 4);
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
