#include "orvane/pixels/png.hpp"

#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "orvane/pixels/buffer.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {
namespace {

// Scratch memory for the filtered rows and the compressed stream, kept between pictures
// so that encoding a screenshot does not first fault in megabytes of fresh memory.
BufferPool& scratch_pool() {
  static const std::shared_ptr<BufferPool> pool = BufferPool::create(2);
  return *pool;
}

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// One compressor per thread and level, made on first use.
libdeflate_compressor* compressor(int level) {
  thread_local Compressor fast, normal;
  Compressor& c = level <= 1 ? fast : normal;
  if (!c) c.reset(libdeflate_alloc_compressor(level));
  return c.get();
}

void put_u32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 8), static_cast<char>(v)};
  out.append(b, 4);
}

// Appends a chunk: length, type, data, CRC-32 of type and data.
void put_chunk(std::string& out, const char (&type)[5], const std::uint8_t* data, std::size_t n) {
  put_u32(out, static_cast<std::uint32_t>(n));
  out.append(type, 4);
  if (n > 0) out.append(reinterpret_cast<const char*>(data), n);
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  if (n > 0) crc = libdeflate_crc32(crc, data, n);
  put_u32(out, crc);
}

using loop::alpha_of;
using loop::load_word;
using loop::store_word;

ORVANE_PIXEL_LOOP
bool every_alpha_opaque(const PixelRows& p, std::size_t stride) {
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* row = p.bytes.data() + y * stride;
    std::uint32_t all = ~0u;
    for (std::uint32_t x = 0; x < p.width; ++x) all &= load_word(row + std::size_t(x) * 4);
    if (alpha_of(all) != 255) return false;
  }
  return true;
}

// One row with the Sub filter, each pixel as a word: each byte minus the same byte of the
// pixel to its left (0 left of the first), red and blue exchanged when `Swap`. The row is
// written as four bytes per pixel.
template <bool Swap>
[[gnu::always_inline]] inline void sub_filter_words(const std::uint8_t* __restrict src, std::uint32_t width,
                             std::uint8_t* __restrict out) {
  const std::uint32_t first = load_word(src);
  store_word(out, Swap ? loop::swapped_word(first) : first);
  for (std::uint32_t x = 1; x < width; ++x) {
    const std::uint32_t d = loop::byte_difference(load_word(src + std::size_t(x) * 4),
                                                  load_word(src + std::size_t(x) * 4 - 4));
    store_word(out + std::size_t(x) * 4, Swap ? loop::swapped_word(d) : d);
  }
}

// Four-byte pixels to three (the fourth dropped). Four pixels at a time go through one
// byte shuffle and a 16-byte store whose last four bytes the next store (or the byte after
// the row) overwrites: `out` must have room for 4 bytes past the row.
[[gnu::always_inline]] inline void pack_rgb(const std::uint8_t* __restrict from,
                                            std::uint32_t width, std::uint8_t* __restrict out) {
  std::uint32_t x = 0;
#if defined(__GNUC__) && !defined(__clang__)
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
  constexpr Bytes kPick = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15};
  for (; x + 4 <= width; x += 4) {
    Bytes v;
    std::memcpy(&v, from + std::size_t(x) * 4, 16);
    v = __builtin_shuffle(v, kPick);
    std::memcpy(out + std::size_t(x) * 3, &v, 16);
  }
#endif
  for (; x < width; ++x) {
    out[std::size_t(x) * 3] = from[std::size_t(x) * 4];
    out[std::size_t(x) * 3 + 1] = from[std::size_t(x) * 4 + 1];
    out[std::size_t(x) * 3 + 2] = from[std::size_t(x) * 4 + 2];
  }
}

// The filtered rows as PNG scanlines: the filter byte 1 (Sub), then the row, `Channels` 3
// (alpha dropped) or 4 bytes per pixel. Three-byte pixels are filtered as words into
// `words` (a row of four-byte pixels) and then packed.
template <int Channels>
[[gnu::always_inline]] inline void filter_rows(const PixelRows& p, std::size_t stride, std::uint8_t* out,
                                   std::uint8_t* words) {
  const std::size_t line = 1 + std::size_t(p.width) * Channels;
  const bool swap = p.order == ChannelOrder::bgra;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.bytes.data() + y * stride;
    std::uint8_t* scanline = out + y * line;
    scanline[0] = 1;
    std::uint8_t* to = Channels == 4 ? scanline + 1 : words;
    if (swap) {
      sub_filter_words<true>(src, p.width, to);
    } else {
      sub_filter_words<false>(src, p.width, to);
    }
    if constexpr (Channels == 3) pack_rgb(words, p.width, scanline + 1);
  }
}

ORVANE_PIXEL_LOOP
void filter_rgb_rows(const PixelRows& p, std::size_t stride, std::uint8_t* out,
                     std::uint8_t* words) {
  filter_rows<3>(p, stride, out, words);
}

ORVANE_PIXEL_LOOP
void filter_rgba_rows(const PixelRows& p, std::size_t stride, std::uint8_t* out) {
  filter_rows<4>(p, stride, out, nullptr);
}

}  // namespace

Result<std::string> encode_png(const PixelRows& p, EncodeEffort effort) {
  if (p.width == 0 || p.height == 0) return fail("encoding PNG: empty picture");
  if (p.width > 0x7fffffffu || p.height > 0x7fffffffu) {
    return fail("encoding PNG: picture too large");
  }
  const std::size_t row_bytes = std::size_t(p.width) * 4;
  const std::size_t stride = p.stride == 0 ? row_bytes : p.stride;
  if (stride < row_bytes) return fail("encoding PNG: row stride shorter than a row");
  if (p.bytes.size() < (std::size_t(p.height) - 1) * stride + row_bytes) {
    return fail("encoding PNG: pixel buffer too short");
  }

  const bool opaque = every_alpha_opaque(p, stride);
  const int channels = opaque ? 3 : 4;
  const std::size_t line = 1 + std::size_t(p.width) * channels;
  // Four bytes of room past the last row for the packing of three-byte pixels.
  PixelBuffer filtered = scratch_pool().take(line * p.height + 4);
  if (opaque) {
    std::vector<std::uint8_t> words(row_bytes);
    filter_rgb_rows(p, stride, filtered.data(), words.data());
  } else {
    filter_rgba_rows(p, stride, filtered.data());
  }

  libdeflate_compressor* c = compressor(effort == EncodeEffort::fast ? 1 : 2);
  if (c == nullptr) return fail("encoding PNG: out of memory");
  const std::size_t filtered_bytes = line * p.height;
  const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered_bytes);
  PixelBuffer deflated = scratch_pool().take(bound);
  const std::size_t n =
      libdeflate_zlib_compress(c, filtered.data(), filtered_bytes, deflated.data(), bound);
  if (n == 0) return fail("encoding PNG: compression failed");

  std::string out;
  out.reserve(8 + 25 + 12 + n + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(p.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(p.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;                 // bits per channel
  ihdr[9] = opaque ? 2 : 6;    // colour type: RGB or RGBA
  // compression 0 (deflate), filter method 0, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // One IDAT chunk unless the stream is longer than a chunk may be.
  constexpr std::size_t kMaxChunk = 0x7fffffff;
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    put_chunk(out, "IDAT", deflated.data() + at, std::min(kMaxChunk, n - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

Result<std::string> encode_png(std::span<const std::uint8_t> rgba, std::uint32_t width,
                               std::uint32_t height, EncodeEffort effort) {
  if (width == 0 || height == 0) return fail("encoding PNG: empty picture");
  if (rgba.size() / 4 / width < height) return fail("encoding PNG: pixel buffer too short");
  return encode_png(PixelRows{rgba, width, height, 0, ChannelOrder::rgba}, effort);
}

std::optional<RgbaPicture> decode_png(std::span<const std::uint8_t> bytes, std::size_t max_bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  const std::size_t size = PNG_IMAGE_SIZE(image);
  if (size > max_bytes) {
    png_image_free(&image);
    return std::nullopt;
  }
  RgbaPicture out;
  out.width = image.width;
  out.height = image.height;
  out.pixels.resize(size);
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

}  // namespace orvane::pixels
