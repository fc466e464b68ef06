#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "orvane/pixels/pixels.hpp"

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

}  // namespace
}  // namespace orvane::pixels
