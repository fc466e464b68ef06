#include <orvane/gpu/sheet.hpp>

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "test_gpu.hpp"

namespace orvane::gpu {
namespace {

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
  return v;
}

TEST(Sheet, ZeroSizesCountAsOne) {
  ORVANE_REQUIRE_GPU(gpu);
  std::uint8_t px[4] = {1, 2, 3, 4};
  auto taken = take_pooled_sheet(*gpu, 0, 5);
  auto cleared = Sheet::cleared(*gpu, 7, 0);
  auto uploaded = Sheet::with_pixels(*gpu, 0, 0, px, sizeof px, 4);
  ASSERT_TRUE(taken && cleared && uploaded);
  EXPECT_EQ(taken->size(), std::make_pair(1u, 5u));
  EXPECT_EQ(cleared->size(), std::make_pair(7u, 1u));
  EXPECT_EQ(uploaded->size(), std::make_pair(1u, 1u));
  std::uint8_t out[4] = {};
  ASSERT_TRUE(read_sheet_pixels(*gpu, *uploaded, out, sizeof out, 4));
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(px, px + 4));
  std::vector<std::uint8_t> row(7 * 4, 9);
  ASSERT_TRUE(read_sheet_pixels(*gpu, *cleared, row.data(), row.size(), 28));
  EXPECT_EQ(row, std::vector<std::uint8_t>(28, 0));
}

TEST(Sheet, DroppedTextureIsReusedByExactSizeOnly) {
  ORVANE_REQUIRE_GPU(gpu);
  WGPUTexture first;
  {
    auto sheet = take_pooled_sheet(*gpu, 640, 360);
    ASSERT_TRUE(sheet);
    first = sheet->texture();
  }
  auto turned = take_pooled_sheet(*gpu, 360, 640);
  ASSERT_TRUE(turned);
  EXPECT_NE(turned->texture(), first);
  auto again = take_pooled_sheet(*gpu, 640, 360);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->texture(), first);
}

TEST(Sheet, PoolKeepsAtMost24IdleTexturesDroppingTheOldest) {
  ORVANE_REQUIRE_GPU(gpu);
  WGPUTexture oldest = nullptr, newest = nullptr;
  {
    std::vector<Sheet> sheets;
    for (std::uint32_t i = 0; i < kSheetPoolSize + 1; ++i) {
      auto sheet = take_pooled_sheet(*gpu, 900 + i, 3);
      ASSERT_TRUE(sheet);
      sheets.push_back(std::move(sheet).value());
    }
    oldest = sheets.front().texture();
    newest = sheets.back().texture();
  }  // dropped in order: the first one is evicted by the last
  EXPECT_EQ(idle_sheet_count(), kSheetPoolSize);
  auto first_again = take_pooled_sheet(*gpu, 900, 3);
  auto last_again = take_pooled_sheet(*gpu, 900 + kSheetPoolSize, 3);
  ASSERT_TRUE(first_again && last_again);
  EXPECT_EQ(last_again->texture(), newest);
  (void)oldest;  // destroyed: its handle may be handed out again, so it is not compared
  EXPECT_LE(idle_sheet_count(), kSheetPoolSize);
}

struct ReadCase {
  const char* name;
  std::uint32_t width, height;
  std::size_t stride;
  std::uint32_t buffer_row;
};

class SheetRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SheetRead, RowsArriveAtTheCallersStride) {
  ORVANE_REQUIRE_GPU(gpu);
  const auto& c = GetParam();
  EXPECT_EQ(readback_bytes_per_row(c.width), c.buffer_row);
  const std::size_t row = std::size_t(c.width) * 4;
  auto in = pattern(row * c.height, 3);
  auto sheet = Sheet::with_pixels(*gpu, c.width, c.height, in.data(), in.size(), row);
  ASSERT_TRUE(sheet);
  std::vector<std::uint8_t> out(c.stride * c.height, 0xEE);
  auto reading = begin_sheet_readback(*gpu, *sheet);
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->bytes_per_row(), c.buffer_row);
  ASSERT_TRUE(finish_sheet_readback(std::move(reading).value(), out.data(), out.size(), c.stride));
  for (std::uint32_t y = 0; y < c.height; ++y) {
    ASSERT_TRUE(
        std::equal(in.begin() + y * row, in.begin() + (y + 1) * row, out.begin() + y * c.stride))
        << "row " << y;
    for (std::size_t x = row; x < c.stride; ++x)
      ASSERT_EQ(out[y * c.stride + x], 0xEE) << "row " << y;
  }
  EXPECT_LE(idle_readback_count(), kReadbackPoolSize);
}

INSTANTIATE_TEST_SUITE_P(Cases, SheetRead,
                         ::testing::Values(ReadCase{"one_wide", 1, 2, 4, 256},
                                           ReadCase{"sixty_four_wide", 64, 10, 256, 256},
                                           ReadCase{"thirty_two_wide_same_bytes", 32, 10, 128, 256},
                                           ReadCase{"sixty_five_wide", 65, 3, 300, 512},
                                           ReadCase{"odd", 13, 7, 60, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SheetRead, ReadbackPoolKeepsAtMostThreeBuffers) {
  ORVANE_REQUIRE_GPU(gpu);
  for (std::uint32_t h = 1; h <= 5; ++h) {
    auto sheet = Sheet::cleared(*gpu, 8, h);
    ASSERT_TRUE(sheet);
    std::vector<std::uint8_t> out(8 * 4 * h);
    ASSERT_TRUE(read_sheet_pixels(*gpu, *sheet, out.data(), out.size(), 32));
    EXPECT_LE(idle_readback_count(), kReadbackPoolSize);
  }
  EXPECT_EQ(idle_readback_count(), kReadbackPoolSize);
}

TEST(SheetRead, ShortOutputIsRefusedBeforeAnythingIsWritten) {
  ORVANE_REQUIRE_GPU(gpu);
  auto in = pattern(3 * 2 * 4, 1);
  auto sheet = Sheet::with_pixels(*gpu, 3, 2, in.data(), in.size(), 12);
  ASSERT_TRUE(sheet);
  std::vector<std::uint8_t> out(23, 0x55);  // 3 x 4 + 12 x 1 = 24 needed
  auto refused = read_sheet_pixels(*gpu, *sheet, out.data(), out.size(), 12);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "a 3x2 picture does not fit the 23 bytes it was given at a stride of 12");
  EXPECT_EQ(out, std::vector<std::uint8_t>(23, 0x55));
  auto small = read_sheet_pixels(*gpu, *sheet, out.data(), 20, 12);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().text(),
            "a 3x2 picture does not fit the 20 bytes it was given at a stride of 12");
}

TEST(SheetRead, StrideShorterThanARowLetsLaterRowsOverwrite) {
  ORVANE_REQUIRE_GPU(gpu);
  auto in = pattern(2 * 2 * 4, 40);
  auto sheet = Sheet::with_pixels(*gpu, 2, 2, in.data(), in.size(), 8);
  ASSERT_TRUE(sheet);
  std::vector<std::uint8_t> out(12, 0);  // 8 + 4 x 1
  ASSERT_TRUE(read_sheet_pixels(*gpu, *sheet, out.data(), out.size(), 4));
  EXPECT_TRUE(std::equal(in.begin(), in.begin() + 4, out.begin()));
  EXPECT_TRUE(std::equal(in.begin() + 8, in.end(), out.begin() + 4));
}

TEST(Sheet, UploadReadsRowsAtItsStride) {
  ORVANE_REQUIRE_GPU(gpu);
  const std::size_t stride = 5 * 4 + 12;
  auto in = pattern(stride * 3, 9);
  auto sheet = Sheet::with_pixels(*gpu, 5, 3, in.data(), stride * 2 + 20, stride);
  ASSERT_TRUE(sheet);
  std::vector<std::uint8_t> out(5 * 4 * 3);
  ASSERT_TRUE(read_sheet_pixels(*gpu, *sheet, out.data(), out.size(), 20));
  for (int y = 0; y < 3; ++y)
    EXPECT_TRUE(
        std::equal(in.begin() + y * stride, in.begin() + y * stride + 20, out.begin() + y * 20));
}

}  // namespace
}  // namespace orvane::gpu
