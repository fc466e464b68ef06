// The pointer of a still capture as a picture: registered shapes resampled to the style's
// size, named shapes drawn in colour textures, and the default arrow when neither can be had.
#include <gtest/gtest.h>

#include <filesystem>

#include <orvane/testkit/temp_dir.hpp>
#include <orvane/testkit/tree_paths.hpp>
#include "cursor/capture_picture.hpp"
#include "cursor/sprites.hpp"
#include "native_surfaces/pointer_config.hpp"
#include "native_surfaces/pointer_plugins_runtime.hpp"
#include "orvane/gpu/context.hpp"
#include "platform/cursor/cursor.hpp"
#include "wiring/slots.hpp"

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

// A pointer plugin that samples what lies behind it, drawn over a still: the program's own
// plugin runtime over the fixture plugins, the picture's left half blue and right half red.
// Around its disc the cursor shows the part of the picture under each of its pixels; the
// crop follows the pointer to a corner of the picture; without a picture, or for a cursor
// that samples nothing, the sprite is what it is with no picture.
TEST_F(CapturePictureTest, APluginCursorThatSamplesThePictureSeesTheStillUnderIt) {
  if (const char* off = std::getenv("ORVANE_GPU"); off && std::string_view(off) == "off")
    GTEST_SKIP() << "ORVANE_GPU=off";
  ASSERT_TRUE(gpu::plugin_gpu()) << "no GPU context";
  native_surfaces::init_pointer_config(
      native_surfaces::PluginsRoot{std::filesystem::path(ORVANE_POINTER_FIXTURES), 0}, "",
      R"(["hostile"])");
  auto plugins = std::make_shared<native_surfaces::RuntimePointerPlugins>();
  wiring::ScopedFill source(native_surfaces::slots::pointer_plugins,
                            [plugins]() -> std::shared_ptr<native_surfaces::PointerPlugins> {
                              return plugins;
                            });
  wiring::ScopedFill render(
      slots::pointer_sprite_renderer,
      [](std::string_view style, double x, double y, double scale, double size, double time,
         const SpriteBackdrop* backdrop) -> std::optional<PointerSpriteImage> {
        auto drawn = render_pointer_sprite(style, x, y, scale, size, time, backdrop);
        if (!drawn) return std::nullopt;
        return PointerSpriteImage{std::move(drawn->rgba), drawn->x, drawn->y, drawn->side};
      });
  constexpr std::uint32_t W = 200, H = 100;
  std::vector<std::uint8_t> picture(std::size_t(W) * H * 4);
  for (std::uint32_t y = 0; y < H; ++y) {
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint8_t* p = &picture[(std::size_t(y) * W + x) * 4];
      p[x < 100 ? 2 : 0] = 255;  // blue, then red
      p[3] = 255;
    }
  }
  using Px = std::array<int, 4>;
  const auto at = [](const CursorBitmap& b, double dx, double dy) {
    const auto x = std::size_t(std::floor(b.hot_x + dx)), y = std::size_t(std::floor(b.hot_y + dy));
    if (x >= b.width || y >= b.height) return Px{-1, -1, -1, -1};
    const std::uint8_t* p = &b.rgba[(y * b.width + x) * 4];
    return Px{p[0], p[1], p[2], p[3]};
  };
  const Px disc{0x20, 0xc0, 0x60, 255}, blue{0, 0, 255, 255}, red{255, 0, 0, 255};
  CapturedPointer shaded;
  shaded.texture = "fixture/wgsl-disc";
  const PictureUnderPointer middle{{picture, W, H}, 100, 50};
  auto over = capture_cursor_picture(registry, shaded, 1, &middle);
  ASSERT_TRUE(over);
  EXPECT_EQ(at(*over, 0.5, 0.5), disc);
  EXPECT_EQ(at(*over, -10.5, 0.5), blue);  // left of the disc: the picture's left half
  EXPECT_EQ(at(*over, 10.5, 0.5), red);    // right of it: the right half
  EXPECT_EQ(at(*over, -10.5, -10.5), blue);
  // At the picture's top-left corner the crop starts there; what lies off the picture is
  // not part of it.
  const PictureUnderPointer corner{{picture, W, H}, 2, 2};
  auto cornered = capture_cursor_picture(registry, shaded, 1, &corner);
  ASSERT_TRUE(cornered);
  EXPECT_EQ(at(*cornered, 0.5, 0.5), disc);
  EXPECT_EQ(at(*cornered, 10.5, 10.5), blue);
  // No picture: nothing shows around the disc.
  auto bare = capture_cursor_picture(registry, shaded, 1);
  ASSERT_TRUE(bare);
  EXPECT_EQ(at(*bare, 0.5, 0.5), disc);
  EXPECT_NE(at(*bare, -10.5, 0.5), blue);
  // The plain disc samples nothing: the picture changes nothing of it.
  CapturedPointer plain;
  plain.texture = "fixture/disc";
  auto plain_over = capture_cursor_picture(registry, plain, 1, &middle);
  auto plain_bare = capture_cursor_picture(registry, plain, 1);
  ASSERT_TRUE(plain_over && plain_bare);
  EXPECT_EQ(plain_over->rgba, plain_bare->rgba);
  EXPECT_EQ(plain_over->hot_x, plain_bare->hot_x);
  native_surfaces::init_pointer_config(std::nullopt, "", "[]");
}

// The crop a sampling cursor may read: 576 x scale x max(size, 1) on every side of the
// pointer, cut to the picture.
TEST(SpriteBackdropCrop, ReachesAroundThePointerInsideThePicture) {
  const std::vector<std::uint8_t> none;
  const SpriteBackdrop picture{none, 4000, 3000};
  struct Case {
    double x, y, scale, size;
    std::optional<std::array<std::int64_t, 4>> crop;
  };
  for (const Case& c : {
           Case{0, 0, 1, 1, std::array<std::int64_t, 4>{0, 0, 576, 576}},
           Case{2000, 1500, 1, 0.5, std::array<std::int64_t, 4>{1424, 924, 2576, 2076}},
           Case{2000.5, 1500, 2, 1.5, std::array<std::int64_t, 4>{272, 0, 3729, 3000}},
           Case{3990, 10, 0.01, 1, std::array<std::int64_t, 4>{3984, 4, 3996, 16}},
           Case{-600, 10, 1, 1, std::nullopt},
           Case{10, 5000, 1, 1, std::nullopt},
       }) {
    EXPECT_EQ(sprite_backdrop_crop(picture, c.x, c.y, c.scale, c.size), c.crop)
        << c.x << "," << c.y << " scale " << c.scale << " size " << c.size;
  }
}

}  // namespace
}  // namespace orvane::cursor
