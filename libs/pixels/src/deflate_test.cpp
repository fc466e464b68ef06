#include "deflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace orvane::pixels::deflater {
namespace {

// What zlib's raw inflate makes of `stream` (empty with `ok` false on an error).
std::vector<std::uint8_t> inflated(const std::vector<std::uint8_t>& stream,
                                   std::size_t expected, bool& ok) {
  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<std::uint8_t> out(expected + 64);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

// Data of each kind a PNG's scanlines hold: noise (stored or literal blocks), one byte
// repeated (runs), a short pattern repeated (a plain background's rows), three values at
// random (literals and short repeats), and text-like rows with repeats far back.
std::vector<std::uint8_t> data_of(int kind, std::size_t n, std::mt19937& rng) {
  std::vector<std::uint8_t> d(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: d[i] = static_cast<std::uint8_t>(rng()); break;
      case 1: d[i] = 7; break;
      case 2: d[i] = static_cast<std::uint8_t>(i % 8 < 4 ? 0 : 255); break;
      case 3: d[i] = static_cast<std::uint8_t>(rng() % 3); break;
      default: d[i] = static_cast<std::uint8_t>((i % 7681) % 97 < 40 ? (i * 31 / 7) % 251 : 0);
    }
  }
  return d;
}

// Every kind and size (empty, shorter than a hash, across a stored block's 65,535 bytes),
// ended as the last stream or ended on a byte boundary with an empty final block after it,
// at both searches, reads back exactly with zlib.
TEST(Deflate, EveryKindAndSizeReadsBackWithZlib) {
  std::mt19937 rng(5);
  const Search quick{4, 8, 8, 32};
  for (const Search& search : {Search{}, quick}) {
    for (int kind = 0; kind < 5; ++kind) {
      for (const std::size_t n : {0u, 1u, 5u, 9u, 100u, 65535u, 70000u, 300000u}) {
        const auto d = data_of(kind, n, rng);
        for (const bool last : {true, false}) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " size " << n << " last "
                                          << last << " chain " << search.chain);
          std::vector<std::uint8_t> out;
          compress(0, d, last, search, out);
          if (!last) {
            // An empty fixed-code final block: 1 (final), 01 (fixed), then the end code.
            out.push_back(0x03);
            out.push_back(0x00);
          }
          bool ok = false;
          EXPECT_EQ(inflated(out, n, ok), d);
          EXPECT_TRUE(ok);
          // Noise grows by at most its stored blocks' headers (a block a 16,384 symbols).
          EXPECT_LE(out.size(), n + (n / 16384 + 1) * 5 + 8);
        }
      }
    }
  }
}

// Streams of consecutive parts, each told of the bytes before it (its dictionary, matches
// reaching back into it), joined end to end are one stream of the whole; the repeats across
// the joins are found (a part repeating the one before packs to almost nothing).
TEST(Deflate, PartsToldOfTheBytesBeforeThemJoinIntoOneStream) {
  std::mt19937 rng(9);
  std::vector<std::uint8_t> whole = data_of(0, 20000, rng);
  whole.insert(whole.end(), whole.begin(), whole.end());  // 20,000 bytes said again
  const auto text = data_of(4, 50000, rng);
  whole.insert(whole.end(), text.begin(), text.end());
  const std::size_t cuts[] = {0, 20000, 40000, 65000, whole.size()};
  std::vector<std::uint8_t> joined;
  std::size_t second_part = 0;
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const std::size_t before = joined.size();
    compress(cuts[i], std::span(whole.data() + cuts[i], cuts[i + 1] - cuts[i]),
             i + 2 == std::size(cuts), Search{}, joined);
    if (i == 1) second_part = joined.size() - before;
  }
  bool ok = false;
  EXPECT_EQ(inflated(joined, whole.size(), ok), whole);
  EXPECT_TRUE(ok);
  EXPECT_LT(second_part, 200u);
}

}  // namespace
}  // namespace orvane::pixels::deflater
