#include "hud/icon_pixels.hpp"

#include <gtest/gtest.h>

namespace orvane::hud {
namespace {

using Bytes = std::vector<std::uint8_t>;

BitmapPixels bitmap(std::int32_t w, std::int32_t h, Bytes px) {
  return BitmapPixels{w, h, std::move(px)};
}

TEST(IconPixels, ColourPicturesTakeTheirOwnAlphaOrTheMask) {
  // Two pixels, B G R A.
  const auto with_alpha = bitmap(2, 1, {1, 2, 3, 128, 4, 5, 6, 0});
  EXPECT_EQ(colour_icon_to_rgba(with_alpha, std::nullopt, 1, 2).pixels,
            (Bytes{3, 2, 1, 128, 6, 5, 4, 0}));

  const auto no_alpha = bitmap(2, 1, {1, 2, 3, 0, 4, 5, 6, 0});
  struct Case {
    const char* name;
    std::optional<BitmapPixels> mask;
    Bytes alphas;
  };
  const Case cases[] = {
      {"black opaque, white clear", bitmap(2, 1, {0, 0, 0, 0, 255, 255, 255, 0}), {255, 0}},
      {"a mask of another width", bitmap(1, 1, {255, 255, 255, 0}), {255, 255}},
      {"a shorter mask", bitmap(2, 0, {}), {255, 255}},
      {"no mask", std::nullopt, {255, 255}},
      {"a mask short of data", bitmap(2, 1, {255, 255, 255, 0}), {0, 255}},
  };
  for (const auto& c : cases) {
    const auto out = colour_icon_to_rgba(no_alpha, c.mask, 0, 0);
    EXPECT_EQ((Bytes{out.pixels[3], out.pixels[7]}), c.alphas) << c.name;
    EXPECT_EQ(out.pixels[0], 3) << c.name;
  }
}

TEST(IconPixels, MonochromeMasksComeOutAtHalfHeight) {
  // 4 x 2 mask: AND row then XOR row; pixels (and, xor): (0,0) (0,1) (1,1) (1,0).
  const auto mask = bitmap(4, 2, {0, 0, 0, 0, 0,   0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0,  //
                                  0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 0,   0, 0, 0});
  const auto out = monochrome_icon_to_rgba(mask, 3, 4);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 4u);
  EXPECT_EQ(out->height, 1u);
  EXPECT_EQ(out->hotspot_x, 3);
  EXPECT_EQ(out->pixels, (Bytes{0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0}));
  EXPECT_FALSE(monochrome_icon_to_rgba(bitmap(4, 3, Bytes(48)), 0, 0));
  EXPECT_FALSE(monochrome_icon_to_rgba(bitmap(4, 0, {}), 0, 0));
}

TEST(IconPixels, SizeLimitsAndArgbWords) {
  EXPECT_TRUE(bitmap_fits(256, 256, kPreviewIconMaxBytes));
  EXPECT_FALSE(bitmap_fits(257, 256, kPreviewIconMaxBytes));
  EXPECT_FALSE(bitmap_fits(0, 5, kCursorMaxBytes));

  const std::uint32_t words[] = {0xff102030, 0x80402010, 0x00000000};
  const auto straight = argb_words_to_rgba(words, 3, 1, false, 0, 0, kCursorMaxBytes);
  ASSERT_TRUE(straight);
  EXPECT_EQ(straight->pixels, (Bytes{0x10, 0x20, 0x30, 0xff, 0x40, 0x20, 0x10, 0x80, 0, 0, 0, 0}));
  const auto unmultiplied = argb_words_to_rgba(words, 3, 1, true, 0, 0, kCursorMaxBytes);
  ASSERT_TRUE(unmultiplied);
  EXPECT_EQ((Bytes{unmultiplied->pixels[4], unmultiplied->pixels[5], unmultiplied->pixels[6]}),
            (Bytes{0x80, 0x40, 0x20}));
  EXPECT_FALSE(argb_words_to_rgba(words, 2, 2, false, 0, 0, kCursorMaxBytes)) << "too few words";
}

}  // namespace
}  // namespace orvane::hud
