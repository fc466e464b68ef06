#include "framing/recorded_pointer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvane::framing {
namespace {

pointer::PointerEvent event(std::string kind, double at, double x, double y) {
  pointer::PointerEvent e;
  e.kind = std::move(kind);
  e.at_secs = at;
  e.x = x;
  e.y = y;
  if (e.kind == "down" || e.kind == "up") e.button = "primary";
  return e;
}

// A 100 x 100 recording shown whole in a 200 x 200 picture at (10, 20).
ClipPointerSource plain_source() {
  ClipPointerSource s;
  s.recorded_width = 100;
  s.recorded_height = 100;
  s.source_width = 100;
  s.source_height = 100;
  s.fps = 10;
  return s;
}
constexpr PictureRect kRect{10, 20, 200, 200};

TEST(RecordedPointer, NoSpanGivesTheTimeAlone) {
  ClipPointerSource s = plain_source();
  s.clip_start = 5;
  const FrameMoment m = framed_pointer_at(s, 25, -1, kRect);
  ASSERT_TRUE(m.t);
  EXPECT_DOUBLE_EQ(*m.t, 2.5);
  EXPECT_TRUE(m.pointer.is_null());
}

TEST(RecordedPointer, PathLengthsFollowTheSpan) {
  struct Case {
    double span;
    std::size_t points;
    double first_age;
  };
  for (const Case c : {Case{0, 0, 0}, Case{2, 121, 2.0}, Case{8, 241, 8.0}}) {
    ClipPointerSource s = plain_source();
    for (int i = 0; i <= 100; ++i) s.history.push(event("move", i * 0.1, i, i));
    const FrameMoment m = framed_pointer_at(s, 100, c.span, kRect);  // now = 10 s
    const json::Value& path = m.pointer["path"];
    ASSERT_EQ(path.size(), c.points) << c.span;
    if (c.points == 0) continue;
    EXPECT_NEAR(path.front()["age"].get<double>(), c.first_age, 1e-9) << c.span;
    EXPECT_EQ(path.back()["age"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(path.back()["x"].get<double>(), 10 + 200);  // sample (100, 100)
  }
}

TEST(RecordedPointer, PathInterpolatesOnlyAcrossShortGaps) {
  struct Case {
    double gap;
    double expected_x;  // picture pixels of the path point 0.05 s before the second sample
  };
  for (const Case c : {Case{0.15, 10 + 200 * (0.10 / 0.15)}, Case{0.25, 10}}) {
    ClipPointerSource s = plain_source();
    s.history.push(event("move", 1.0, 0, 0));
    s.history.push(event("move", 1.0 + c.gap, 100, 0));
    const double now = 1.0 + c.gap;
    const json::Value input =
        framed_pointer_input(visible_part_at(s, now), now, c.gap, std::nullopt, s.history, kRect);
    bool seen = false;
    for (const auto& p : input["path"]) {
      if (std::abs(p["age"].get<double>() - 0.05) > 1e-9) continue;
      EXPECT_NEAR(p["x"].get<double>(), c.expected_x, 1e-9) << c.gap;
      seen = true;
    }
    EXPECT_TRUE(seen) << c.gap;
    EXPECT_EQ(input["x"], 0);
    EXPECT_EQ(input["inside"], false);
  }
}

TEST(RecordedPointer, PressesScrollsAndTheInsideFlag) {
  ClipPointerSource s = plain_source();
  s.history.push(event("down", 1.0, 50, 50));
  s.history.push(event("up", 1.3, 60, 50));
  s.history.push(event("down", 1.5, 200, 50));  // outside the recorded frame
  auto wheel = event("scroll", 1.6, 50, 50);
  wheel.dy = 3;
  s.history.push(wheel);
  const VisiblePart part = visible_part_at(s, 2);
  const json::Value input =
      framed_pointer_input(part, 2.0, 2.0, std::pair{200.0, 50.0}, s.history, kRect);
  EXPECT_DOUBLE_EQ(input["x"].get<double>(), 410);
  EXPECT_EQ(input["inside"], false);
  const json::Value& presses = input["presses"];
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_NEAR(presses[0]["held"].get<double>(), 0.3, 1e-9);
  EXPECT_DOUBLE_EQ(presses[0]["upX"].get<double>(), 130);
  EXPECT_TRUE(presses[1]["held"].is_null());
  EXPECT_EQ(presses[1]["button"], "primary");
  EXPECT_EQ(presses[1]["clicks"], 1);
  const json::Value& scroll = input["scroll"];
  ASSERT_EQ(scroll.size(), 1u);
  EXPECT_EQ(scroll[0]["dx"].get<double>(), 0);
  EXPECT_EQ(scroll[0]["dy"].get<double>(), 3);
  EXPECT_NEAR(scroll[0]["age"].get<double>(), 0.4, 1e-9);
  std::vector<std::string> keys;
  for (auto it = input.begin(); it != input.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "y", "inside", "path", "presses", "scroll"}));

  // A zero span keeps only what happens exactly now.
  const json::Value at_down = framed_pointer_input(part, 1.5, 0, std::nullopt, s.history, kRect);
  EXPECT_TRUE(at_down["path"].empty());
  ASSERT_EQ(at_down["presses"].size(), 1u);
  EXPECT_DOUBLE_EQ(at_down["presses"][0]["age"].get<double>(), 0);
}

TEST(RecordedPointer, CropAndZoomMoveThePointer) {
  struct Case {
    bool cropped;
    double crop[4];
    std::vector<video_rows::ZoomEvent> zoom;
    double px, py;  // recorded position
    double want_x, want_y;
  };
  const std::vector<Case> cases = {
      // A crop of the right half: its left edge is the picture's left edge.
      {true, {0.5, 0, 0.5, 1}, {}, 50, 50, 10, 120},
      // An empty crop is not applied.
      {true, {0.5, 0, 0, 1}, {}, 50, 50, 110, 120},
      // Zoomed to the left half: the recorded centre is the picture's right edge.
      {false, {0, 0, 1, 1}, {{0, 0, 0.25, 0.5, 0.5}}, 50, 50, 210, 120},
  };
  for (const Case& c : cases) {
    ClipPointerSource s = plain_source();
    s.cropped = c.cropped;
    s.crop_x = c.crop[0];
    s.crop_y = c.crop[1];
    s.crop_width = c.crop[2];
    s.crop_height = c.crop[3];
    s.zoom_events = c.zoom;
    const VisiblePart part = visible_part_at(s, 5);
    const auto [x, y] = map_recorded_point(part, kRect, c.px, c.py);
    EXPECT_NEAR(x, c.want_x, 1e-9);
    EXPECT_NEAR(y, c.want_y, 1e-9);
  }
  // An empty source size collapses positions onto the picture's origin.
  ClipPointerSource s = plain_source();
  s.source_width = 0;
  const auto [x, y] = map_recorded_point(visible_part_at(s, 0), kRect, 50, 50);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 120);
}

}  // namespace
}  // namespace orvane::framing

namespace orvane::framing {
namespace {

TEST(RecordedPointer, ARecordingWithoutMouseTracksGivesItsSizeAlone) {
  const ClipPointerSource s = pointer_source_of_recording(
      json::parse(R"({"width": 200, "height": 100, "tracks": {}, "trackData": {}})").value());
  EXPECT_EQ(s.source_width, 200);
  EXPECT_EQ(s.recorded_height, 100);
  EXPECT_FALSE(s.mouse);
  EXPECT_TRUE(s.history.empty());
  const FrameMoment m = framed_pointer_at(s, 0, 1, PictureRect{0, 0, 200, 100});
  EXPECT_EQ(m.pointer["x"], 0);
  EXPECT_EQ(m.pointer["inside"], false);
}

}  // namespace
}  // namespace orvane::framing
