#include <algorithm>
#include <cstring>
#include <vector>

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

// The rule a pixel at a time; the output may be the layer or the backdrop itself.
void composite_words(uint8_t* out, const uint8_t* layer, const uint8_t* backdrop, size_t n) {
  for (size_t i = 0; i < n; ++i)
    store_word(out + i * 4,
               premul_over_word(load_word(layer + i * 4), load_word(backdrop + i * 4)));
}

// Straight-alpha `src` over `dst` in place, each alpha scaled by the mask's when there is one.
ORVANE_PIXEL_LOOP
void straight_words(uint8_t* dst, const uint8_t* src, const uint8_t* mask, size_t n) {
  if (mask == nullptr) {
    for (size_t i = 0; i < n; ++i) {
      const uint32_t top = load_word(src + i * 4);
      store_word(dst + i * 4, straight_over_word(top, load_word(dst + i * 4), alpha_of(top)));
    }
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    const uint32_t top = load_word(src + i * 4);
    const uint32_t a = div255_round(alpha_of(load_word(mask + i * 4)) * alpha_of(top));
    store_word(dst + i * 4, straight_over_word(top, load_word(dst + i * 4), a));
  }
}

#if ORVANE_PIXEL_SIMD_X86
// The compositing rule above on whole registers: the colour bytes split into the low and
// high byte of 16-bit lanes, multiplied by 255 − alpha, divided by 255 with rounding
// ((v + 128) × 257 >> 16, the same as div255_round for v up to 65025), joined again and
// added to the top with unsigned saturation (the cap at 255). The output may be the layer
// or the backdrop itself: each group of pixels is read whole before it is written.
inline __m128i premul_over_sse2(__m128i top, __m128i under) {
  const __m128i low = _mm_set1_epi16(0xFF);
  const __m128i a = _mm_srli_epi32(top, 24);
  const __m128i f = _mm_xor_si128(_mm_or_si128(a, _mm_slli_epi32(a, 16)), low);
  const __m128i half = _mm_set1_epi16(128), by257 = _mm_set1_epi16(257);
  const __m128i even =
      _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(under, low), f), half), by257);
  const __m128i odd =
      _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(_mm_srli_epi16(under, 8), f), half), by257);
  const __m128i sum = _mm_adds_epu8(_mm_or_si128(even, _mm_slli_epi16(odd, 8)), top);
  const __m128i clear = _mm_cmpeq_epi32(a, _mm_setzero_si128());
  return _mm_or_si128(_mm_and_si128(clear, under), _mm_andnot_si128(clear, sum));
}

void composite_sse2(uint8_t* out, const uint8_t* layer, const uint8_t* backdrop, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + i * 4));
    const __m128i under = _mm_loadu_si128(reinterpret_cast<const __m128i*>(backdrop + i * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), premul_over_sse2(top, under));
  }
  composite_words(out + i * 4, layer + i * 4, backdrop + i * 4, n - i);
}

[[gnu::target("avx2")]] inline __m256i premul_over_avx2(__m256i top, __m256i under) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const __m256i a = _mm256_srli_epi32(top, 24);
  const __m256i f = _mm256_xor_si256(_mm256_or_si256(a, _mm256_slli_epi32(a, 16)), low);
  const __m256i half = _mm256_set1_epi16(128), by257 = _mm256_set1_epi16(257);
  const __m256i even = _mm256_mulhi_epu16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(under, low), f), half), by257);
  const __m256i odd = _mm256_mulhi_epu16(
      _mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(under, 8), f), half), by257);
  const __m256i sum = _mm256_adds_epu8(_mm256_or_si256(even, _mm256_slli_epi16(odd, 8)), top);
  return _mm256_blendv_epi8(sum, under, _mm256_cmpeq_epi32(a, _mm256_setzero_si256()));
}

[[gnu::target("avx2")]] inline __m256i load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
[[gnu::target("avx2")]] inline void store(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Blocks of 32 pixels whose layer is all opaque are the layer (the backdrop is not read);
// all transparent, the backdrop; the others blend.
[[gnu::target("avx2")]] void composite_avx2(uint8_t* out, const uint8_t* layer,
                                            const uint8_t* backdrop, size_t n) {
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const uint8_t* l = layer + i * 4;
    const uint8_t* b = backdrop + i * 4;
    uint8_t* o = out + i * 4;
    const __m256i t0 = load(l), t1 = load(l + 32), t2 = load(l + 64), t3 = load(l + 96);
    const __m256i all = _mm256_and_si256(_mm256_and_si256(t0, t1), _mm256_and_si256(t2, t3));
    const __m256i any = _mm256_or_si256(_mm256_or_si256(t0, t1), _mm256_or_si256(t2, t3));
    if (_mm256_testc_si256(all, alpha)) {
      if (o != l) store(o, t0), store(o + 32, t1), store(o + 64, t2), store(o + 96, t3);
    } else if (_mm256_testz_si256(any, alpha)) {
      if (o != b)
        store(o, load(b)), store(o + 32, load(b + 32)), store(o + 64, load(b + 64)),
            store(o + 96, load(b + 96));
    } else {
      const __m256i u0 = load(b), u1 = load(b + 32), u2 = load(b + 64), u3 = load(b + 96);
      store(o, premul_over_avx2(t0, u0));
      store(o + 32, premul_over_avx2(t1, u1));
      store(o + 64, premul_over_avx2(t2, u2));
      store(o + 96, premul_over_avx2(t3, u3));
    }
  }
  for (; i + 8 <= n; i += 8)
    store(out + i * 4, premul_over_avx2(load(layer + i * 4), load(backdrop + i * 4)));
  composite_sse2(out + i * 4, layer + i * 4, backdrop + i * 4, n - i);
}

// Straight-alpha `top` over `under` in AVX2 registers, the pixels' alphas `a` given in both
// 16-bit lanes of each pixel: the colours as in straight_over_word, the products in 16-bit
// lanes and the rounded division by 255 as a high multiply; the alpha a + (255 − a) ×
// under's alpha / 255 rounded down from the same product of under's alpha.
[[gnu::target("avx2")]] inline __m256i straight_over_avx2(__m256i top, __m256i under, __m256i a) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const __m256i ia = _mm256_xor_si256(a, low);
  const __m256i half = _mm256_set1_epi16(128), by257 = _mm256_set1_epi16(257);
  const __m256i even = _mm256_mulhi_epu16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(top, low), a),
                                        _mm256_mullo_epi16(_mm256_and_si256(under, low), ia)),
                       half),
      by257);
  const __m256i kept = _mm256_mullo_epi16(_mm256_srli_epi16(under, 8), ia);
  const __m256i odd = _mm256_mulhi_epu16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_srli_epi16(top, 8), a), kept),
                       half),
      by257);
  // (v + 1 + (v >> 8)) >> 8 in the alpha's lane, plus a; moved to the alpha's byte.
  const __m256i floor = _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(kept, _mm256_set1_epi16(1)), _mm256_srli_epi16(kept, 8)),
      8);
  const __m256i alpha = _mm256_slli_epi32(_mm256_srli_epi32(_mm256_add_epi16(floor, a), 16), 24);
  const __m256i colours = _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
  return _mm256_or_si256(_mm256_and_si256(colours, _mm256_set1_epi32(0x00FFFFFF)), alpha);
}

// Each pixel's alpha byte in both 16-bit lanes of the pixel.
[[gnu::target("avx2")]] inline __m256i alpha_lanes(__m256i v) {
  const __m256i a = _mm256_srli_epi32(v, 24);
  return _mm256_or_si256(a, _mm256_slli_epi32(a, 16));
}

[[gnu::target("avx2")]] void straight_avx2(uint8_t* dst, const uint8_t* src, const uint8_t* mask,
                                           size_t n) {
  const __m256i half = _mm256_set1_epi16(128), by257 = _mm256_set1_epi16(257);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i top = load(src + i * 4);
    __m256i a = alpha_lanes(top);
    if (mask != nullptr) {
      // round(mask alpha × alpha / 255)
      a = _mm256_mulhi_epu16(
          _mm256_add_epi16(_mm256_mullo_epi16(alpha_lanes(load(mask + i * 4)), a), half), by257);
    }
    store(dst + i * 4, straight_over_avx2(top, load(dst + i * 4), a));
  }
  straight_words(dst + i * 4, src + i * 4, mask == nullptr ? nullptr : mask + i * 4, n - i);
}
#endif

}  // namespace

namespace loop {

std::span<const CompositeKernel> composite_kernels() {
  static const std::vector<CompositeKernel> kernels = [] {
    std::vector<CompositeKernel> k;
#if ORVANE_PIXEL_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) k.push_back({"avx2", composite_avx2});
    k.push_back({"sse2", composite_sse2});
#endif
    k.push_back({"words", composite_words});
    return k;
  }();
  return kernels;
}

std::span<const StraightForm> straight_forms() {
  static const std::vector<StraightForm> forms = [] {
    std::vector<StraightForm> f;
#if ORVANE_PIXEL_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) f.push_back({"avx2", straight_avx2});
#endif
    f.push_back({"words", straight_words});
    return f;
  }();
  return forms;
}

}  // namespace loop

ORVANE_PIXEL_LOOP
void blend_premultiplied_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  uint8_t* d = dst.data();
  const uint8_t* s = src.data();
  for (size_t i = 0; i < n; ++i)
    store_word(d + i * 4, premul_over_word_floor_alpha(load_word(s + i * 4), load_word(d + i * 4)));
}

void blend_premultiplied_over_packed(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  if (n == 0) return;
  loop::composite_kernels().front().run(dst.data(), src.data(), dst.data(), n);
}

void blend_over(std::span<uint8_t> dst, std::span<const uint8_t> src) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  if (n > 0) loop::straight_forms().front().run(dst.data(), src.data(), nullptr, n);
}

void blend_over_masked(std::span<uint8_t> dst, std::span<const uint8_t> src,
                       std::span<const uint8_t> mask) {
  const size_t n = std::min(dst.size(), src.size()) / 4;
  const size_t masked = std::min(n, mask.size() / 4);
  const auto run = loop::straight_forms().front().run;
  if (masked > 0) run(dst.data(), src.data(), mask.data(), masked);
  // Where the mask ends the source counts as unmasked.
  if (masked < n) run(dst.data() + masked * 4, src.data() + masked * 4, nullptr, n - masked);
}

void composite_premultiplied_over(std::span<uint32_t> out, std::span<const uint32_t> layer,
                                  std::span<const uint32_t> backdrop) {
  const size_t n = std::min({out.size(), layer.size(), backdrop.size()});
  if (n == 0) return;
  loop::composite_kernels().front().run(reinterpret_cast<uint8_t*>(out.data()),
                                        reinterpret_cast<const uint8_t*>(layer.data()),
                                        reinterpret_cast<const uint8_t*>(backdrop.data()), n);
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
