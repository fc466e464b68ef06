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

// The Sub filter of PNG scanlines (filter byte 1, then each byte minus the same byte of the
// pixel to its left, red and blue exchanged for BGRA rows) into `out`, one scanline after
// another. `rgb` writes three bytes a pixel (alpha dropped; `out` has room for 4 bytes past
// the last row, `words` for one row of four-byte pixels) and answers false, having stopped,
// at the first row with an alpha other than 255; `rgba` writes all four. The forms this
// processor runs, fastest first, give the same bytes.
struct PngFilterForm {
  const char* name;
  bool (*rgb)(const PixelRows& rows, std::size_t stride, std::uint8_t* out, std::uint8_t* words);
  void (*rgba)(const PixelRows& rows, std::size_t stride, std::uint8_t* out);
};
std::span<const PngFilterForm> png_filter_forms();

// encode_png with the scanlines cut into `bands` bands (1: the one-core form), whatever the
// cores; encode_png answers what this gives for the cores it may run on.
Result<std::string> encode_png_in_bands(const PixelRows& p, EncodeEffort effort, unsigned bands);

}  // namespace orvane::pixels::loop
