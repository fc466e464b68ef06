#include "orvane/screen_capture/frame.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace orvane::screen_capture {
namespace {

std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 1) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(ScreenFrame, Nv12StrideIsTheWidthRoundedUpToFour) {
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {1, 4}, {3, 4}, {4, 4}, {5, 8}, {6, 8}, {8, 8}, {1919, 1920}, {1920, 1920}, {0, 0}, {-4, 0}};
  for (auto [width, stride] : cases) EXPECT_EQ(nv12_stride(width), stride) << width;
}

TEST(ScreenFrame, BgraAndBgrxTakeTheEngineBufferOverWithoutACopy) {
  for (bool padded : {false, true}) {
    auto pixels = counting(3 * 2 * 4);
    const std::uint8_t* buffer = pixels.data();
    auto frame =
        ScreenFrame::from_engine_frame(EngineFrame::bgra(std::move(pixels), 3, 2, padded));
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->layout, padded ? ScreenFrame::Layout::Bgrx : ScreenFrame::Layout::Bgra);
    EXPECT_EQ(frame->width, 3);
    EXPECT_EQ(frame->height, 2);
    EXPECT_EQ(frame->data.data(), buffer);
    EXPECT_EQ(frame->data, counting(24));
  }
}

TEST(ScreenFrame, FramesWithoutAPictureGiveNone) {
  EXPECT_FALSE(ScreenFrame::from_engine_frame(EngineFrame::bgra({}, 0, 5)));
  EXPECT_FALSE(ScreenFrame::from_engine_frame(EngineFrame::bgra(counting(16), 2, -2)));
  EXPECT_FALSE(ScreenFrame::from_engine_frame(EngineFrame::nv12({}, {}, 4, 0, 4, 4)));
  // A buffer that cannot hold width × height pixels would have receivers read past it.
  EXPECT_FALSE(ScreenFrame::from_engine_frame(EngineFrame::bgra(counting(23), 3, 2)));
  EngineFrame sound;
  sound.kind = EngineFrame::Kind::other;
  sound.pixels = counting(64);
  sound.width = 4;
  sound.height = 4;
  EXPECT_FALSE(ScreenFrame::from_engine_frame(std::move(sound)));
}

TEST(ScreenFrame, Nv12IsRepackedIntoPaddedRows) {
  // 6 x 5: five luma rows and two chroma rows of stride 8; the engine's planes have rows
  // 7 bytes apart, with a byte of its own padding.
  const int w = 6, h = 5, src_stride = 7;
  auto luma = counting(src_stride * h, 1);
  auto chroma = counting(src_stride * 2, 101);
  auto frame =
      ScreenFrame::from_engine_frame(EngineFrame::nv12(luma, chroma, w, h, src_stride, src_stride));
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->layout, ScreenFrame::Layout::Nv12);
  EXPECT_EQ(frame->width, w);
  EXPECT_EQ(frame->height, h);
  ASSERT_EQ(frame->data.size(), (5u + 2u) * 8u);
  for (int r = 0; r < h + 2; ++r) {
    const auto& plane = r < h ? luma : chroma;
    int source_row = r < h ? r : r - h;
    for (int x = 0; x < 8; ++x) {
      std::uint8_t want = x < w ? plane[source_row * src_stride + x] : 0;
      EXPECT_EQ(frame->data[r * 8 + x], want) << "row " << r << " byte " << x;
    }
  }
}

TEST(ScreenFrame, Nv12RowsThePlanesCannotFillStayZero) {
  // Luma holds two full rows of four and one short one; chroma has a negative stride, so
  // every chroma row comes from its first row.
  std::vector<std::uint8_t> luma = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<std::uint8_t> chroma = {50, 51, 52, 53};
  auto frame = ScreenFrame::from_engine_frame(EngineFrame::nv12(luma, chroma, 4, 4, 4, -4));
  ASSERT_TRUE(frame.has_value());
  const std::vector<std::uint8_t> want = {
      1,  2,  3,  4,   // luma 0
      5,  6,  7,  8,   // luma 1
      0,  0,  0,  0,   // luma 2: two bytes left
      0,  0,  0,  0,   // luma 3: none left
      50, 51, 52, 53,  // chroma 0
      50, 51, 52, 53,  // chroma 1, from the same start
  };
  EXPECT_EQ(frame->data, want);
}

}  // namespace
}  // namespace orvane::screen_capture
