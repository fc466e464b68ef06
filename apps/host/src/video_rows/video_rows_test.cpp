#include "video_rows/video_rows.hpp"

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace orvane::video_rows {
namespace {

void expect_view(const ZoomView& v, ZoomView want) {
  EXPECT_NEAR(v.x, want.x, 1e-9);
  EXPECT_NEAR(v.y, want.y, 1e-9);
  EXPECT_NEAR(v.width, want.width, 1e-9);
  EXPECT_NEAR(v.height, want.height, 1e-9);
}

TEST(ZoomView, OfAnArea) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double x, y, w, h;
    ZoomView want;
  } cases[] = {
      {0.25, 0.25, 0.5, 0.5, {0.25, 0.25, 0.5, 0.5}},
      {0.9, 0.5, 0.2, 0.1, {0.8, 0.45, 0.2, 0.2}},  // kept inside the frame
      {0.0, 0.0, 0.0, 0.5, {0, 0, 1, 1}},
      {nan, 0.0, 0.5, 0.5, {0, 0, 1, 1}},
      {0.1, 0.1, 2.0, 0.5, {0, 0, 1, 1}},  // the side is at most the frame
  };
  for (const auto& c : cases) expect_view(zoom_view_of_area(c.x, c.y, c.w, c.h), c.want);
}

TEST(ZoomView, EasesFromWhereverTheViewIs) {
  const std::vector<ZoomEvent> one{{5.0, 0.25, 0.25, 0.5, 0.5}};
  expect_view(zoom_state_at({}, 3.0), {0, 0, 1, 1});
  expect_view(zoom_state_at(one, 4.9), {0, 0, 1, 1});
  expect_view(zoom_state_at(one, 5.0), {0, 0, 1, 1});
  expect_view(zoom_state_at(one, 5.3), {0.125, 0.125, 0.75, 0.75});
  expect_view(zoom_state_at(one, 5.6), {0.25, 0.25, 0.5, 0.5});
  expect_view(zoom_state_at(one, 60), {0.25, 0.25, 0.5, 0.5});

  // A second event half way through the first ease starts from the view of that instant.
  const std::vector<ZoomEvent> two{{5.0, 0.25, 0.25, 0.5, 0.5}, {5.3, 0, 0, 1, 1}};
  expect_view(zoom_state_at(two, 5.3), {0.125, 0.125, 0.75, 0.75});
  expect_view(zoom_state_at(two, 5.6), {0.0625, 0.0625, 0.875, 0.875});
  expect_view(zoom_state_at(two, 5.9), {0, 0, 1, 1});
}

TEST(TightRows, PackedPaddedAndShort) {
  // Two rows of one pixel, each row padded to 8 bytes, after a 2-byte offset.
  std::vector<std::uint8_t> padded(2 + 8 + 4, 0);
  std::iota(padded.begin(), padded.end(), 0);
  std::vector<std::uint8_t> seen;
  auto add_one = [&](std::span<std::uint8_t> rows) {
    seen.assign(rows.begin(), rows.end());
    for (auto& b : rows) ++b;
  };
  ASSERT_TRUE(with_tight_rows(padded, 2, 8, 1, 2, add_one));
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{2, 3, 4, 5, 10, 11, 12, 13}));
  EXPECT_EQ(padded[2], 3);
  EXPECT_EQ(padded[6], 6);  // the padding is left alone
  EXPECT_EQ(padded[10], 11);

  std::vector<std::uint8_t> packed(8, 7);
  ASSERT_TRUE(with_tight_rows(packed, 0, 4, 1, 2, add_one));
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(packed[7], 8);

  bool ran = false;
  auto mark = [&](std::span<std::uint8_t>) { ran = true; };
  EXPECT_FALSE(with_tight_rows(padded, 2, 8, 1, 3, mark));  // a third row is not there
  EXPECT_FALSE(with_tight_rows(packed, 0, 2, 1, 2, mark));  // rows narrower than the width
  EXPECT_FALSE(ran);
}

TEST(RowLayout, OfABuffer) {
  gst_init(nullptr, nullptr);
  GstBuffer* plain = gst_buffer_new_allocate(nullptr, 64, nullptr);
  EXPECT_EQ(row_layout_of_buffer(plain, 4), (RowLayout{0, 16}));
  gst_buffer_unref(plain);

  struct Case {
    gsize offset;
    gint stride;
    RowLayout want;
  } cases[] = {{8, 32, {8, 32}}, {0, -16, {0, 16}}};
  for (const auto& c : cases) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, 256, nullptr);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {c.offset};
    gint strides[GST_VIDEO_MAX_PLANES] = {c.stride};
    gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_RGBA, 4, 2, 1,
                                   offsets, strides);
    EXPECT_EQ(row_layout_of_buffer(b, 4), c.want);
    gst_buffer_unref(b);
  }
}

TEST(RowFrame, NoCompositionLeavesTheFrame) {
  std::vector<std::uint8_t> frame(4 * 4 * 4);
  std::iota(frame.begin(), frame.end(), 0);
  const auto before = frame;
  render_video_row_frame(frame, 4, 4, nullptr);
  EXPECT_EQ(frame, before);
}

TEST(RowFrame, MosaicsGoUnderThePicture) {
  const std::uint32_t w = 8, h = 8;
  std::vector<std::uint8_t> frame(w * h * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = static_cast<std::uint8_t>(i * 7);
    frame[i + 1] = static_cast<std::uint8_t>(i * 13);
    frame[i + 2] = static_cast<std::uint8_t>(i * 3);
    frame[i + 3] = 255;
  }
  OverlayReader composition;
  composition.picture.assign(frame.size(), 0);
  composition.picture_width = w;
  composition.picture_height = h;
  // One opaque overlay pixel at (1, 1), inside the mosaic.
  const std::size_t at = (1 * w + 1) * 4;
  composition.picture[at] = 10;
  composition.picture[at + 1] = 20;
  composition.picture[at + 2] = 30;
  composition.picture[at + 3] = 255;
  const std::vector<draw::LogicalMosaic> mosaics{
      {"m", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, 2, {}, {}, {}}};
  replace_composition_mosaics(composition, mosaics, draw::kIdentity, 0, 0);
  ASSERT_EQ(composition.mosaics.size(), 1u);
  auto plain = frame;
  render_video_row_frame(frame, w, h, &composition);
  EXPECT_EQ(frame[at], 10);
  EXPECT_EQ(frame[at + 1], 20);
  EXPECT_EQ(frame[at + 2], 30);
  // Another pixel of the mosaic changed; a pixel outside it did not.
  const std::size_t inside = (2 * w + 3) * 4, outside = (6 * w + 6) * 4;
  EXPECT_NE(std::vector(frame.begin() + inside, frame.begin() + inside + 4),
            std::vector(plain.begin() + inside, plain.begin() + inside + 4));
  EXPECT_EQ(std::vector(frame.begin() + outside, frame.begin() + outside + 4),
            std::vector(plain.begin() + outside, plain.begin() + outside + 4));
}

TEST(RowFrame, MosaicsMappedIntoTheFrame) {
  OverlayReader composition;
  composition.mosaics.resize(3);
  const std::vector<draw::LogicalMosaic> mosaics{
      {"a", {{1, 1}, {2, 1}, {2, 2}, {1, 2}}, 3, draw::MosaicEffect::blur, 4.0, "#ff0000"},
      {"b", {{1, 1}, {2, 1}, {2, 2}}, 3, {}, {}, {}},  // not four points
  };
  replace_composition_mosaics(composition, mosaics, {2, 0, 0, 2, 10, 20}, 5, 6);
  ASSERT_EQ(composition.mosaics.size(), 1u);
  const auto& r = composition.mosaics[0];
  EXPECT_EQ(r.corners[0], (draw::Vec2{17, 28}));
  EXPECT_EQ(r.corners[2], (draw::Vec2{19, 30}));
  EXPECT_DOUBLE_EQ(r.cell, 6);
  EXPECT_FLOAT_EQ(r.scrim_alpha, 1.0f);
  EXPECT_EQ(r.scrim_color, (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(r.effect, static_cast<std::uint8_t>(draw::MosaicEffect::blur));
}

}  // namespace
}  // namespace orvane::video_rows
