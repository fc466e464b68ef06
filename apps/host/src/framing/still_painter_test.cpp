#include "framing/still_painter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

#include "framing/test_framings.hpp"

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

}  // namespace
}  // namespace orvane::framing
