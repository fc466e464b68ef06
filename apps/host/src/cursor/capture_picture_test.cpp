// The pointer of a still capture as a picture: registered shapes resampled to the style's
// size, named shapes drawn in colour textures, and the default arrow when neither can be had.
#include <gtest/gtest.h>

#include <filesystem>

#include <orvane/testkit/temp_dir.hpp>
#include "cursor/capture_picture.hpp"
#include "platform/cursor/cursor.hpp"

namespace orvane::cursor {
namespace {

class CapturePictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool once = [] {
      set_cursor_service(std::make_shared<platform::MemoryCursorService>());
      return true;
    }();
    (void)once;
    std::filesystem::create_directories(dir.path() / "cursors");
    // A 32 x 32 point shape of one colour, its hotspot at (8, 4) points.
    SystemCursor c;
    c.width = c.height = 32;
    c.size_pt = {32, 32};
    c.hot_x = 8;
    c.hot_y = 4;
    c.pixels.assign(32 * 32 * 4, 0);
    for (std::size_t i = 0; i < c.pixels.size(); i += 4) {
      c.pixels[i] = 40;
      c.pixels[i + 1] = 160;
      c.pixels[i + 3] = 255;
    }
    key = registry.register_shape(c).value();
  }
  testkit::TempDir dir;
  CursorRegistry registry{dir.path() / "cursors"};
  std::string key;
};

TEST_F(CapturePictureTest, RegisteredShapesAtTheStylesSizeAndOpacity) {
  struct Case {
    double size, opacity, scale;
    std::optional<double> shape_scale;
    std::uint32_t side;
    std::uint8_t alpha;
  };
  const Case cases[] = {
      {3, 1, 2, std::nullopt, 128, 255},  // min(size, 2) sizes a registered picture
      {1, 1, 1, 1.5, 48, 255},            // the shape's own size multiplier
      {1, 1, 1, 0.01, 32, 255},           // a multiplier of 0.05 or less counts as 1
      {10, 0, 1, std::nullopt, 64, 13},   // size 4 and opacity 0.05
      {1, 0.5, 1, std::nullopt, 32, 128},
  };
  for (const auto& c : cases) {
    CapturedPointer p;
    p.shape = key;
    p.size = c.size;
    p.opacity = c.opacity;
    p.shape_scale = c.shape_scale;
    auto out = capture_cursor_picture(registry, p, c.scale);
    ASSERT_TRUE(out) << c.side;
    EXPECT_EQ(out->width, c.side);
    EXPECT_EQ(out->height, c.side);
    EXPECT_DOUBLE_EQ(out->hot_x, c.side * 0.25);
    EXPECT_DOUBLE_EQ(out->hot_y, c.side * 0.125);
    const std::size_t mid = (std::size_t(c.side / 2) * c.side + c.side / 2) * 4;
    EXPECT_EQ(out->rgba[mid], 40);
    EXPECT_EQ(out->rgba[mid + 1], 160);
    EXPECT_EQ(out->rgba[mid + 3], c.alpha);
  }
  CapturedPointer off;
  off.shape = key;
  off.off = true;
  EXPECT_FALSE(capture_cursor_picture(registry, off, 1));
}

TEST_F(CapturePictureTest, NamedShapesAndTheDefaultArrowWhenNoPictureCanBeHad) {
  const auto drawn = [](std::string_view texture, std::string_view keyword, double size) {
    return draw_cursor_sprite(texture, 1.0, keyword, size).value();
  };
  struct Case {
    std::optional<std::string> shape, name;
    std::string texture;
    double size, scale;
    CursorBitmap expect;
  };
  const Case cases[] = {
      // A shape the registry does not know: its keyword, else the default arrow.
      {"c000000000000", "text", "red", 1, 1, drawn("red", "text", 20)},
      {"c000000000000", std::nullopt, "captured", 2, 1.5, drawn("captured", "default", 60)},
      // A picture scale of 0 counts as 0.1.
      {std::nullopt, std::nullopt, "blue", 4, 0, drawn("blue", "default", 8)},
  };
  for (const auto& c : cases) {
    CapturedPointer p;
    p.shape = c.shape;
    p.name = c.name;
    p.texture = c.texture;
    p.size = c.size;
    auto out = capture_cursor_picture(registry, p, c.scale);
    ASSERT_TRUE(out) << c.texture;
    EXPECT_EQ(out->width, c.expect.width) << c.texture;
    EXPECT_EQ(out->rgba, c.expect.rgba) << c.texture;
    EXPECT_EQ(out->hot_x, c.expect.hot_x) << c.texture;
  }

  // A registered shape too large at this size, or whose picture file is gone, draws the
  // default arrow at 20 x size x scale.
  CapturedPointer p;
  p.shape = key;
  p.size = 2;
  p.shape_scale = 70;  // 32 points x 2 x 70 is above 4096 pixels
  auto huge = capture_cursor_picture(registry, p, 1);
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->rgba, drawn("captured", "default", 40).rgba);
  p.size = 1;
  p.shape_scale = std::nullopt;
  std::filesystem::remove(dir.path() / "cursors" / (key + ".png"));
  auto gone = capture_cursor_picture(registry, p, 1);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->rgba, drawn("captured", "default", 20).rgba);
}

}  // namespace
}  // namespace orvane::cursor
