#include <gtest/gtest.h>

#include <vector>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {
namespace {

// A w x h frame whose pixel (x, y) is (x, y, 7, 255).
std::vector<uint8_t> numbered(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 7, p[3] = 255;
    }
  return f;
}

TEST(Frame, Crop) {
  const auto f = numbered(6, 5);
  auto c = crop_rgba(f, 6, Rect{2, 1, 3, 2});
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(c->size(), 3u * 2 * 4);
  EXPECT_EQ((*c)[0], 2);
  EXPECT_EQ((*c)[1], 1);
  EXPECT_EQ((*c)[(1 * 3 + 2) * 4], 4);
  EXPECT_EQ((*c)[(1 * 3 + 2) * 4 + 1], 2);
  for (Rect bad : {Rect{4, 0, 3, 1}, Rect{0, 4, 1, 2}, Rect{-1, 0, 1, 1}})
    EXPECT_FALSE(crop_rgba(f, 6, bad).ok());
}

TEST(Frame, BlitClipsOnEverySide) {
  std::vector<uint8_t> dst(4 * 4 * 4, 0);
  const auto src = numbered(3, 3);
  blit_rgba_rows(dst, 4, 4, -1, 2, 3, 3, src);
  // Source column 1 lands at x 0, source rows 0..1 at y 2..3; row 2 falls off the bottom.
  EXPECT_EQ(dst[(2 * 4 + 0) * 4 + 0], 1);
  EXPECT_EQ(dst[(3 * 4 + 1) * 4 + 0], 2);
  EXPECT_EQ(dst[(3 * 4 + 1) * 4 + 1], 1);
  EXPECT_EQ(dst[(2 * 4 + 2) * 4 + 3], 0);
  EXPECT_EQ(dst[(1 * 4 + 0) * 4 + 3], 0);
  std::vector<uint8_t> untouched(16, 0);
  blit_rgba_rows(untouched, 2, 2, 5, 0, 3, 3, src);  // nothing left of the columns
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0));
}

TEST(Frame, OpaqueBlackAndPlacement) {
  std::vector<uint8_t> buf;
  fill_opaque_black(buf, 30, 30, Rect{-10, -10, 20, 20}, 100);
  ASSERT_EQ(buf.size(), 30u * 30 * 4);
  auto px = [&](uint32_t x, uint32_t y) { return &buf[(size_t(y) * 30 + x) * 4]; };
  EXPECT_EQ(px(19, 19)[0], 100);  // raised to 0 without shrinking: rows and columns 0..19
  EXPECT_EQ(px(20, 19)[0], 0);
  EXPECT_EQ(px(25, 25)[3], 255);

  std::vector<uint8_t> out;
  const auto src = numbered(4, 3);
  place_rows_on_black(out, 6, 4, Rect{3, 2, 4, 3}, src);
  auto at = [&](uint32_t x, uint32_t y) { return &out[(size_t(y) * 6 + x) * 4]; };
  EXPECT_EQ(at(3, 2)[0], 0);  // source (0, 0)
  EXPECT_EQ(at(3, 2)[2], 7);
  EXPECT_EQ(at(5, 3)[0], 2);  // each row clipped to 3 pixels; source row 1
  EXPECT_EQ(at(5, 3)[1], 1);
  EXPECT_EQ(at(0, 0)[3], 255);
  EXPECT_EQ(out.size(), 6u * 4 * 4);  // the third source row would end past the buffer
}

TEST(SwapRedBlue, TurnsBgraIntoRgbaInPlaceOrIntoAnotherBuffer) {
  std::vector<uint8_t> bgra = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<uint8_t> rgba(8);
  swap_red_blue(bgra, rgba, 2);
  EXPECT_EQ(rgba, (std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}));
  swap_red_blue(rgba, rgba, 5);  // stops where the buffers end
  EXPECT_EQ(rgba, bgra);
}

TEST(CropClamped, CutsInsideTheFrameAndSwapsOnRequest) {
  // A 3 × 2 frame whose pixel (x, y) is {x, y, 9, 255}.
  std::vector<uint8_t> frame;
  for (uint8_t y = 0; y < 2; ++y)
    for (uint8_t x = 0; x < 3; ++x) frame.insert(frame.end(), {x, y, 9, 255});
  struct Case {
    Rect rect;
    bool swap;
    Rect clamped;
    std::vector<uint8_t> want;
  };
  const std::vector<Case> cases = {
      {{1, 1, 2, 1}, false, {1, 1, 2, 1}, {1, 1, 9, 255, 2, 1, 9, 255}},
      {{1, 1, 2, 1}, true, {1, 1, 2, 1}, {9, 1, 1, 255, 9, 1, 2, 255}},
      {{5, 7, 4, 4}, false, {2, 1, 1, 1}, {2, 1, 9, 255}},          // moved inside, one pixel
      {{-3, 0, 0, 9}, false, {0, 0, 1, 2}, {0, 0, 9, 255, 0, 1, 9, 255}},  // at least 1 wide
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_into(c.rect, 3, 2), c.clamped);
    EXPECT_EQ(crop_clamped(frame, 3, 2, c.rect, c.swap), c.want);
  }
}

}  // namespace
}  // namespace orvane::pixels
