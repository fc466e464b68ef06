#include "orvane/pixels/png.hpp"

#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <barrier>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "orvane/base/thread.hpp"
#include "orvane/pixels/buffer.hpp"
#include "deflate.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {
namespace {

// Scratch memory for the filtered rows and the compressed stream, kept between pictures
// so that encoding a screenshot does not first fault in megabytes of fresh memory.
BufferPool& scratch_pool() {
  static const std::shared_ptr<BufferPool> pool = BufferPool::create(2);
  return *pool;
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

using loop::load_word;
using loop::store_word;

// What a filtered byte costs in the choice of a row's filter: nothing for 0, else one more
// than the bits of its magnitude read as signed (1 or 255: 2, 128: 9). Small values are the
// frequent ones deflate codes short; the bit count follows a code's length more closely than
// the magnitude itself (libpng's sum), which rates a row of a few large jumps too high.
constexpr std::uint8_t cost_of(std::uint8_t v) {
  const unsigned m = v < 128 ? v : 256u - v;
  return m == 0 ? 0 : static_cast<std::uint8_t>(std::bit_width(m) + 1);
}

}  // namespace

namespace loop {

namespace {

// The filters of bytes [from, n) of a row (from >= 4: each has a pixel to its left), their
// costs added to `sums`.
[[gnu::always_inline]] inline void filters_from(const std::uint8_t* __restrict row,
                                                const std::uint8_t* __restrict up,
                                                std::size_t from, std::size_t n,
                                                PngRowFilters& out, std::uint32_t* sums) {
  for (std::size_t i = from; i < n; ++i) {
    const int x = row[i], a = row[i - 4], b = up[i], c = up[i - 4];
    const int pa = b > c ? b - c : c - b;
    const int pb = a > c ? a - c : c - a;
    const int pc_signed = a + b - 2 * c;
    const int pc = pc_signed < 0 ? -pc_signed : pc_signed;
    const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    const auto ds = static_cast<std::uint8_t>(x - a);
    const auto du = static_cast<std::uint8_t>(x - b);
    const auto da = static_cast<std::uint8_t>(x - ((a + b) >> 1));
    const auto dp = static_cast<std::uint8_t>(x - predictor);
    out.rows[kPngSub][i] = ds;
    out.rows[kPngUp][i] = du;
    out.rows[kPngAverage][i] = da;
    out.rows[kPngPaeth][i] = dp;
    sums[kPngNone] += cost_of(static_cast<std::uint8_t>(x));
    sums[kPngSub] += cost_of(ds);
    sums[kPngUp] += cost_of(du);
    sums[kPngAverage] += cost_of(da);
    sums[kPngPaeth] += cost_of(dp);
  }
}

// The first pixel, which has nothing to its left: Sub is the row, Paeth takes the byte above.
void first_pixel_filters(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
                         PngRowFilters& out, std::uint32_t* sums) {
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
    const std::uint8_t x = row[i], b = up[i];
    out.rows[kPngSub][i] = x;
    out.rows[kPngUp][i] = static_cast<std::uint8_t>(x - b);
    out.rows[kPngAverage][i] = static_cast<std::uint8_t>(x - (b >> 1));
    out.rows[kPngPaeth][i] = static_cast<std::uint8_t>(x - b);
    sums[kPngNone] += cost_of(x);
    for (int f = 1; f < kPngFilters; ++f) sums[f] += cost_of(out.rows[f][i]);
  }
}

void row_filters_plain(const std::uint8_t* row, const std::uint8_t* up, std::size_t n,
                       PngRowFilters& out) {
  std::uint32_t sums[kPngFilters] = {};
  first_pixel_filters(row, up, n, out, sums);
  filters_from(row, up, 4, n, out, sums);
  std::copy(std::begin(sums), std::end(sums), out.sums);
}

#if ORVANE_PIXEL_SIMD_X86
// The costs of 32 filtered bytes, added into four 64-bit sums: the magnitude's bit count by
// a table of its low and of its high four bits, the larger of the two.
[[gnu::target("avx2")]] inline __m256i add_costs(__m256i sums, __m256i v) {
  const __m256i m = _mm256_abs_epi8(v);  // -128 gives 0x80: 128 as unsigned, as wanted
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i low_table =
      _mm256_setr_epi8(0, 2, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 0, 2, 3, 3, 4, 4, 4, 4, 5, 5,
                       5, 5, 5, 5, 5, 5);
  const __m256i high_table =
      _mm256_setr_epi8(0, 6, 7, 7, 8, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 0, 6, 7, 7, 8, 8, 8, 8, 9, 9,
                       9, 9, 9, 9, 9, 9);
  const __m256i lo = _mm256_shuffle_epi8(low_table, _mm256_and_si256(m, low_nibble));
  const __m256i hi =
      _mm256_shuffle_epi8(high_table, _mm256_and_si256(_mm256_srli_epi16(m, 4), low_nibble));
  return _mm256_add_epi64(sums, _mm256_sad_epu8(_mm256_max_epu8(lo, hi), _mm256_setzero_si256()));
}

[[gnu::target("avx2")]] inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// |a + b - 2c| of 16-bit values.
[[gnu::target("avx2")]] inline __m256i paeth_far(__m256i a, __m256i b, __m256i c) {
  return _mm256_abs_epi16(_mm256_sub_epi16(_mm256_add_epi16(a, b), _mm256_add_epi16(c, c)));
}

[[gnu::target("avx2")]] inline std::uint32_t total(__m256i sums) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1));
}

// Thirty-two bytes at a time: Sub, Up and Average in bytes (the average rounded down: the
// rounded-up one less the low bit both lack), Paeth's distances |b - c| and |a - c| in bytes
// and |a + b - 2c| in 16-bit halves packed back with saturation (above 255 it is larger than
// both others, as 255 is).
[[gnu::target("avx2")]] void row_filters_avx2(const std::uint8_t* row, const std::uint8_t* up,
                                              std::size_t n, PngRowFilters& out) {
  std::uint32_t sums[kPngFilters] = {};
  first_pixel_filters(row, up, n, out, sums);
  __m256i s_none = _mm256_setzero_si256(), s_sub = s_none, s_up = s_none, s_avg = s_none,
          s_paeth = s_none;
  const __m256i one = _mm256_set1_epi8(1), zero = _mm256_setzero_si256();
  std::size_t i = 4;
  for (; i + 32 <= n; i += 32) {
    const __m256i x = load(row + i), a = load(row + i - 4), b = load(up + i), c = load(up + i - 4);
    const __m256i sub = _mm256_sub_epi8(x, a);
    const __m256i upf = _mm256_sub_epi8(x, b);
    const __m256i mean =
        _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), one));
    const __m256i avg = _mm256_sub_epi8(x, mean);
    const __m256i pa = _mm256_sub_epi8(_mm256_max_epu8(b, c), _mm256_min_epu8(b, c));
    const __m256i pb = _mm256_sub_epi8(_mm256_max_epu8(a, c), _mm256_min_epu8(a, c));
    const __m256i pc = _mm256_packus_epi16(
        paeth_far(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                  _mm256_unpacklo_epi8(c, zero)),
        paeth_far(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                  _mm256_unpackhi_epi8(c, zero)));
    const __m256i a_least = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(pa, pb), pa),
                                             _mm256_cmpeq_epi8(_mm256_min_epu8(pa, pc), pa));
    const __m256i b_before_c = _mm256_cmpeq_epi8(_mm256_min_epu8(pb, pc), pb);
    const __m256i predictor =
        _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, b_before_c), a, a_least);
    const __m256i paeth = _mm256_sub_epi8(x, predictor);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.rows[kPngSub] + i), sub);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.rows[kPngUp] + i), upf);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.rows[kPngAverage] + i), avg);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out.rows[kPngPaeth] + i), paeth);
    s_none = add_costs(s_none, x);
    s_sub = add_costs(s_sub, sub);
    s_up = add_costs(s_up, upf);
    s_avg = add_costs(s_avg, avg);
    s_paeth = add_costs(s_paeth, paeth);
  }
  sums[kPngNone] += total(s_none);
  sums[kPngSub] += total(s_sub);
  sums[kPngUp] += total(s_up);
  sums[kPngAverage] += total(s_avg);
  sums[kPngPaeth] += total(s_paeth);
  filters_from(row, up, std::max<std::size_t>(i, 4), n, out, sums);
  std::copy(std::begin(sums), std::end(sums), out.sums);
}
#endif

}  // namespace

std::span<const PngRowFilterForm> png_row_filter_forms() {
  static const std::vector<PngRowFilterForm> forms = [] {
    std::vector<PngRowFilterForm> f;
#if ORVANE_PIXEL_SIMD_X86
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) f.push_back({"avx2", row_filters_avx2});
#endif
    f.push_back({"plain", row_filters_plain});
    return f;
  }();
  return forms;
}

std::uint8_t png_filter_cost(std::uint8_t v) { return cost_of(v); }

ORVANE_PIXEL_LOOP
void png_row_sub(const std::uint8_t* __restrict row, std::size_t n, std::uint8_t* __restrict out) {
  const std::size_t first = n < 4 ? n : 4;
  for (std::size_t i = 0; i < first; ++i) out[i] = row[i];
  for (std::size_t i = first; i < n; ++i) out[i] = static_cast<std::uint8_t>(row[i] - row[i - 4]);
}

ORVANE_PIXEL_LOOP
void bgra_to_rgba_row(const std::uint8_t* __restrict from, std::uint32_t width,
                      std::uint8_t* __restrict to) {
  for (std::uint32_t x = 0; x < width; ++x)
    store_word(to + std::size_t(x) * 4, swapped_word(load_word(from + std::size_t(x) * 4)));
}

}  // namespace loop

namespace {

// The scanlines of rows [first, first + count): each its filter byte, then the row filtered.
// With `choose` each row takes the filter whose bytes cost the least (see cost_of); else Sub,
// the quick form for previews.
class ScanlineFilter {
 public:
  ScanlineFilter(const PixelRows& p, std::size_t stride, bool choose)
      : p_(p), stride_(stride), choose_(choose), n_(std::size_t(p.width) * 4),
        form_(loop::png_row_filter_forms().front()) {
    // A row of zeros above the first, the four filtered forms, and (previews of BGRA rows)
    // a row's RGBA copy.
    scratch_.assign(n_ * 5, 0);
    for (int f = 1; f < loop::kPngFilters; ++f) rows_.rows[f] = scratch_.data() + n_ * f;
  }

  // `costs` (when given) takes each row's cost under its filter, `adlers` each scanline's
  // Adler-32.
  void run(std::uint32_t first, std::uint32_t count, std::uint8_t* out,
           std::uint32_t* costs = nullptr, std::uint32_t* adlers = nullptr) {
    const std::uint8_t* zeros = scratch_.data();
    const std::uint8_t* up = first == 0 ? zeros : source(first - 1);
    const std::size_t line = 1 + n_;
    const bool bgra = p_.order == ChannelOrder::bgra;
    for (std::uint32_t i = 0; i < count; ++i) {
      // The filters are taken of the rows as they lie, BGRA too: a filter works byte by byte
      // on the same channel, so exchanging red and blue after it is the same as before it.
      const std::uint8_t* now = source(first + i);
      std::uint8_t* scanline = out + std::size_t(i) * line;
      if (!choose_) {
        scanline[0] = loop::kPngSub;
        const std::uint8_t* rgba = now;
        if (bgra) {
          loop::bgra_to_rgba_row(now, p_.width, rows_.rows[1]);
          rgba = rows_.rows[1];
        }
        loop::png_row_sub(rgba, n_, scanline + 1);
        if (adlers != nullptr) adlers[i] = adler_of(scanline, line);
        continue;
      }
      int best = loop::kPngNone;
      const std::uint8_t* chosen = now;
      std::uint32_t cost = 0;
      if (up != zeros && std::memcmp(now, up, n_) == 0) {
        // The row above again: Up leaves nothing but zeros, the least any form costs (None
        // costs as little only for a row of zeros, and is taken then, as the sums would).
        const bool blank = now[0] == 0 && std::memcmp(now, now + 1, n_ - 1) == 0;
        if (!blank) {
          best = loop::kPngUp;
          chosen = zeros;
        }
      } else {
        form_.run(now, up, n_, rows_);
        for (int f = 1; f < loop::kPngFilters; ++f) {
          if (rows_.sums[f] < rows_.sums[best]) best = f;
        }
        if (best != loop::kPngNone) chosen = rows_.rows[best];
        cost = rows_.sums[best];
      }
      scanline[0] = static_cast<std::uint8_t>(best);
      if (bgra) {
        loop::bgra_to_rgba_row(chosen, p_.width, scanline + 1);
      } else {
        std::memcpy(scanline + 1, chosen, n_);
      }
      // A row whose scanline repeats one a few rows up (the same row under the same row, as
      // in a woven pattern) costs the deflate next to nothing: it is matched whole.
      if (costs != nullptr) costs[i] = repeats_above(first + i) ? 0 : cost;
      if (adlers != nullptr) adlers[i] = adler_of(scanline, line);
      up = now;
    }
  }

 private:
  const std::uint8_t* source(std::uint32_t y) const {
    return p_.bytes.data() + std::size_t(y) * stride_;
  }
  // Whether row y and the row above it are rows y - k and y - k - 1 again, k 2 to 4.
  bool repeats_above(std::uint32_t y) const {
    for (std::uint32_t k = 2; k <= 4 && k + 1 <= y; ++k) {
      if (std::memcmp(source(y), source(y - k), n_) == 0 &&
          std::memcmp(source(y - 1), source(y - k - 1), n_) == 0)
        return true;
    }
    return false;
  }
  static std::uint32_t adler_of(const std::uint8_t* bytes, std::size_t n) {
    return static_cast<std::uint32_t>(libdeflate_adler32(1, bytes, n));
  }

  const PixelRows& p_;
  std::size_t stride_;
  bool choose_;
  std::size_t n_;
  const loop::PngRowFilterForm& form_;
  std::vector<std::uint8_t> scratch_;
  loop::PngRowFilters rows_{};
};

// How hard the deflate of each effort searches: files at a depth whose files come out no
// larger than libpng's at its default level (zlib's level 6, its strategy for filtered data);
// previews a few candidates, at a fraction of the time.
deflater::Search deflate_search(EncodeEffort effort) {
  deflater::Search s;
  if (effort == EncodeEffort::fast) {
    s.chain = 4;
    s.good = 8;
    s.lazy = 8;
    s.nice = 32;
  }
  return s;
}

// A picture on several cores is cut in up to this many bands a thread: a screen's content is
// uneven (a photograph packs slower than flat colour), and threads that take the next band
// as they finish end together.
constexpr unsigned kBandsPerThread = 2;
// Each band ends its deflate blocks and starts new ones (a new code table, some tens of
// bytes): bands are at least this many bytes of deflate each as the rows' costs (bits, about)
// tell, so that what they add stays well under a percent. A plain background or a page of
// text is a band or two, a photograph two a thread.
constexpr std::uint64_t kBandBytes = 32 << 10;

// One horizontal band of a picture, deflated on one of the threads on its own, its matches
// reaching back into the band before only through its dictionary (the 32 KiB of scanlines
// before it), ending on a byte boundary (an empty stored block) or, the last band, with the
// stream's final block.
struct Band {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> out;  // its raw deflate
  std::uint32_t adler = 1;        // Adler-32 of the band's scanlines
};

// The picture's rows cut into bands, up to two a thread: as many as the rows' costs allow
// (see kBandBytes; previews, which cost little, two a thread), each band with about the same
// work, counted as the rows' costs plus a share for every byte.
std::vector<Band> cut_bands(std::span<const std::uint32_t> costs, std::size_t line,
                            unsigned threads, bool by_cost) {
  const auto height = static_cast<std::uint32_t>(costs.size());
  std::uint64_t cost = 0;
  for (const std::uint32_t c : costs) cost += c;
  std::uint64_t count = std::min<std::uint64_t>(threads * kBandsPerThread, height);
  if (by_cost) count = std::clamp<std::uint64_t>(cost / 8 / kBandBytes, 1, count);
  if (threads == 1) count = 1;
  const std::uint64_t per_byte = 1;  // a byte's share of the work beside its cost in bits
  const std::uint64_t work = cost + per_byte * line * height;
  std::vector<Band> bands(static_cast<std::size_t>(count));
  std::uint64_t done = 0;
  std::uint32_t row = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    Band& b = bands[i];
    b.first_row = row;
    const std::uint64_t until = work * (i + 1) / count;
    // At least a row a band, and rows left for the bands after it.
    const std::uint32_t last_allowed = height - static_cast<std::uint32_t>(count - 1 - i);
    while (row < last_allowed && (row == b.first_row || done < until)) {
      done += costs[row] + per_byte * line;
      ++row;
    }
    if (i + 1 == bands.size()) row = height;
    b.rows = row - b.first_row;
  }
  return bands;
}

// Filters the picture's scanlines into `filtered` and deflates them into `bands` on
// `threads` threads, the calling thread one of them. First every thread filters rows,
// sixteen at a time, noting each row's cost and Adler-32; then the bands are cut by the costs,
// and each
// thread deflates the next band not yet taken, so that a thread whose bands were quick to
// pack (flat colour) takes more of them.
std::vector<Band> filter_and_deflate(const PixelRows& p, std::size_t stride,
                                     std::uint8_t* filtered, unsigned threads,
                                     EncodeEffort effort) {
  const std::size_t line = 1 + std::size_t(p.width) * 4;
  const bool choose = effort != EncodeEffort::fast;
  const deflater::Search search = deflate_search(effort);
  std::vector<std::uint32_t> costs(p.height, 0), adlers(p.height, 1);
  std::vector<Band> bands;
  std::atomic<std::uint32_t> next_rows{0};
  std::atomic<std::size_t> next_band{0};
  std::barrier filtered_all(static_cast<std::ptrdiff_t>(threads), [&]() noexcept {
    bands = cut_bands(costs, line, threads, choose);
  });
  constexpr std::uint32_t kRowsAtATime = 16;
  auto run = [&] {
    ScanlineFilter filter(p, stride, choose);
    for (std::uint32_t y; (y = next_rows.fetch_add(kRowsAtATime, std::memory_order_relaxed)) <
                         p.height;) {
      const std::uint32_t n = std::min(kRowsAtATime, p.height - y);
      std::uint8_t* rows = filtered + y * line;
      filter.run(y, n, rows, costs.data() + y, adlers.data() + y);
    }
    filtered_all.arrive_and_wait();
    for (std::size_t i; (i = next_band.fetch_add(1, std::memory_order_relaxed)) < bands.size();) {
      Band& b = bands[i];
      const std::span<const std::uint8_t> rows(filtered + b.first_row * line, line * b.rows);
      deflater::compress(std::size_t(b.first_row) * line, rows, i + 1 == bands.size(), search,
                         b.out);
      for (std::uint32_t y = b.first_row; y < b.first_row + b.rows; ++y) {
        b.adler = static_cast<std::uint32_t>(
            adler32_combine(b.adler, adlers[y], static_cast<z_off_t>(line)));
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (unsigned i = 1; i < threads; ++i)
    helpers.push_back(base::spawn_named("orvane-png-band", run));
  run();
  for (auto& t : helpers) t.join();
  return bands;
}

}  // namespace

unsigned png_encode_bands(std::uint32_t width, std::uint32_t height, unsigned cores) {
  // A band pays for its thread from about an eighth of a million pixels on.
  constexpr std::uint64_t kBandPixels = 1u << 17;
  const std::uint64_t by_size = std::uint64_t(width) * height / kBandPixels;
  const std::uint64_t bands = std::min<std::uint64_t>({cores, 16, by_size, height});
  return bands < 2 ? 1 : static_cast<unsigned>(bands);
}

namespace loop {

Result<std::string> encode_png_in_bands(const PixelRows& p, EncodeEffort effort, unsigned threads) {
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
  // readers of them take.
  PixelBuffer filtered = scratch_pool().take((1 + row_bytes) * p.height);
  threads = std::clamp<unsigned>(threads, 1, p.height);
  const std::vector<Band> bands = filter_and_deflate(p, stride, filtered.data(), threads, effort);
  filtered = PixelBuffer();

  // The zlib stream: its header, the bands' deflate one after another, the Adler-32 of all
  // the scanlines.
  const std::size_t line = 1 + row_bytes;
  std::size_t n = 2 + 4;
  for (const Band& b : bands) n += b.out.size();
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
  // The stream in IDAT chunks: one unless it is longer than a chunk may be.
  constexpr std::size_t kMaxChunk = 0x7fffffff;
  std::uint32_t adler = 1;
  for (const Band& b : bands) {
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, b.adler, static_cast<z_off_t>(line * b.rows)));
  }
  // CMF: deflate with a 32 KiB window; FLG: the default compression, check bits.
  const std::uint8_t zlib_head[2] = {0x78, 0x9C};
  const std::uint8_t zlib_tail[4] = {static_cast<std::uint8_t>(adler >> 24),
                                     static_cast<std::uint8_t>(adler >> 16),
                                     static_cast<std::uint8_t>(adler >> 8),
                                     static_cast<std::uint8_t>(adler)};
  std::vector<std::span<const std::uint8_t>> pieces;
  pieces.emplace_back(zlib_head, 2);
  for (const Band& b : bands) pieces.emplace_back(b.out);
  pieces.emplace_back(zlib_tail, 4);
  std::size_t piece = 0, piece_at = 0;
  for (std::size_t at = 0; at < n; at += kMaxChunk) {
    const std::size_t size = std::min(kMaxChunk, n - at);
    put_u32(out, static_cast<std::uint32_t>(size));
    out.append("IDAT", 4);
    std::uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
    for (std::size_t left = size; left > 0;) {
      const auto& from = pieces[piece];
      const std::size_t take = std::min(left, from.size() - piece_at);
      out.append(reinterpret_cast<const char*>(from.data() + piece_at), take);
      crc = libdeflate_crc32(crc, from.data() + piece_at, take);
      left -= take;
      piece_at += take;
      if (piece_at == from.size()) {
        ++piece;
        piece_at = 0;
      }
    }
    put_u32(out, crc);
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
