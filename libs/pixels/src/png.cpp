#include "orvane/pixels/png.hpp"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "orvane/base/thread.hpp"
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

// One row with the Sub filter, each pixel as a word: each byte minus the same byte of the
// pixel to its left (0 left of the first), red and blue exchanged when `Swap`. The row is
// written as four bytes per pixel. Answers the AND of the row's pixels.
template <bool Swap>
[[gnu::always_inline]] inline std::uint32_t sub_filter_words(const std::uint8_t* __restrict src,
                                                             std::uint32_t width,
                                                             std::uint8_t* __restrict out) {
  const std::uint32_t first = load_word(src);
  std::uint32_t all = first;
  store_word(out, Swap ? loop::swapped_word(first) : first);
  for (std::uint32_t x = 1; x < width; ++x) {
    const std::uint32_t w = load_word(src + std::size_t(x) * 4);
    all &= w;
    const std::uint32_t d = loop::byte_difference(w, load_word(src + std::size_t(x) * 4 - 4));
    store_word(out + std::size_t(x) * 4, Swap ? loop::swapped_word(d) : d);
  }
  return all;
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
// `words` (a row of four-byte pixels) and then packed; they stop at the first row with an
// alpha other than 255, answering false.
template <int Channels>
[[gnu::always_inline]] inline bool filter_rows(const PixelRows& p, std::size_t stride,
                                               std::uint8_t* out, std::uint8_t* words) {
  const std::size_t line = 1 + std::size_t(p.width) * Channels;
  const bool swap = p.order == ChannelOrder::bgra;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.bytes.data() + y * stride;
    std::uint8_t* scanline = out + y * line;
    scanline[0] = 1;
    std::uint8_t* to = Channels == 4 ? scanline + 1 : words;
    const std::uint32_t all =
        swap ? sub_filter_words<true>(src, p.width, to) : sub_filter_words<false>(src, p.width, to);
    if constexpr (Channels == 3) {
      if (alpha_of(all) != 255) return false;
      pack_rgb(words, p.width, scanline + 1);
    }
  }
  return true;
}

ORVANE_PIXEL_LOOP
bool filter_rgb_rows_words(const PixelRows& p, std::size_t stride, std::uint8_t* out,
                           std::uint8_t* words) {
  return filter_rows<3>(p, stride, out, words);
}

ORVANE_PIXEL_LOOP
void filter_rgba_rows_words(const PixelRows& p, std::size_t stride, std::uint8_t* out) {
  filter_rows<4>(p, stride, out, nullptr);
}

#if ORVANE_PIXEL_SIMD_X86
// The same in AVX2 registers, eight pixels at a time: the pixels minus the same pixels read
// four bytes earlier, then one byte shuffle that exchanges red and blue where asked and, for
// three-byte pixels, drops the alpha (each half's 12 bytes stored by a 16-byte store that
// the next one, or the next row, overwrites past them).
[[gnu::target("avx2")]] inline __m256i pixels_minus_left(const std::uint8_t* at) {
  return _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 4)));
}

inline void put_filtered_pixel(std::uint8_t* to, std::uint32_t d, bool swap, int channels) {
  std::uint8_t b[4];
  store_word(b, swap ? loop::swapped_word(d) : d);
  std::memcpy(to, b, std::size_t(channels));
}

[[gnu::target("avx2")]] bool filter_rgb_rows_avx2(const PixelRows& p, std::size_t stride,
                                                  std::uint8_t* out, std::uint8_t*) {
  const bool swap = p.order == ChannelOrder::bgra;
  const __m256i pick =
      swap ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5,
                              4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
           : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5,
                              6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  const std::size_t line = 1 + std::size_t(p.width) * 3;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.bytes.data() + y * stride;
    std::uint8_t* scanline = out + y * line;
    scanline[0] = 1;
    std::uint8_t* to = scanline + 1;
    std::uint32_t all = load_word(src);
    put_filtered_pixel(to, all, swap, 3);
    __m256i all_wide = alpha;
    std::uint32_t x = 1;
    for (; x + 8 <= p.width; x += 8) {
      const std::uint8_t* at = src + std::size_t(x) * 4;
      all_wide =
          _mm256_and_si256(all_wide, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
      const __m256i d = _mm256_shuffle_epi8(pixels_minus_left(at), pick);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + std::size_t(x) * 3),
                       _mm256_castsi256_si128(d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + std::size_t(x) * 3 + 12),
                       _mm256_extracti128_si256(d, 1));
    }
    for (; x < p.width; ++x) {
      const std::uint32_t w = load_word(src + std::size_t(x) * 4);
      all &= w;
      put_filtered_pixel(to + std::size_t(x) * 3,
                         loop::byte_difference(w, load_word(src + std::size_t(x) * 4 - 4)), swap,
                         3);
    }
    if (alpha_of(all) != 255 || !_mm256_testc_si256(all_wide, alpha)) return false;
  }
  return true;
}

[[gnu::target("avx2")]] void filter_rgba_rows_avx2(const PixelRows& p, std::size_t stride,
                                                   std::uint8_t* out) {
  const bool swap = p.order == ChannelOrder::bgra;
  const __m256i pick = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2, 1,
                                        0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  const std::size_t line = 1 + std::size_t(p.width) * 4;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = p.bytes.data() + y * stride;
    std::uint8_t* scanline = out + y * line;
    scanline[0] = 1;
    std::uint8_t* to = scanline + 1;
    put_filtered_pixel(to, load_word(src), swap, 4);
    std::uint32_t x = 1;
    for (; x + 8 <= p.width; x += 8) {
      __m256i d = pixels_minus_left(src + std::size_t(x) * 4);
      if (swap) d = _mm256_shuffle_epi8(d, pick);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + std::size_t(x) * 4), d);
    }
    for (; x < p.width; ++x)
      put_filtered_pixel(to + std::size_t(x) * 4,
                         loop::byte_difference(load_word(src + std::size_t(x) * 4),
                                               load_word(src + std::size_t(x) * 4 - 4)),
                         swap, 4);
  }
}
#endif

// A picture on several cores is cut in this many bands a thread: a screen's content is
// uneven (a photograph packs slower than flat colour), and threads that take the next band
// as they finish end together.
constexpr unsigned kBandsPerThread = 4;

// One horizontal band of a picture encoded on one of the threads: its rows filtered, then
// deflated on their own (no match reaches back into the band before), ending in a full
// flush, or in the stream's end for the last band.
struct Band {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::uint8_t* out = nullptr;  // room for its raw deflate, byte-aligned at its end
  std::size_t room = 0;
  std::size_t size = 0;     // the bytes written there
  std::uint32_t adler = 1;  // Adler-32 of the band's scanlines
  bool ok = true;
};

PixelRows band_rows(const PixelRows& p, std::size_t stride, const Band& b) {
  PixelRows rows = p;
  rows.bytes = p.bytes.subspan(std::size_t(b.first_row) * stride);
  rows.height = b.rows;
  return rows;
}

// Run-length matches only: the filtered rows of a screen are mostly runs of one byte (flat
// colour), which these find at a fraction of the cost of a search for matches further back,
// and text or photographs gain little from that search at this speed; and a band that
// starts afresh loses nothing.
bool deflate_band(const std::uint8_t* data, std::size_t n, bool last, Band& b) {
  z_stream z{};
  // Raw deflate: the zlib header and the Adler-32 of the whole stream are written around
  // the bands.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 9, Z_RLE) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = b.out;
  z.avail_out = static_cast<uInt>(b.room);
  const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
  b.size = b.room - z.avail_out;
  deflateEnd(&z);
  b.adler = static_cast<std::uint32_t>(libdeflate_adler32(1, data, n));
  return done;
}

// Room enough for the raw deflate of `n` bytes and a full flush, whatever they hold.
std::size_t deflated_room(std::size_t n) {
  return n + (n >> 3) + (n >> 6) + 64;
}

// Encodes the picture's scanlines (four bytes a pixel) in `bands.size()` bands on `threads`
// threads (the calling thread one of them), each taking the next band not yet taken, so
// that a thread whose bands were quick to pack (flat colour) takes more of them. The zlib
// stream goes to `stream` (a buffer of the scratch pool); answers its length.
std::optional<std::size_t> deflate_in_bands(const PixelRows& p, std::size_t stride,
                                            std::uint8_t* filtered, std::vector<Band>& bands,
                                            unsigned threads, const loop::PngFilterForm& form,
                                            PixelBuffer& stream) {
  const std::size_t count = bands.size();
  const std::size_t line = 1 + std::size_t(p.width) * 4;
  // Each band deflates into a room of its own in one buffer, closed up afterwards.
  std::size_t total = 2 + 4;
  for (const Band& b : bands) total += deflated_room(line * b.rows);
  stream = scratch_pool().take(total);
  std::size_t at = 2;
  for (Band& b : bands) {
    b.out = stream.data() + at;
    b.room = deflated_room(line * b.rows);
    at += b.room;
  }
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      Band& b = bands[i];
      const PixelRows rows = band_rows(p, stride, b);
      std::uint8_t* from = filtered + b.first_row * line;
      form.rgba(rows, stride, from);
      b.ok = deflate_band(from, line * b.rows, i + 1 == count, b);
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i)
    helpers.push_back(base::spawn_named("orvane-png-band", run));
  run();
  for (auto& t : helpers) t.join();

  for (const Band& b : bands) {
    if (!b.ok) return std::nullopt;
  }
  // CMF: deflate with a 32 KiB window; FLG: the fastest compression, check bits.
  std::uint8_t* to = stream.data();
  *to++ = 0x78;
  *to++ = 0x01;
  std::uint32_t adler = 1;
  for (const Band& b : bands) {
    std::memmove(to, b.out, b.size);
    to += b.size;
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, b.adler, static_cast<z_off_t>(line * b.rows)));
  }
  for (int i = 0; i < 4; ++i) *to++ = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
  return static_cast<std::size_t>(to - stream.data());
}

}  // namespace

namespace loop {

std::span<const PngFilterForm> png_filter_forms() {
  static const std::vector<PngFilterForm> forms = [] {
    std::vector<PngFilterForm> f;
#if ORVANE_PIXEL_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
      f.push_back({"avx2", filter_rgb_rows_avx2, filter_rgba_rows_avx2});
#endif
    f.push_back({"words", filter_rgb_rows_words, filter_rgba_rows_words});
    return f;
  }();
  return forms;
}

}  // namespace loop

unsigned png_encode_bands(std::uint32_t width, std::uint32_t height, unsigned cores) {
  // A band pays for its thread from about a quarter of a million pixels on.
  constexpr std::uint64_t kBandPixels = 1u << 18;
  const std::uint64_t by_size = std::uint64_t(width) * height / kBandPixels;
  const std::uint64_t bands = std::min<std::uint64_t>({cores, 8, by_size, height});
  return bands < 2 ? 1 : static_cast<unsigned>(bands);
}

namespace loop {

Result<std::string> encode_png_in_bands(const PixelRows& p, EncodeEffort effort, unsigned bands) {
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

  // Four bytes a pixel, opaque pictures too: the program's pictures are RGBA PNGs, which its
  // readers of them take. Four bytes of room past the last row, as the filter forms ask.
  const loop::PngFilterForm& form = loop::png_filter_forms().front();
  PixelBuffer filtered = scratch_pool().take((1 + row_bytes) * p.height + 4);
  bands = std::clamp<unsigned>(bands, 1, p.height);
  PixelBuffer deflated;
  std::size_t n = 0;
  if (bands > 1) {
    // On several cores: four bands a thread, into one zlib stream.
    const unsigned threads = bands;
    const unsigned count = std::min<unsigned>(p.height, threads * kBandsPerThread);
    std::vector<Band> parts(count);
    for (unsigned i = 0; i < count; ++i) {
      parts[i].first_row = static_cast<std::uint32_t>(std::uint64_t(p.height) * i / count);
      parts[i].rows = static_cast<std::uint32_t>(std::uint64_t(p.height) * (i + 1) / count) -
                      parts[i].first_row;
    }
    auto length = deflate_in_bands(p, stride, filtered.data(), parts, threads, form, deflated);
    if (!length) return fail("encoding PNG: compression failed");
    n = *length;
  } else {
    // On one core: the whole picture in one libdeflate call, the fastest form there.
    form.rgba(p, stride, filtered.data());
    const std::size_t line = 1 + row_bytes;
    libdeflate_compressor* c = compressor(effort == EncodeEffort::fast ? 1 : 2);
    if (c == nullptr) return fail("encoding PNG: out of memory");
    const std::size_t filtered_bytes = line * p.height;
    const std::size_t bound = libdeflate_zlib_compress_bound(c, filtered_bytes);
    deflated = scratch_pool().take(bound);
    n = libdeflate_zlib_compress(c, filtered.data(), filtered_bytes, deflated.data(), bound);
    if (n == 0) return fail("encoding PNG: compression failed");
  }
  const std::uint8_t* stream_bytes = deflated.data();

  std::string out;
  out.reserve(8 + 25 + 12 + n + 12);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::uint8_t ihdr[13] = {};
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = static_cast<std::uint8_t>(p.width >> (24 - 8 * i));
    ihdr[4 + i] = static_cast<std::uint8_t>(p.height >> (24 - 8 * i));
  }
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 6;  // colour type: RGBA
  // compression 0 (deflate), filter method 0, no interlace
  put_chunk(out, "IHDR", ihdr, sizeof ihdr);
  // One IDAT chunk unless the stream is longer than a chunk may be.
  constexpr std::size_t kMaxChunk = 0x7fffffff;
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    put_chunk(out, "IDAT", stream_bytes + at, std::min(kMaxChunk, n - at));
  }
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

}  // namespace loop

Result<std::string> encode_png(const PixelRows& p, EncodeEffort effort) {
  return loop::encode_png_in_bands(p, effort,
                                   png_encode_bands(p.width, p.height, base::usable_cores()));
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
