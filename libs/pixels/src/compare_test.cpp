#include <gtest/gtest.h>

#include <vector>

#include "orvane/pixels/pixels.hpp"

namespace orvane::pixels {
namespace {

TEST(Compare, ChangedRect) {
  const uint32_t w = 16, h = 12;
  std::vector<uint8_t> a(size_t(w) * h * 4, 3), b = a;
  EXPECT_EQ(changed_rect(a, b, w, h), (Rect{0, 0, 0, 0}));
  b[(7 * w + 5) * 4 + 2] = 9;
  EXPECT_EQ(changed_rect(a, b, w, h), (Rect{5, 7, 1, 1}));
  b[(9 * w + 2) * 4] = 9;
  b[(8 * w + 11) * 4 + 3] = 9;
  EXPECT_EQ(changed_rect(a, b, w, h), (Rect{2, 7, 10, 3}));
  EXPECT_EQ(changed_rect(a, std::nullopt, w, h), (Rect{0, 0, w, h}));
  std::vector<uint8_t> shorter(a.begin(), a.end() - 4);
  EXPECT_EQ(changed_rect(a, shorter, w, h), (Rect{0, 0, w, h}));
}

}  // namespace
}  // namespace orvane::pixels
