#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "orvane/pixels/pixels.hpp"
#include "pixel_loop.hpp"

namespace orvane::pixels {
namespace {

using Px = std::vector<uint8_t>;

TEST(BlendPremultiplied, PixelRulesOfBothForms) {
  struct Case {
    Px dst, src, chunked, packed;
  };
  const Case cases[] = {
      // transparent source leaves the destination; opaque copies it
      {{1, 2, 3, 4}, {9, 9, 9, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {{1, 2, 3, 4}, {9, 8, 7, 255}, {9, 8, 7, 255}, {9, 8, 7, 255}},
      {{0, 0, 200, 255}, {64, 0, 0, 128}, {64, 0, 100, 255}, {64, 0, 100, 255}},
      // the two alpha roundings differ: 100 + 155*3/255 = 101 against (3*155+127)/255+100 = 102
      {{0, 0, 0, 3}, {0, 0, 0, 100}, {0, 0, 0, 101}, {0, 0, 0, 102}},
      // colour sums are capped at 255
      {{255, 255, 255, 255}, {200, 10, 10, 100}, {255, 165, 165, 255}, {255, 165, 165, 255}},
  };
  for (const Case& c : cases) {
    Px a = c.dst, b = c.dst;
    blend_premultiplied_over(a, c.src);
    blend_premultiplied_over_packed(b, c.src);
    EXPECT_EQ(a, c.chunked);
    EXPECT_EQ(b, c.packed);
  }
}

TEST(BlendPremultiplied, ChunksAndLengths) {
  // 6 source pixels over a 5-pixel destination: one full chunk, then the single pixel both hold.
  Px dst(5 * 4, 10), src(6 * 4, 0);
  for (int p = 0; p < 6; ++p) src[p * 4 + 3] = 255, src[p * 4] = uint8_t(p);
  blend_premultiplied_over(dst, src);
  for (int p = 0; p < 5; ++p) EXPECT_EQ(dst[p * 4], p) << p;
  // A transparent chunk is skipped even when its colour bytes are not zero.
  Px d2(16, 7), s2(16, 99);
  for (int p = 0; p < 4; ++p) s2[p * 4 + 3] = 0;
  blend_premultiplied_over(d2, s2);
  EXPECT_EQ(d2, Px(16, 7));
}

TEST(BlendStraight, OverAndMasked) {
  // (s*a + d*(255-a) + 127)/255; alpha a + (255-a)*da/255.
  Px dst = {0, 0, 200, 255, 5, 5, 5, 5, 0, 0, 0, 0};
  Px src = {255, 0, 0, 128, 1, 2, 3, 255, 9, 9, 9, 0};
  Px d1 = dst;
  blend_over(d1, src);
  EXPECT_EQ(d1, (Px{128, 0, 100, 255, 1, 2, 3, 255, 0, 0, 0, 0}));

  // Mask alpha 255 in the first pixel only; the mask is shorter than the source, so the
  // second pixel counts as unmasked, and the third has source alpha 0.
  Px d2 = dst;
  blend_over_masked(d2, src, Px{0, 0, 0, 255});
  EXPECT_EQ(d2, d1);
  // Mask 128 on an opaque source gives e = (128*255+127)/255 = 128.
  Px d3 = {0, 0, 200, 255};
  blend_over_masked(d3, Px{255, 0, 0, 255}, Px{0, 0, 0, 128});
  EXPECT_EQ(d3, (Px{128, 0, 100, 255}));
  // A destination shorter than the source is never written past its end.
  Px d4(4, 0);
  blend_over(d4, Px(12, 255));
  EXPECT_EQ(d4, Px(4, 255));
}

TEST(BlendPremultiplied, CompositeIntoThirdBuffer) {
  auto word = [](Px b) {
    uint32_t w;
    std::memcpy(&w, b.data(), 4);
    return w;
  };
  std::vector<uint32_t> layer = {word({64, 0, 0, 128}), word({1, 2, 3, 255}), word({9, 9, 9, 0})};
  std::vector<uint32_t> back = {word({0, 0, 200, 255}), word({5, 5, 5, 5}), word({4, 5, 6, 7})};
  std::vector<uint32_t> out(3, 0);
  composite_premultiplied_over(out, layer, back);
  EXPECT_EQ(out[0], word({64, 0, 100, 255}));
  EXPECT_EQ(out[1], layer[1]);
  EXPECT_EQ(out[2], back[2]);
}

TEST(RgbaToArgb, WordsRowsAndStride) {
  // (255, 128, 0, 128) gives alpha 128, red 128, green 64, blue 0.
  Px src = {255, 128, 0, 128, 0, 0, 0, 255, 10, 20, 30, 0, 1, 1, 1, 1};
  std::vector<uint8_t> dst(2 * 12, 0xEE);  // stride 12 bytes per 2-pixel row
  EXPECT_EQ(rgba_to_premultiplied_argb(src, 2, dst, 12), 2u);
  uint32_t w0;
  std::memcpy(&w0, dst.data(), 4);
  EXPECT_EQ(w0, 0x80804000u);
  EXPECT_EQ(dst[8], 0xEE);  // padding after each row is left alone
  // A destination whose last row cannot hold a whole row converts one row fewer.
  std::vector<uint8_t> short_dst(12 + 7, 0);
  EXPECT_EQ(rgba_to_premultiplied_argb(src, 2, short_dst, 12), 1u);
}

// ---- the vectorised loops against plain per-byte ones ----
//
// The reference forms below are the straightforward rules, pixel by pixel and byte by byte;
// the library's loops must give the same bytes for every input, valid premultiplied or not.

uint8_t ref_round(uint32_t v) { return uint8_t(std::min<uint32_t>(255, (v + 127) / 255)); }

void ref_premul_over(uint8_t* d, const uint8_t* s, bool rounded_alpha) {
  const uint32_t a = s[3];
  if (a == 255) return void(std::memcpy(d, s, 4));
  if (a == 0) return;
  const uint32_t f = 255 - a;
  for (int c = 0; c < 3; ++c) d[c] = uint8_t(std::min<uint32_t>(255, ref_round(d[c] * f) + s[c]));
  d[3] = uint8_t(std::min<uint32_t>(255, rounded_alpha ? ref_round(d[3] * f) + a
                                                        : a + (f * d[3]) / 255));
}

void ref_straight_over(uint8_t* d, const uint8_t* s, uint32_t a) {
  if (a == 0) return;
  if (a == 255) return void(std::memcpy(d, s, 4));
  const uint32_t ia = 255 - a;
  for (int c = 0; c < 3; ++c) d[c] = uint8_t((s[c] * a + d[c] * ia + 127) / 255);
  d[3] = uint8_t(std::min<uint32_t>(255, a + (ia * d[3]) / 255));
}

// Pixels that reach every rule: for every alpha, destination bytes that sweep 0..255, source
// colours below, at and above the alpha (above: not validly premultiplied), then noise.
struct PixelPairs {
  Px top, under, mask;
};
PixelPairs edge_and_random_pixels() {
  PixelPairs p;
  auto push = [&](std::initializer_list<uint8_t> t, std::initializer_list<uint8_t> u, uint8_t m) {
    p.top.insert(p.top.end(), t);
    p.under.insert(p.under.end(), u);
    p.mask.insert(p.mask.end(), {0, 0, 0, m});
  };
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint8_t lo = uint8_t(std::min(a, v)), hi = uint8_t(255 - v);
      push({lo, uint8_t(a), hi, uint8_t(a)}, {uint8_t(v), uint8_t(255 - v), uint8_t(v), uint8_t(v)},
           uint8_t(255 - a));
    }
  }
  std::mt19937 rng(83);
  const uint8_t alphas[] = {0, 1, 127, 128, 254, 255};
  for (int i = 0; i < 40000; ++i) {
    const uint32_t r = rng();
    const uint8_t a = (r & 3) ? uint8_t(r >> 8) : alphas[(r >> 16) % 6];
    const uint8_t m = (r & 0x30) ? uint8_t(r >> 24) : alphas[(r >> 4) % 6];
    const uint32_t c = rng(), u = rng();
    push({uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), a},
         {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)}, m);
  }
  return p;
}

TEST(PixelLoops, BlendsMatchThePlainRulesOnEdgeAndRandomPixels) {
  const PixelPairs p = edge_and_random_pixels();
  const size_t n = p.top.size() / 4;
  Px chunked = p.under, packed = p.under, straight = p.under, masked = p.under;
  for (size_t i = 0; i < n; ++i) {
    ref_premul_over(&chunked[i * 4], &p.top[i * 4], false);
    ref_premul_over(&packed[i * 4], &p.top[i * 4], true);
    ref_straight_over(&straight[i * 4], &p.top[i * 4], p.top[i * 4 + 3]);
    const uint32_t e = (p.mask[i * 4 + 3] * p.top[i * 4 + 3] + 127) / 255;
    ref_straight_over(&masked[i * 4], &p.top[i * 4], e);
  }
  std::vector<uint32_t> layer(n), back(n), out(n);
  std::memcpy(layer.data(), p.top.data(), n * 4);
  std::memcpy(back.data(), p.under.data(), n * 4);

  // Odd lengths and starts off the word boundary, so that every loop runs its remainder and
  // reads unaligned pixels; bytes outside the span stay as they were.
  for (const size_t start : {size_t(0), size_t(1), size_t(3)}) {
    for (const size_t len : {n - start, size_t(1), size_t(7), size_t(33), size_t(1001)}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " length " << len);
      auto run = [&](auto blend, const Px& want) {
        Px dst(p.under.size() + 8, 0xA5);
        std::memcpy(dst.data() + 1, p.under.data(), p.under.size());
        Px src(p.top.size() + 8, 0x5A);
        std::memcpy(src.data() + 3, p.top.data(), p.top.size());
        blend(std::span<uint8_t>(dst.data() + 1 + start * 4, len * 4),
              std::span<const uint8_t>(src.data() + 3 + start * 4, len * 4));
        Px expect(dst.size(), 0xA5);
        std::memcpy(expect.data() + 1, p.under.data(), p.under.size());
        std::memcpy(expect.data() + 1 + start * 4, want.data() + start * 4, len * 4);
        EXPECT_TRUE(dst == expect);
      };
      run([](auto d, auto s) { blend_premultiplied_over(d, s); }, chunked);
      run([](auto d, auto s) { blend_premultiplied_over_packed(d, s); }, packed);
      run([](auto d, auto s) { blend_over(d, s); }, straight);
      run([&](auto d, auto s) {
        blend_over_masked(d, s, std::span<const uint8_t>(p.mask).subspan(start * 4, len * 4));
      }, masked);

      std::fill(out.begin(), out.end(), 0xDEADBEEF);
      composite_premultiplied_over(std::span(out).subspan(start, len),
                                   std::span<const uint32_t>(layer).subspan(start),
                                   std::span<const uint32_t>(back).subspan(start));
      EXPECT_EQ(std::memcmp(out.data() + start, packed.data() + start * 4, len * 4), 0);
      if (start > 0) {
        EXPECT_EQ(out[start - 1], 0xDEADBEEFu);
      }
      if (start + len < n) {
        EXPECT_EQ(out[start + len], 0xDEADBEEFu);
      }
    }
  }
  // In place: the output is the backdrop.
  std::vector<uint32_t> in_place = back;
  composite_premultiplied_over(in_place, layer, in_place);
  EXPECT_EQ(std::memcmp(in_place.data(), packed.data(), n * 4), 0);
  // A mask shorter than the source: the rest blends unmasked.
  Px d = p.under;
  blend_over_masked(d, p.top, std::span<const uint8_t>(p.mask).first(400));
  Px want = straight;
  std::memcpy(want.data(), masked.data(), 400);
  EXPECT_TRUE(d == want);
}

// Every compositing form this processor runs, on the edge pixels and on layers made of runs
// of opaque, transparent (colour bytes left non-zero) and mixed pixels that start and end
// inside and on the forms' blocks, into a third buffer and in place over either input.
TEST(PixelLoops, EveryCompositeFormMatchesThePlainRuleOnRunsOfOpaqueAndClearPixels) {
  PixelPairs p = edge_and_random_pixels();
  std::mt19937 rng(7);
  for (const size_t run : {size_t(32), size_t(5), size_t(64), size_t(31), size_t(96), size_t(33)}) {
    for (const uint8_t a : {uint8_t(255), uint8_t(0), uint8_t(255), uint8_t(0)}) {
      for (size_t i = 0; i < run; ++i) {
        const uint32_t c = rng(), u = rng();
        p.top.insert(p.top.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), a});
        p.under.insert(p.under.end(),
                       {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)});
      }
    }
  }
  const size_t n = p.top.size() / 4;
  Px want = p.under;
  for (size_t i = 0; i < n; ++i) ref_premul_over(&want[i * 4], &p.top[i * 4], true);
  ASSERT_FALSE(loop::composite_kernels().empty());
  for (const loop::CompositeKernel& kernel : loop::composite_kernels()) {
    for (const size_t start : {size_t(0), size_t(1), size_t(7)}) {
      SCOPED_TRACE(testing::Message() << kernel.name << " from " << start);
      const size_t len = n - start;
      const uint8_t* top = p.top.data() + start * 4;
      const Px expect(want.begin() + long(start * 4), want.end());
      Px out(len * 4 + 4, 0xC3);
      kernel.run(out.data(), top, p.under.data() + start * 4, len);
      EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
      EXPECT_EQ(out.back(), 0xC3);
      Px over_backdrop(p.under.begin() + long(start * 4), p.under.end());
      kernel.run(over_backdrop.data(), top, over_backdrop.data(), len);
      EXPECT_TRUE(over_backdrop == expect);
      Px over_layer(p.top.begin() + long(start * 4), p.top.end());
      kernel.run(over_layer.data(), over_layer.data(), p.under.data() + start * 4, len);
      EXPECT_TRUE(over_layer == expect);
    }
  }
}

// Every straight-alpha form this processor runs, with and without a mask, from starts off
// its blocks, against the plain rule.
TEST(PixelLoops, EveryStraightFormMatchesThePlainRule) {
  const PixelPairs p = edge_and_random_pixels();
  const size_t n = p.top.size() / 4;
  Px straight = p.under, masked = p.under;
  for (size_t i = 0; i < n; ++i) {
    ref_straight_over(&straight[i * 4], &p.top[i * 4], p.top[i * 4 + 3]);
    ref_straight_over(&masked[i * 4], &p.top[i * 4],
                      (p.mask[i * 4 + 3] * p.top[i * 4 + 3] + 127) / 255);
  }
  ASSERT_FALSE(loop::straight_forms().empty());
  for (const loop::StraightForm& form : loop::straight_forms()) {
    for (const size_t start : {size_t(0), size_t(1), size_t(5)}) {
      SCOPED_TRACE(testing::Message() << form.name << " from " << start);
      const size_t len = n - start;
      Px d(p.under.begin() + long(start * 4), p.under.end());
      d.push_back(0xC3);
      form.run(d.data(), p.top.data() + start * 4, nullptr, len);
      EXPECT_TRUE(std::equal(straight.begin() + long(start * 4), straight.end(), d.begin()));
      EXPECT_EQ(d.back(), 0xC3);
      Px e(p.under.begin() + long(start * 4), p.under.end());
      form.run(e.data(), p.top.data() + start * 4, p.mask.data() + start * 4, len);
      EXPECT_TRUE(std::equal(masked.begin() + long(start * 4), masked.end(), e.begin()));
    }
  }
}

TEST(PixelLoops, ConversionToPremultipliedWordsMatchesThePlainRuleOverStrides) {
  const PixelPairs p = edge_and_random_pixels();
  for (const uint32_t width : {1u, 3u, 17u, 256u}) {
    const size_t rows = std::min<size_t>(p.top.size() / 4 / width, 300);
    for (const size_t pad : {size_t(0), size_t(4), size_t(6)}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " pad " << pad);
      const size_t stride = size_t(width) * 4 + pad;
      Px dst(rows * stride, 0xEE), want(rows * stride, 0xEE);
      for (size_t r = 0; r < rows; ++r) {
        for (uint32_t x = 0; x < width; ++x) {
          const uint8_t* s = &p.top[(r * width + x) * 4];
          const uint32_t a = s[3];
          const uint32_t word = a << 24 | uint32_t(ref_round(s[0] * a)) << 16 |
                                uint32_t(ref_round(s[1] * a)) << 8 | ref_round(s[2] * a);
          std::memcpy(&want[r * stride + x * 4], &word, 4);
        }
      }
      EXPECT_EQ(rgba_to_premultiplied_argb(std::span<const uint8_t>(p.top).first(rows * width * 4),
                                           width, dst, stride),
                rows);
      EXPECT_TRUE(dst == want);
    }
  }
}

}  // namespace
}  // namespace orvane::pixels
