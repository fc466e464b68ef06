#include "orvane/framing/layout.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::framing {
namespace {

FramingTree tree_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return read_framing_tree(v.ok() ? *v : json::Value());
}

constexpr std::string_view kWorked = R"({"root": {"kind": "mat", "margin": 0.05, "radius": 12,
    "children": [{"kind": "frame", "id": "macos",
                  "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})";

TEST(FramingLayout, WorkedExample) {
  auto ws = new_framing_workspace();
  const FramingLayout l = lay_out_framing(tree_of(kWorked), 1000, 600, 2, 1, *ws);
  EXPECT_EQ(l.width, 1060);
  EXPECT_EQ(l.height, 732);
  EXPECT_EQ(l.picture_x, 30);
  EXPECT_EQ(l.picture_y, 102);
  ASSERT_EQ(l.levels.size(), 1u);
  const FramingLevel& level = l.levels[0];
  EXPECT_TRUE(level.innermost);
  EXPECT_EQ(level.first_path_index, 0u);
  EXPECT_EQ(level.last_path_index, 1u);
  ASSERT_EQ(level.boxes.size(), 2u);
  const LevelBox& frame = level.boxes[0];
  EXPECT_EQ(frame.x, 30);
  EXPECT_EQ(frame.y, 30);
  EXPECT_EQ(frame.width, 1000);
  EXPECT_EQ(frame.height, 672);
  EXPECT_EQ(frame.content_x, 30);
  EXPECT_EQ(frame.content_y, 102);
  EXPECT_EQ(frame.insets, (std::array<double, 4>{72, 0, 0, 0}));
  const LevelBox& mat = level.boxes[1];
  EXPECT_EQ(mat.outer_radii, (Radii{24, 24, 24, 24}));
  EXPECT_EQ(mat.width, 1060);
  EXPECT_EQ(level.content_x, 30);
  EXPECT_EQ(level.content_y, 102);
  EXPECT_EQ(level.content_width, 1000);
  const auto placement =
      compute_framing_placement(json::parse(kWorked).value(), 1000, 600, 2, 1, *ws);
  EXPECT_EQ(placement, (Placement{1060, 732, 30, 102}));
}

TEST(FramingLayout, EdgeCases) {
  auto ws = new_framing_workspace();
  struct Case {
    const char* spec;
    double pw, ph, scale, step;
    double w, h, x, y;
    size_t levels;
  } cases[] = {
      // The picture directly in the root: one node, one level.
      {R"({"root": {"kind": "mat", "margin": 0.1}})", 100, 50, 1, 1, 110, 60, 5, 5, 1},
      // Negative margins count as 0, an aspect of 0 or less is ignored.
      {R"({"root": {"kind": "mat", "margin": -1, "aspect": -2}})", 100, 50, 1, 1, 100, 50, 0, 0, 1},
      {R"({"root": {"kind": "mat", "aspect": 2}})", 100, 100, 1, 1, 200, 100, 50, 0, 1},
      {R"({"root": {"kind": "mat", "aspect": 0.5}})", 100, 100, 1, 1, 100, 200, 0, 50, 1},
      {R"({"root": {"kind": "mat", "aspect": 2}})", 100, 50, 1, 1, 100, 50, 0, 0, 1},
      // Unknown frame ids add nothing.
      {R"({"frame": {"id": "nothing"}})", 100, 50, 2, 1, 100, 50, 0, 0, 1},
      {R"({"frame": {"id": "border", "values": {"width": 100}}})", 100, 50, 2, 1, 260, 210, 80, 80,
       1},
      {R"({"frame": {"id": "gradient"}})", 100, 50, 1.5, 1, 124, 74, 12, 12, 1},
      // Size step 16: only the outermost level, the surplus split evenly.
      {R"({"root": {"kind": "mat", "margin": 0.1, "children": [{"kind": "mat", "margin": 0.01,
          "effects": [{"id": "e"}], "children": [{"kind": "image"}]}]}})",
       101, 53, 1, 16, 128, 80, 14, 14, 2},
  };
  for (const auto& c : cases) {
    const FramingLayout l = lay_out_framing(tree_of(c.spec), c.pw, c.ph, c.scale, c.step, *ws);
    EXPECT_EQ(l.width, c.w) << c.spec;
    EXPECT_EQ(l.height, c.h) << c.spec;
    EXPECT_EQ(l.picture_x, c.x) << c.spec;
    EXPECT_EQ(l.picture_y, c.y) << c.spec;
    EXPECT_EQ(l.levels.size(), c.levels) << c.spec;
  }
}

TEST(FramingLayout, Radii) {
  auto ws = new_framing_workspace();
  // A macos frame around a picture with radius 40 points.
  const FramingLayout mac = lay_out_framing(
      tree_of(R"({"root": {"kind": "mat", "children": [{"kind": "frame", "id": "macos",
          "children": [{"kind": "image", "radius": 40}]}]}})"),
      200, 100, 1, 1, *ws);
  const LevelBox& frame = mac.levels[0].boxes[0];
  EXPECT_EQ(frame.inner_radii, (Radii{4, 4, 40, 40}));
  EXPECT_EQ(frame.outer_radii, (Radii{40, 40, 40, 40}));
  EXPECT_EQ(mac.levels[0].content_radii, (Radii{4, 4, 40, 40}));
  // A margin of 0 keeps the content's corners, unless the outer step enlarged the mat.
  const auto flat = tree_of(R"({"root": {"kind": "mat", "radius": 10,
      "children": [{"kind": "image", "radius": 3}]}})");
  EXPECT_EQ(lay_out_framing(flat, 100, 50, 2, 1, *ws).levels[0].boxes[0].outer_radii,
            (Radii{6, 6, 6, 6}));
  EXPECT_EQ(lay_out_framing(flat, 100, 50, 2, 16, *ws).levels[0].boxes[0].outer_radii,
            (Radii{20, 20, 20, 20}));
  // An unknown frame keeps the radii.
  const FramingLayout unknown =
      lay_out_framing(tree_of(R"({"frame": {"id": "nothing"}, "radius": 5})"), 100, 50, 1, 1, *ws);
  EXPECT_EQ(unknown.levels[0].boxes[0].outer_radii, (Radii{5, 5, 5, 5}));
  EXPECT_EQ(unknown.levels[0].boxes[0].insets, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(FramingLayout, LevelsAndOffsets) {
  auto ws = new_framing_workspace();
  // The outer mat holds the inner one beside another node: two levels.
  const auto tree = tree_of(R"({"root": {"kind": "mat", "margin": 0.1, "children": [
      {"kind": "mat", "margin": 0.1, "children": [{"kind": "image"}]}, {"kind": "drawing"}]}})");
  const FramingLayout l = lay_out_framing(tree, 100, 100, 1, 1, *ws);
  ASSERT_EQ(l.levels.size(), 2u);
  EXPECT_EQ(l.levels[1].x, 0);
  EXPECT_EQ(l.levels[0].x, 10);
  EXPECT_EQ(l.levels[0].width, 120);
  EXPECT_EQ(l.width, 140);
  EXPECT_EQ(l.picture_x, 20);
  EXPECT_FALSE(l.levels[1].innermost);
  EXPECT_EQ(level_drawing_holes(tree, l.levels[1]).size(), 2u);
  EXPECT_TRUE(level_drawing_holes(tree, l.levels[1])[1].has_value());
  EXPECT_FALSE(level_drawing_holes(tree, l.levels[0])[0].has_value());
}

TEST(FramingLayout, SizesAndQueries) {
  auto ws = new_framing_workspace();
  const auto bare = tree_of("{}");
  EXPECT_EQ(framed_size(bare, 10.5, 3.2, 1, *ws), std::make_pair(11u, 3u));
  EXPECT_EQ(framed_size(tree_of(kWorked), 0, 0, 2, *ws), std::make_pair(1u, 73u));
  EXPECT_EQ(framed_size(tree_of(R"({"root": {"kind": "mat", "margin": 0.1}})"), 0, 0, 1, *ws),
            std::make_pair(1u, 1u));
  EXPECT_EQ(framed_size(tree_of(kWorked), 500, 300, 2, *ws), std::make_pair(1060u, 732u));
  EXPECT_EQ(compute_framing_placement(json::Value::object(), 7, 9, 2, 16, *ws),
            (Placement{7, 9, 0, 0}));
  EXPECT_EQ(pointer_history_span(tree_of(kWorked), *ws), -1);
  const auto images = tree_of(R"({"root": {"kind": "mat", "margin": 0.1,
      "fill": {"kind": "image", "source": {"kind": "file", "path": "/a.png"}},
      "children": [{"kind": "mat", "fill": {"kind": "image", "source": {"kind": "file",
      "path": "/a.png"}}, "children": [{"kind": "mat", "fill": {"kind": "image"},
      "children": [{"kind": "image"}]}]}]}})");
  const auto files = ground_picture_files(images);
  EXPECT_TRUE(files.shows_desktop);
  EXPECT_EQ(files.paths, std::vector<std::string>{"/a.png"});
  const FramingLayout l = lay_out_framing(images, 10, 10, 1, 1, *ws);
  EXPECT_FALSE(level_is_live(images, l.levels[0], *ws));
  EXPECT_TRUE(picture_params_on_path(images, *ws).empty());
  EXPECT_EQ(saturate_u32(-1), 0u);
  EXPECT_EQ(saturate_u32(1e20), 4294967295u);
  EXPECT_EQ(saturate_i64(std::nan("")), 0);
}

}  // namespace
}  // namespace orvane::framing
