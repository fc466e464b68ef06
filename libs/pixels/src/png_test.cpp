#include "orvane/pixels/png.hpp"

#include <gtest/gtest.h>

namespace orvane::pixels {
namespace {

TEST(Png, RoundTripsBothEffortsAndRefusesBadInput) {
  const std::uint32_t w = 37, h = 11;
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 13);
  for (auto effort : {EncodeEffort::fast, EncodeEffort::normal}) {
    auto png = encode_png(rgba, w, h, effort);
    ASSERT_TRUE(png.ok()) << png.error_text();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(png->substr(1, 3), "PNG");
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(png->data()),
                                        png->size());
    auto back = decode_png(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, w);
    EXPECT_EQ(back->height, h);
    EXPECT_EQ(back->pixels, rgba);
    // A picture larger than the limit is refused.
    EXPECT_FALSE(decode_png(bytes, rgba.size() - 1));
  }
  EXPECT_FALSE(encode_png(rgba, w, h + 1).ok());
  EXPECT_FALSE(encode_png(rgba, 0, h).ok());
  const std::uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(decode_png(junk));
}

}  // namespace
}  // namespace orvane::pixels
