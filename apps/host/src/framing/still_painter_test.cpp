#include "framing/still_painter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

#include "framing/test_framings.hpp"
#include "framing/compose.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::framing {
namespace {

namespace fs = std::filesystem;

using testing::kFramed;

using testing::spec_of;

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 200);
  auto png = pixels::encode_png(rgba, w, h);
  ASSERT_TRUE(png.ok());
  std::ofstream(path, std::ios::binary) << *png;
}

TEST(StillPainter, PicturesDecodeOnlyFromPlainFilesOfBoundedSize) {
  testkit::TempDir dir("orvane-framing-pictures");
  write_png(dir.path() / "wide.png", 5000, 1);
  write_png(dir.path() / "small.png", 300, 200);
  // A PNG whose header claims 30000 x 30000 pixels.
  {
    std::vector<std::uint8_t> rgba(4 * 4, 0);
    std::string png = pixels::encode_png(rgba, 2, 2).value();
    const std::uint8_t side[4] = {0, 0, 0x75, 0x30};
    png.replace(16, 4, reinterpret_cast<const char*>(side), 4);
    png.replace(20, 4, reinterpret_cast<const char*>(side), 4);
    std::ofstream(dir.path() / "huge.png", std::ios::binary) << png;
  }
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  { std::ofstream big(dir.path() / "big.png"); }
  fs::resize_file(dir.path() / "big.png", (std::uint64_t(64) << 20) + 1);

  for (const fs::path& refused :
       {dir.path() / "fifo", fs::path("/dev/zero"), dir.path() / "huge.png", dir.path() / "big.png",
        dir.path() / "missing.png", dir.path()}) {
    EXPECT_FALSE(decode_ground_picture(refused, 1024)) << refused;
  }
  auto wide = decode_ground_picture(dir.path() / "wide.png", 1024);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width(), 1024);
  EXPECT_EQ(wide->height(), 1);
  auto small = decode_ground_picture(dir.path() / "small.png", 1024);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 300);
  EXPECT_EQ(small->height(), 200);
}

TEST(StillPainter, GroundSidesAndLayerReferences) {
  struct Side {
    double w, h, side;
  };
  for (const Side c : {Side{1, 1, 512}, Side{1024, 1024, 1024}, Side{1025, 3, 1536},
                       Side{1000, 700, 1024}, Side{513, 10, 1024}, Side{0, 0, 512}}) {
    EXPECT_EQ(ground_picture_side(c.w, c.h), c.side) << c.w << "x" << c.h;
  }
  testkit::TempDir dir("orvane-framing-plugins");
  const PluginFolders folders = dir.path();
  for (std::string_view reference : {"noslash", "../x", "a:b/frame", "/frame", "absent/frame"}) {
    EXPECT_FALSE(read_plugin_layer_item(folders, LayerKind::frames, reference)) << reference;
  }
  const PluginFolders empty_map = std::map<std::string, fs::path, std::less<>>{};
  EXPECT_FALSE(read_plugin_layer_item(empty_map, LayerKind::grounds, "a/b"));
}

TEST(StillPainter, PlacementsAreLaidOutOrBare) {
  struct Case {
    std::string_view spec;
    std::uint32_t w, h;
    double step;
    Placement want;
  };
  const Case cases[] = {
      {kFramed, 400, 300, 1, {430, 366, 15, 51}},
      {kFramed, 401, 300, 2, {432, 366, 16, 51}},
      {R"({"off": true})", 400, 300, 1, {400, 300, 0, 0}},
      {R"("not a framing")", 7, 9, 2, {7, 9, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout_framing_or_bare(spec_of(c.spec), c.w, c.h, 1, c.step), c.want) << c.spec;
  }
}

TEST(StillPainter, StillMomentsOnlyForPointerLayers) {
  auto ws = new_framing_workspace();
  const FramingTree tree = read_framing_tree(spec_of(kFramed));
  const FramingLayout layout = lay_out_framing(tree, 400, 300, 1, 1, *ws);
  EXPECT_FALSE(still_moment(tree, layout, std::pair{10.0, 10.0}, *ws));
}

TEST(StillPainter, AStillIsPaintedAroundThePicture) {
  const PaintedFraming bare = paint_framed_capture(spec_of(R"({"off": true})"), 40, 30, 1, {});
  EXPECT_FALSE(bare.placement);
  EXPECT_TRUE(bare.levels.empty());
  EXPECT_FALSE(bare.spec);

  const PaintedFraming painted = paint_framed_capture(spec_of(kFramed), 400, 300, 1, {});
  ASSERT_TRUE(painted.placement);
  EXPECT_EQ(painted.width, 430u);
  EXPECT_EQ(painted.height, 366u);
  EXPECT_EQ(painted.x, 15);
  EXPECT_EQ(painted.y, 51);
  ASSERT_TRUE(painted.spec);
  EXPECT_EQ(*painted.spec, spec_of(kFramed));
}

// The sample plugins' card frame, as the framing controls write it: no ground, a margin of
// 0.08, the card around the picture and the drawing.
constexpr std::string_view kCardFrame = R"({"off":false,"root":{"kind":"mat",
    "fill":{"kind":"none"},"margin":0.08,"aspect":null,"radius":0,"shadows":[],"effects":[],
    "children":[{"kind":"frame","id":"sample-frame/card","values":{},"effects":[],
      "children":[{"kind":"image","radius":0,"shadows":[],"effects":[]},
                  {"kind":"drawing","effects":[]}]}]}})";

// A plugin frame is painted where the saved picture shows it: around the picture, not hidden
// under it, and the picture itself is left as it was.
TEST(StillPainter, APluginFrameShowsAroundAnOpaquePicture) {
  const json::Value spec = spec_of(kCardFrame);
  const std::uint32_t w = 400, h = 300;
  auto workspace =
      plugin_framing_workspace(PluginFolders{fs::path(ORVANE_SAMPLE_PLUGINS)});
  const FramingTree tree = read_framing_tree(spec);
  const FramingLayout layout = lay_out_framing(tree, w, h, 1, 1, *workspace);
  const FramingPictures pictures = load_framing_pictures(tree, layout, nullptr, *workspace,
                                                         &decode_ground_picture);
  const PaintedFraming painted =
      paint_laid_out_framing(spec, tree, layout, std::nullopt,
                             PluginFolders{fs::path(ORVANE_SAMPLE_PLUGINS)}, *workspace, pictures,
                             false, nullptr);
  EXPECT_TRUE(workspace->notes().entries().empty());
  ASSERT_TRUE(painted.placement);
  // The card's insets at its default margin of 6 points (top 30, sides 10, bottom 18) inside
  // the mat's margin of 0.08 of 300 (24).
  EXPECT_EQ(painted.width, w + 2 * 10 + 2 * 24);
  EXPECT_EQ(painted.height, h + 30 + 18 + 2 * 24);
  EXPECT_EQ(painted.x, 24 + 10);
  EXPECT_EQ(painted.y, 24 + 30);

  // An opaque grey picture.
  std::vector<std::uint8_t> picture(std::size_t(w) * h * 4, 0x80);
  for (std::size_t i = 3; i < picture.size(); i += 4) picture[i] = 255;
  const Picture framed = compose_framing(painted, picture, w, h, nullptr, std::nullopt);
  ASSERT_EQ(framed.width, painted.width);
  ASSERT_EQ(framed.height, painted.height);
  const auto at = [&](std::uint32_t x, std::uint32_t y) {
    return &framed.pixels[(std::size_t(y) * framed.width + x) * 4];
  };
  // The card covers the ring between the mat's margin and the picture, opaque, and is not the
  // picture's grey there; the mat's margin stays clear.
  int card = 0, ring = 0;
  for (std::uint32_t y = 24; y < framed.height - 24; y += 3) {
    for (std::uint32_t x = 24; x < framed.width - 24; x += 3) {
      const bool inside = x >= std::uint32_t(painted.x) && x < painted.x + w &&
                          y >= std::uint32_t(painted.y) && y < painted.y + h;
      if (inside) continue;
      ++ring;
      const std::uint8_t* p = at(x, y);
      card += p[3] == 255 && !(p[0] == 0x80 && p[1] == 0x80 && p[2] == 0x80);
    }
  }
  EXPECT_GT(ring, 0);
  EXPECT_GT(card, ring * 9 / 10) << card << " of " << ring;
  EXPECT_EQ(at(2, 2)[3], 0);
  // The picture where the placement says.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {w - 1, h - 1}, {w / 2, h / 2}}) {
    const std::uint8_t* p = at(painted.x + x, painted.y + y);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[3], 255);
  }
}

}  // namespace
}  // namespace orvane::framing
