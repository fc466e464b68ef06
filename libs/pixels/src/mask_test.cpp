#include <gtest/gtest.h>

#include <vector>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {
namespace {

std::vector<uint8_t> opaque(uint32_t w, uint32_t h) {
  return std::vector<uint8_t>(size_t(w) * h * 4, 255);
}
uint8_t alpha_at(const std::vector<uint8_t>& f, uint32_t w, uint32_t x, uint32_t y) {
  return f[(size_t(y) * w + x) * 4 + 3];
}

TEST(Mask, VisibleAndOpaque) {
  std::vector<uint8_t> f(4 * 300, 0);
  EXPECT_FALSE(has_visible_pixels(f));
  f[4 * 299 + 3] = 1;  // the last pixel, past the vectorised blocks
  EXPECT_TRUE(has_visible_pixels(f));
  set_alpha_opaque(f);
  EXPECT_EQ(f[3], 255);
  EXPECT_EQ(f[0], 0);
}

TEST(Mask, ClearAlphaOutside) {
  auto f = opaque(8, 6);
  clear_alpha_outside(f, 8, 6, Rect{2, 1, 3, 2});
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(alpha_at(f, 8, x, y), inside ? 255 : 0) << x << "," << y;
    }
  // A rectangle of the frame's size clears nothing, wherever it stands.
  auto g = opaque(8, 6);
  clear_alpha_outside(g, 8, 6, Rect{10, 10, 8, 6});
  EXPECT_EQ(g, opaque(8, 6));
}

TEST(Mask, RoundCornersMeasuresFromInsetCentre) {
  auto f = opaque(10, 10);
  round_alpha_corners(f, 10, Rect{0, 0, 10, 10}, 3);
  // Top-left corner: dx, dy run -3..-1; (-3,-3), (-3,-2), (-2,-3) lie beyond r = 3.
  EXPECT_EQ(alpha_at(f, 10, 0, 0), 0);
  EXPECT_EQ(alpha_at(f, 10, 1, 0), 0);
  EXPECT_EQ(alpha_at(f, 10, 2, 0), 0);    // (-1, -3): 1 + 9 = 10 > 9
  EXPECT_EQ(alpha_at(f, 10, 2, 1), 255);  // (-1, -2)
  EXPECT_EQ(alpha_at(f, 10, 1, 1), 255);  // (-2, -2): 8
  EXPECT_EQ(alpha_at(f, 10, 9, 9), 0);
  EXPECT_EQ(alpha_at(f, 10, 9, 7), 0);    // bottom right (3, 1): 10 > 9
  EXPECT_EQ(alpha_at(f, 10, 8, 8), 255);  // (2, 2)
  EXPECT_EQ(alpha_at(f, 10, 9, 6), 255);  // outside the corner squares
}

TEST(Mask, CameraShapes) {
  {  // circle on 1920 x 1080 keeps a centred 1080 disc
    const uint32_t w = 1920, h = 1080;
    std::vector<uint8_t> f(size_t(w) * h * 4, 0);
    apply_camera_mask(CameraMask{"circle", {}, {}}, w, h, f);
    EXPECT_EQ(alpha_at(f, w, 960, 540), 255);
    EXPECT_EQ(alpha_at(f, w, 421, 540), 255);  // u = 539.5: (-538.5, 0.5) lies inside
    EXPECT_EQ(alpha_at(f, w, 420, 540), 0);    // (-539.5, 0.5) lies just beyond
    EXPECT_EQ(alpha_at(f, w, 419, 540), 0);    // outside the square
    EXPECT_EQ(alpha_at(f, w, 425, 5), 0);      // inside the square, beyond the disc
    EXPECT_EQ(alpha_at(f, w, 960, 1), 255);
  }
  {  // rounded, no aspect, no radius: full frame, corner radius round(480 * 0.18) = 86
    const uint32_t w = 640, h = 480;
    auto f = opaque(w, h);
    apply_camera_mask(CameraMask{"rounded", {}, {}}, w, h, f);
    EXPECT_EQ(alpha_at(f, w, 0, 0), 0);
    EXPECT_EQ(alpha_at(f, w, 86, 0), 255);   // outside the corner square
    EXPECT_EQ(alpha_at(f, w, 85, 0), 0);     // (-1, -86): 7397 > 7396
    EXPECT_EQ(alpha_at(f, w, 25, 25), 0);    // (-61, -61)
    EXPECT_EQ(alpha_at(f, w, 26, 26), 255);  // (-60, -60)
    EXPECT_EQ(alpha_at(f, w, 320, 240), 255);
  }
  {  // a radius ratio of 0.8 is used as 0.5, whatever the shape; the aspect crops
    const uint32_t w = 200, h = 100;
    auto f = opaque(w, h);
    apply_camera_mask(CameraMask{"rectangle", 1.0f, 0.8f}, w, h, f);
    EXPECT_EQ(alpha_at(f, w, 49, 70), 0);  // outside the centred 100 x 100 crop
    EXPECT_EQ(alpha_at(f, w, 75, 50), 255);
    EXPECT_EQ(alpha_at(f, w, 50, 1), 0);  // radius 50 cuts the corner
    EXPECT_EQ(alpha_at(f, w, 99, 1), 255);
    EXPECT_EQ(alpha_at(f, w, 150, 50), 0);
  }
  {  // a frame shorter than width x height x 4 is left alone
    std::vector<uint8_t> f(10, 0);
    apply_camera_mask(CameraMask{"circle", {}, {}}, 2, 2, f);
    EXPECT_EQ(f, std::vector<uint8_t>(10, 0));
  }
}

}  // namespace
}  // namespace orvane::pixels
