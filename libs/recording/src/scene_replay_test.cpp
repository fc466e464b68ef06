#include "orvane/recording/scene_replay.hpp"

#include <gtest/gtest.h>
#include <cmath>

#include <nlohmann/json.hpp>

#include "fixture_compare.hpp"

namespace orvane::recording {
namespace {

json::Value stroke_op(const std::string& id, std::size_t points, double step_ms,
                      std::optional<std::string> kind = std::nullopt) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < points; ++i) {
    list.push_back({{"x", 100 + 2.0 * i}, {"y", 100 + double(i % 20)}, {"t", step_ms * i}});
  }
  json::Value op = json::Value::object();
  op["kind"] = kind ? json::Value(*kind) : json::Value(nullptr);
  op["id"] = id;
  op["stamp"] = {{"c", 1}, {"a", "test"}};
  op["fields"] = {{"type", "stroke"},
                  {"geometry", {{"points", list}}},
                  {"style", {{"color", "#E01B32"}, {"size", 6}}},
                  {"z", "a0"}};
  return op;
}

json::Value rect_op(std::size_t i) {
  return {{"id", "r" + std::to_string(i)},
          {"stamp", {{"c", 1}, {"a", "test"}}},
          {"fields",
           {{"type", "rect"},
            {"geometry", {{"w", 10}, {"h", 10}}},
            {"style", {{"color", "#000000"}, {"size", 2}}},
            {"z", "b" + std::to_string(1000 + i)}}}};
}

json::Value scene_doc(json::Value batches) {
  return {{"schema", "orvane/track.scene@1"},
          {"space", "logical"},
          {"logical_width", 1000},
          {"count", 1},
          {"batches", std::move(batches)}};
}

std::size_t stroke_points(const SceneReplay& replay) {
  auto shapes = replay.shapes();
  return shapes.empty() ? 0 : shapes[0].geometry.points.size();
}

TEST(SceneReplay, A241PointStrokeDrawsItselfPointByPoint) {
  const json::Value doc =
      scene_doc(json::Value::array({{{"at_secs", 10}, {"ops", {stroke_op("s1", 241, 5)}}}}));
  auto playback = read_scene_track(&doc);
  ASSERT_TRUE(playback);
  EXPECT_DOUBLE_EQ(playback->batches[0].start_secs, 8.8);
  struct Case {
    double t;
    std::size_t points;
  };
  const std::vector<Case> forward = {{8.7, 0},      {8.8, 1},    {9.4025, 121},
                                     {9.9975, 240}, {10.0, 241}, {30, 241}};
  SceneReplay replay(*playback);
  for (const auto& c : forward) {
    replay.seek(c.t);
    EXPECT_EQ(stroke_points(replay), c.points) << c.t;
  }
  // Backwards through the same times: the stroke undraws itself again.
  for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
    replay.seek(it->t);
    EXPECT_EQ(stroke_points(replay), it->points) << "back to " << it->t;
  }
}

TEST(SceneReplay, InkMidStroke) {
  json::Value op = stroke_op("s1", 241, 5);
  for (std::size_t i = 0; i < 241; ++i) {
    auto& p = op["fields"]["geometry"]["points"][i];
    p["x"] = 80 + 3.5 * double(i);
    p["y"] = 280 + 150 * std::sin(double(i) / 24);
  }
  op["fields"]["style"]["size"] = 10;
  const json::Value doc = scene_doc(json::Value::array({{{"at_secs", 10}, {"ops", {op}}}}));
  SceneReplay replay(*read_scene_track(&doc));
  replay.seek(9.4025);  // half the points drawn
  const FrameView view{std::nullopt, 1920, 1080, 1, false, std::nullopt, 320, 180};
  auto canvas = canvas::Canvas2d::new_raster_canvas_rgba(320, 180);
  ScenePictureSource pictures;
  paint_replayed_ink(canvas, replay.shapes(), pictures, scene_view_transform(view, 1000));
  testing::expect_fixture(canvas, "ink_mid_stroke");
}

TEST(SceneReplay, ABatchStartsWhenItsLongestStrokeBegan) {
  const json::Value doc =
      scene_doc(json::Value::array({{{"at_secs", 4.2}, {"ops", {stroke_op("s1", 4, 500)}}},
                                    {{"at_secs", 3.0}, {"ops", {stroke_op("f1", 4, 500, "frame")}}},
                                    {{"at_secs", "5"}, {"ops", {rect_op(1)}}},
                                    {{"at_secs", 6}, {"ops", json::Value::array()}}}));
  auto playback = read_scene_track(&doc);
  ASSERT_TRUE(playback);
  ASSERT_EQ(playback->batches.size(), 2u);
  EXPECT_DOUBLE_EQ(playback->batches[0].start_secs, 2.7);  // sorted by start
  EXPECT_DOUBLE_EQ(playback->batches[1].start_secs, 3.0);  // a frame op never draws itself
  SceneReplay replay(*playback);
  EXPECT_TRUE(replay.seek(3.45));
  EXPECT_EQ(stroke_points(replay), 2u);  // points at 0 and 500 ms of 1500
  EXPECT_TRUE(replay.seek(3.45));        // still drawing
  replay.seek(4.2);
  EXPECT_EQ(stroke_points(replay), 4u);
  EXPECT_FALSE(replay.seek(4.2));  // done drawing, nothing new
}

json::Value rect_batches(std::size_t n) {
  json::Value batches = json::Value::array();
  for (std::size_t i = 0; i < n; ++i) {
    batches.push_back({{"at_secs", 0.1 * double(i)}, {"ops", {rect_op(i)}}});
  }
  return scene_doc(std::move(batches));
}

TEST(SceneReplay, BackwardSeeksRestartFromACheckpoint) {
  struct Case {
    std::size_t batches;
    std::size_t every;
    std::size_t reapplied;  // batches applied again to go back from the end to 3.05 s
  };
  const std::vector<Case> cases = {
      {100, 0, 31}, {255, 0, 31}, {256, 16, 31 - 16}, {400, 25, 31 - 25}};
  for (const auto& c : cases) {
    const json::Value doc = rect_batches(c.batches);
    SceneReplay replay(*read_scene_track(&doc));
    EXPECT_EQ(replay.checkpoint_every(), c.every) << c.batches;
    EXPECT_TRUE(replay.seek(1e6));
    EXPECT_EQ(replay.shapes().size(), c.batches);
    const std::size_t before = replay.batches_applied_total();
    EXPECT_TRUE(replay.seek(3.05));
    EXPECT_EQ(replay.batches_applied_total() - before, c.reapplied) << c.batches;
    EXPECT_EQ(replay.shapes().size(), 31u) << c.batches;
    EXPECT_FALSE(replay.seek(3.05));
    // Forward again from there applies only what lies between.
    replay.seek(5.05);
    EXPECT_EQ(replay.shapes().size(), 51u);
  }
}

TEST(SceneReplay, ViewTransform) {
  struct Case {
    std::string name;
    FrameView view;
    double logical_width;
    draw::Transform expected;
  };
  const std::vector<Case> cases = {
      {"display",
       {std::nullopt, 1920, 1080, 1, false, std::nullopt, 960, 540},
       1000,
       {0.96, 0, 0, 0.96, 0, 0}},
      {"no logical width",
       {std::nullopt, 1920, 1080, 1, false, std::nullopt, 960, 540},
       0,
       {0.96, 0, 0, 0.96, 0, 0}},
      {"window sheet",
       {std::nullopt, 1600, 900, 2, true, std::nullopt, 800, 450},
       1000,
       {1.28, 0, 0, 1.28, 0, 0}},
      {"cropped",
       {std::nullopt, 1920, 1080, 1, false, CropRect{0.5, 0.5, 0.5, 0.5}, 960, 540},
       1000,
       {1.92, 0, 0, 1.92, -960, -540}},
  };
  for (const auto& c : cases) {
    const draw::Transform t = scene_view_transform(c.view, c.logical_width);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(t[k], c.expected[k], 1e-9) << c.name << " " << k;
  }
}

TEST(SceneReplay, MosaicRegionsAreNumberedByPlace) {
  std::vector<draw::Shape> shapes(3);
  shapes[1].type = draw::ShapeType::mosaic;
  shapes[2].type = draw::ShapeType::mosaic;
  shapes[1].geometry.w = shapes[1].geometry.h = 10;
  auto regions = scene_mosaic_regions(shapes);
  ASSERT_EQ(regions.size(), 2u);
  EXPECT_EQ(regions[0].id, "m2");
  EXPECT_EQ(regions[1].id, "m3");
  EXPECT_EQ(logical_mosaic_of(regions[0]).quad.size(), 4u);
}

json::Value mosaic_op(const std::string& id, double x, double y, double w, double h,
                      std::string type = "mosaic", int clock = 1) {
  return {{"id", id},
          {"stamp", {{"c", clock}, {"a", "test"}}},
          {"fields",
           {{"type", type},
            {"transform", {1, 0, 0, 1, x, y}},
            {"geometry", {{"w", w}, {"h", h}}},
            {"style", {{"color", "#000000"}, {"size", 2}}},
            {"z", "m" + id}}}};
}

// Every place a mosaic covered while the take ran, in frame pixels of the view, each once.
TEST(SceneReplay, MosaicBoxesCoverEveryPlaceAMosaicWasAt) {
  const FrameView display{std::nullopt, 2000, 1000, 1, false, std::nullopt, 2000, 1000};
  struct Case {
    std::string name;
    json::Value batches;
    FrameView view;
    std::vector<std::array<std::int64_t, 4>> boxes;
  };
  const std::vector<Case> cases = {
      {"one mosaic, scaled from the 1000 units of the scene's width",
       {{{"at_secs", 1}, {"ops", {mosaic_op("a", 100, 200, 50, 20)}}}},
       display,
       {{200, 400, 100, 40}}},
      {"a mosaic moved later covers both places; one left alone is told once",
       {{{"at_secs", 1}, {"ops", {mosaic_op("a", 100, 200, 50, 20)}}},
        {{"at_secs", 2}, {"ops", {mosaic_op("b", 0, 0, 10, 10, "rect")}}},
        {{"at_secs", 3}, {"ops", {mosaic_op("a", 500, 100, 50, 20, "mosaic", 2)}}}},
       display,
       {{200, 400, 100, 40}, {1000, 200, 100, 40}}},
      {"two mosaics at once",
       {{{"at_secs", 1},
         {"ops", {mosaic_op("a", 100, 200, 50, 20), mosaic_op("c", 10, 10, 5, 5)}}}},
       display,
       {{200, 400, 100, 40}, {20, 20, 10, 10}}},
      {"fractions of a pixel are bounded outward",
       {{{"at_secs", 0}, {"ops", {mosaic_op("a", 10.3, 20.6, 5.1, 5.1)}}}},
       display,
       {{20, 41, 11, 11}}},
      {"a cropped view moves the boxes into its frame",
       {{{"at_secs", 1}, {"ops", {mosaic_op("a", 600, 300, 50, 20)}}}},
       {std::nullopt, 2000, 1000, 1, false, CropRect{0.5, 0.5, 0.5, 0.5}, 1000, 500},
       {{200, 100, 100, 40}}},
      {"no mosaic: no box",
       {{{"at_secs", 1}, {"ops", {mosaic_op("b", 0, 0, 10, 10, "rect")}}}},
       display,
       {}},
  };
  for (const auto& c : cases) {
    const json::Value doc = scene_doc(c.batches);
    auto playback = read_scene_track(&doc);
    ASSERT_TRUE(playback) << c.name;
    EXPECT_EQ(scene_mosaic_boxes(*playback, c.view), c.boxes) << c.name;
  }
}

TEST(SceneTrack, PicturesWidthAndRepeatedKeys) {
  const std::string text = R"({"logical_width": 1280, "batches": [
      {"at_secs": 1, "ops": [
        {"id": "r1", "id": "r2", "stamp": {"c": 1, "a": "t"}, "fields": {"type": "rect"}},
        {"id": "r3", "stamp": {"c": 1, "a": "t"}, "fields": {"type": "rect"}}]}],
      "pictures": {"aa": "assets/aa.png", "bb": 7, "cc": ""}})";
  auto strict = read_scene_track_text(text);
  ASSERT_TRUE(strict);
  ASSERT_EQ(strict->batches[0].ops.size(), 1u);
  EXPECT_EQ(strict->batches[0].ops[0].id, "r3");
  EXPECT_EQ(strict->logical_width, 1280);
  EXPECT_EQ(strict->pictures, (std::map<std::string, std::string>{{"aa", "assets/aa.png"}}));
  const json::Value merged = json::parse(text).value();
  EXPECT_EQ(read_scene_track(&merged)->batches[0].ops.size(), 2u);
  EXPECT_FALSE(read_scene_track_text(R"({"batches": []})"));
  EXPECT_FALSE(read_scene_track_text(R"({"batches": [{"at_secs": 1, "ops": []}]})"));
  EXPECT_FALSE(read_scene_track(nullptr));
}

}  // namespace
}  // namespace orvane::recording
