#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "orvane/canvas/canvas2d.hpp"

namespace orvane::canvas {
namespace {

TEST(Readback, LayoutsAndBounds) {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(4, 3);
  c.set_fill_style("rgba(255, 0, 0, 0.5)");
  c.fill_rect(0, 0, 4, 3);
  const auto bgra = c.get_image_data(0, 0, 4, 3);
  ASSERT_EQ(bgra.size(), 4u * 3 * 4);
  EXPECT_EQ(bgra[2], 128);  // premultiplied red in the third byte
  EXPECT_EQ(bgra[3], 128);
  EXPECT_TRUE(c.get_image_data(-1, 0, 1, 1).empty());
  EXPECT_TRUE(c.get_image_data(0, 0, 5, 1).empty());
  EXPECT_TRUE(c.get_image_data(0, 0, 0, 1).empty());

  const auto rgba = c.read_rgba();
  EXPECT_EQ(rgba[0], 255);  // unpremultiplied
  EXPECT_EQ(rgba[3], 128);
  EXPECT_EQ(c.read_bgra()[2], 255);
  const auto own = c.surface_pixels();  // RGBA canvas: RGBA bytes, premultiplied
  EXPECT_EQ(own[0], 128);

  std::vector<uint8_t> short_buf(4 * 3 * 4 - 1, 7);
  EXPECT_FALSE(c.read_rgba_into(short_buf));
  EXPECT_EQ(short_buf, std::vector<uint8_t>(4 * 3 * 4 - 1, 7));
  std::vector<uint8_t> buf(4 * 3 * 4);
  EXPECT_TRUE(c.read_rgba_premul_into(buf));
  EXPECT_EQ(buf[0], 128);
}

// Premultiplied RGBA is the surface's B G R A with red and blue swapped in every pixel, in
// the rows' whole groups of four pixels as in the pixels left over.
TEST(Readback, PremultipliedRgbaOfEveryWidth) {
  for (int w = 1; w <= 9; ++w) {
    Canvas2d c = Canvas2d::new_raster_canvas_rgba(w, 2);
    for (int x = 0; x < w; ++x) {
      c.set_fill_style("rgba(" + std::to_string(20 * x + 10) + ", " + std::to_string(200 - 9 * x) +
                       ", " + std::to_string(30 + 5 * x) + ", 0.75)");
      c.fill_rect(x, 0, 1, 2);
    }
    const auto bgra = c.get_image_data(0, 0, w, 2);
    std::vector<uint8_t> rgba(bgra.size());
    ASSERT_TRUE(c.read_rgba_premul_into(rgba));
    for (size_t i = 0; i < bgra.size(); i += 4) {
      EXPECT_EQ(rgba[i], bgra[i + 2]) << w << " " << i;
      EXPECT_EQ(rgba[i + 1], bgra[i + 1]) << w << " " << i;
      EXPECT_EQ(rgba[i + 2], bgra[i]) << w << " " << i;
      EXPECT_EQ(rgba[i + 3], bgra[i + 3]) << w << " " << i;
    }
  }
}

TEST(Readback, ImagesCarryUniqueIds) {
  Canvas2d c = Canvas2d::new_raster_canvas_rgba(2, 2);
  const Image a = c.snapshot();
  const Image b = c.snapshot();
  const std::vector<uint8_t> px(2 * 2 * 4, 255);
  const auto d = image_from_rgba(2, 2, px, false);
  ASSERT_TRUE(d);
  EXPECT_NE(a.id(), 0u);
  EXPECT_NE(a.id(), b.id());
  EXPECT_NE(b.id(), d->id());
  const Image copy = a;
  EXPECT_EQ(copy.id(), a.id());
  EXPECT_EQ(Image().id(), 0u);
}

TEST(Readback, ParallelReadMatchesSerial) {
  // 1024 x 1024 is read in chunks on several threads, 1024 x 1023 serially.
  for (int h : {1024, 1023}) {
    Canvas2d c = Canvas2d::new_raster_canvas_bgra(1024, h);
    for (int i = 0; i < 40; ++i) {
      c.set_fill_style_rgba(i * 6, 255 - i * 6, (i * 37) % 255, 0.3 + i / 80.0);
      c.fill_rect(i * 20, i * 23, 200, 150);
    }
    const auto premul = c.get_image_data(0, 0, 1024, h);
    std::vector<uint8_t> buf(size_t(1024) * h * 4);
    ASSERT_TRUE(c.read_pixels_into(buf, ColorType::bgra8888, AlphaType::premultiplied));
    EXPECT_EQ(buf, premul);
    const auto rgba = c.read_rgba();
    for (size_t i = 0; i < rgba.size(); i += 4099 * 4) {
      const uint8_t a = premul[i + 3];
      EXPECT_EQ(rgba[i + 3], a);
      if (a) {
        EXPECT_EQ(rgba[i], std::min(255, (premul[i + 2] * 255 + a / 2) / a));
      }
    }
  }
}

// Draws a scene whose blurred shadows and edges cross band boundaries.
void busy_scene(Canvas2d& c) {
  c.set_shadow_color("rgba(0, 0, 0, 0.6)");
  c.set_shadow_blur(12);
  c.set_shadow_offset_y(5);
  for (int i = 0; i < 12; ++i) {
    c.set_fill_style_rgba(20 * i, 100, 255 - 20 * i, 0.8);
    c.begin_path();
    c.arc(60 + i * 45, 60 + i * 85, 40, 0, 6.283185307179586);
    c.fill();
  }
  c.set_shadow_color("transparent");
  c.set_stroke_style("#222");
  c.set_line_width(3);
  c.begin_path();
  c.move_to(0, 0);
  for (int i = 1; i < 60; ++i) c.line_to((i * 97) % 640, i * 18);
  c.stroke();
}

TEST(Recording, BandedPlaybackMatchesDirectDrawing) {
  Canvas2d direct = Canvas2d::new_raster_canvas_bgra(640, 1080);
  direct.set_fill_style("#f0f0f0");
  direct.fill_rect(0, 0, 640, 1080);
  busy_scene(direct);

  Canvas2d banded = Canvas2d::new_raster_canvas_bgra(640, 1080);
  banded.set_fill_style("#f0f0f0");
  banded.fill_rect(0, 0, 640, 1080);
  banded.begin_recording();
  EXPECT_TRUE(banded.is_recording());
  banded.save();
  busy_scene(banded);
  // Nothing reaches the surface before the recording ends.
  EXPECT_EQ(banded.get_image_data(60, 60, 1, 1), direct.get_image_data(639, 1079, 1, 1));
  banded.end_recording(8);
  EXPECT_FALSE(banded.is_recording());
  EXPECT_EQ(banded.save_depth(), 0u);  // saves made while recording belonged to the recording
  const auto a = direct.get_image_data(0, 0, 640, 1080);
  const auto b = banded.get_image_data(0, 0, 640, 1080);
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += std::abs(int(a[i]) - int(b[i])) > 2;
  EXPECT_EQ(differ, 0u);
}

TEST(Recording, LayersDiscardAndThreadCounts) {
  for (uint32_t threads : {0u, 1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Canvas2d c = Canvas2d::new_raster_canvas_bgra(100, 100);
    c.set_fill_style("blue");
    c.fill_rect(0, 0, 100, 100);
    c.begin_recording();
    c.set_global_composite_operation("copy");
    c.set_fill_style("red");
    c.fill_rect(10, 10, 10, 10);
    c.end_recording(threads);
    EXPECT_EQ(c.get_image_data(50, 50, 1, 1)[3], 0);  // copy cleared the rest
    EXPECT_EQ(c.get_image_data(15, 15, 1, 1)[2], 255);
  }
  Canvas2d c = Canvas2d::new_raster_canvas_bgra(40, 40);
  c.begin_recording();
  c.fill_rect(0, 0, 40, 40);
  c.begin_recording();  // the first recording is discarded
  c.end_recording(4);
  EXPECT_EQ(c.get_image_data(5, 5, 1, 1)[3], 0);
  c.begin_recording();
  c.fill_rect(0, 0, 40, 40);
  c.reset();  // so is one in progress at reset
  EXPECT_FALSE(c.is_recording());
  c.end_recording(4);
  EXPECT_EQ(c.get_image_data(5, 5, 1, 1)[3], 0);
}

TEST(Reuse, EnsureSize) {
  Canvas2d a = Canvas2d::ensure_size(std::nullopt, 100, 50, 120, 200);
  EXPECT_EQ(a.width(), 120);
  EXPECT_EQ(a.height(), 75);
  EXPECT_EQ(a.color_type(), ColorType::bgra8888);

  Canvas2d big = Canvas2d::new_raster_canvas_rgba(200, 200);
  big.fill_rect(0, 0, 1, 1);
  Canvas2d same = Canvas2d::ensure_size(std::move(big), 100, 100, 1000, 1000);
  EXPECT_EQ(same.width(), 200);
  EXPECT_EQ(same.get_image_data(0, 0, 1, 1)[3], 255);  // returned with its pixels

  Canvas2d grown =
      Canvas2d::ensure_size(Canvas2d::new_raster_canvas_bgra(100, 100), 150, 50, 1000, 1000);
  EXPECT_EQ(grown.width(), 225);
  EXPECT_EQ(grown.height(), 150);
  Canvas2d tiny = Canvas2d::ensure_size(std::nullopt, -5, 0, -10, 0);
  EXPECT_EQ(tiny.width(), 1);
  EXPECT_EQ(tiny.height(), 1);
}

}  // namespace
}  // namespace orvane::canvas
