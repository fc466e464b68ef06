// The per-pixel loops of this library are written for the compiler to vectorise (the
// library builds at -O3 outside debug builds). Marked with ORVANE_PIXEL_LOOP, a loop is
// also compiled for AVX2 and the wider form is picked at load time on processors that
// have it; the results are the same bit for bit, only the speed differs. Compositing, where
// the compiler's vector code stays well short of what memory allows, is written in SSE2 and
// AVX2 registers directly (x86-64), the form picked once by what the processor has.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "orvane/base/result.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define ORVANE_PIXEL_SIMD_X86 1
#include <immintrin.h>
#else
#define ORVANE_PIXEL_SIMD_X86 0
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define ORVANE_PIXEL_LOOP __attribute__((target_clones("avx2", "default")))
#else
#define ORVANE_PIXEL_LOOP
#endif

namespace orvane::pixels {
struct PixelRows;
enum class EncodeEffort;
}  // namespace orvane::pixels

namespace orvane::pixels::loop {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
// Where the fourth byte of a pixel (the alpha) lies in its word.
inline constexpr unsigned kAlphaShift = std::endian::native == std::endian::little ? 24 : 0;

inline std::uint32_t load_word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline void store_word(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }
inline std::uint32_t alpha_of(std::uint32_t w) { return (w >> kAlphaShift) & 0xFF; }

// The first and third bytes of a pixel exchanged, the second and fourth kept.
inline std::uint32_t swapped_word(std::uint32_t w) {
  if constexpr (std::endian::native == std::endian::little) {
    return (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
  } else {
    return (w & 0x00FF00FFu) | ((w >> 16) & 0xFF00u) | ((w & 0xFF00u) << 16);
  }
}

// Each byte of `a` minus the same byte of `b`, modulo 256.
inline std::uint32_t byte_difference(std::uint32_t a, std::uint32_t b) {
  constexpr std::uint32_t kHigh = 0x80808080u;
  return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
}

// Premultiplied `layer` over `backdrop` into `out`, `n` pixels of four bytes, each channel
// min(255, round(backdrop × (255 − alpha) / 255) + layer), a transparent layer pixel
// leaving the backdrop's whole. `out` is either its own memory or one of the two inputs.
struct CompositeKernel {
  const char* name;
  void (*run)(std::uint8_t* out, const std::uint8_t* layer, const std::uint8_t* backdrop,
              std::size_t n);
};
// The forms this processor runs, fastest first: the register forms where the processor has
// them, then the plain word loop. They give the same bytes.
std::span<const CompositeKernel> composite_kernels();

// Straight-alpha `src` over `dst` in place, `n` pixels: colours (src × a + dst × (255 − a) +
// 127) / 255, alpha a + (255 − a) × dst's alpha / 255 rounded down, a the source's alpha or,
// with a mask, round(mask's alpha × source's alpha / 255). The forms this processor runs,
// fastest first, give the same bytes.
struct StraightForm {
  const char* name;
  void (*run)(std::uint8_t* dst, const std::uint8_t* src, const std::uint8_t* mask, std::size_t n);
};
std::span<const StraightForm> straight_forms();

// PNG's row filters on four-byte pixels: each byte less its predictor from the byte to its
// left (a), above (b) and above-left (c), modulo 256: None (0), Sub (a), Up (b), Average
// ((a + b) / 2) and Paeth (whichever of a, b, c is nearest a + b - c, ties in that order).
inline constexpr int kPngNone = 0, kPngSub = 1, kPngUp = 2, kPngAverage = 3, kPngPaeth = 4;
inline constexpr int kPngFilters = 5;
struct PngRowFilters {
  std::uint8_t* rows[kPngFilters] = {};  // Sub, Up, Average, Paeth written; None is the row
  std::uint32_t sums[kPngFilters] = {};  // each form's bytes' costs (png_filter_cost) added up
};
// What a filtered byte counts for in the choice of a row's filter: 0 for 0, else one more
// than the bit count of its magnitude read as signed.
std::uint8_t png_filter_cost(std::uint8_t v);
// The four filtered forms of `row` (n bytes) under `up` (the row above; zeros for the
// first), and every form's sum. The forms this processor runs, fastest first, give the same
// bytes and sums.
struct PngRowFilterForm {
  const char* name;
  void (*run)(const std::uint8_t* row, const std::uint8_t* up, std::size_t n, PngRowFilters& out);
};
std::span<const PngRowFilterForm> png_row_filter_forms();
// The Sub form alone.
void png_row_sub(const std::uint8_t* row, std::size_t n, std::uint8_t* out);
// A row of BGRA pixels as RGBA.
void bgra_to_rgba_row(const std::uint8_t* from, std::uint32_t width, std::uint8_t* to);

// encode_png on `threads` threads (1: the picture in one piece), whatever the cores;
// encode_png answers what this gives for the cores it may run on.
Result<std::string> encode_png_in_bands(const PixelRows& p, EncodeEffort effort, unsigned threads);

}  // namespace orvane::pixels::loop
