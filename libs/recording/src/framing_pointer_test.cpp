#include "orvane/recording/framing_pointer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::recording {
namespace {

const PointMap kDouble = [](double x, double y) { return std::pair{x * 2, y * 2}; };

PointerEvent move(double at, double x, double y) {
  PointerEvent e;
  e.kind = "move";
  e.at_secs = at;
  e.x = x;
  e.y = y;
  return e;
}

TEST(FramingPointer, SpanZeroStillDescribesThePointer) {
  PointerHistory h;
  h.push(move(0.5, 1, 1));
  PointerEvent down = move(0.9, 2, 2);
  down.kind = "down";
  down.button = "primary";
  h.push(down);
  for (double span : {0.0, -1.0}) {
    const auto v =
        framing_pointer_value({std::pair{5.0, 5.0}, h, kDouble, 1.0, span, {0, 0, 10, 10}});
    EXPECT_EQ(json::write(v),
              R"({"x":10.0,"y":10.0,"inside":true,"path":[],"presses":[],"scroll":[]})");
  }
  // Without a position: at 0, 0 and not inside, but path and presses come from the history.
  const auto v = framing_pointer_value({std::nullopt, h, kDouble, 1.0, 1.0, {1, 1, 10, 10}});
  EXPECT_EQ(v["x"], 0.0);
  EXPECT_EQ(v["y"], 0.0);
  EXPECT_EQ(v["inside"], false);
  EXPECT_FALSE(v["path"].empty());
  ASSERT_EQ(v["presses"].size(), 1u);
  EXPECT_EQ(
      json::write(v["presses"][0]),
      R"({"button":"primary","clicks":1,"mods":[],"x":4.0,"y":4.0,"age":0.09999999999999998,"held":null,"upX":4.0,"upY":4.0})");
}

TEST(FramingPointer, PathSamplesHoldAcrossLongGapsAndGlideAcrossShortOnes) {
  const PointMap same = [](double x, double y) { return std::pair{x, y}; };
  {
    // Two events 0.5 s apart: the points between repeat the earlier position.
    PointerHistory h;
    h.push(move(1.0, 0, 0));
    h.push(move(1.5, 100, 0));
    const auto v =
        framing_pointer_value({std::pair{100.0, 0.0}, h, same, 1.5, 0.5, {0, 0, 50, 50}});
    const auto& path = v["path"];
    ASSERT_EQ(path.size(), 31u);  // every 1/60 s over 0.5 s
    for (std::size_t i = 0; i + 1 < path.size(); ++i) EXPECT_EQ(path[i]["x"], 0.0) << i;
    EXPECT_EQ(path.back()["x"], 100.0);
    EXPECT_EQ(path.back()["age"], 0.0);
    EXPECT_EQ(path.back()["inside"], false);
    EXPECT_EQ(path.front()["inside"], true);
  }
  {
    // 0.2 s apart: the point halfway between lies halfway.
    PointerHistory h;
    h.push(move(1.0, 0, 0));
    h.push(move(1.2, 120, 60));
    const auto v = framing_pointer_value({std::nullopt, h, same, 1.2, 0.2, {0, 0, 1, 1}});
    const auto& path = v["path"];
    ASSERT_EQ(path.size(), 13u);
    EXPECT_NEAR(path[6]["x"].get<double>(), 60.0, 1e-9);
    EXPECT_NEAR(path[6]["y"].get<double>(), 30.0, 1e-9);
  }
  {
    // A span of 1 s: 61 sample times; with the first event 0.26 s old only the 16 newest
    // produce points.
    PointerHistory h;
    h.push(move(9.74, 1, 1));
    h.push(move(10.0, 2, 2));
    const auto v = framing_pointer_value({std::nullopt, h, same, 10.0, 1.0, {0, 0, 1, 1}});
    EXPECT_EQ(v["path"].size(), 16u);
  }
  {
    // However long the span and dense the events, at most 241 points.
    PointerHistory h;
    for (int i = 0; i <= 60000; ++i) h.push(move(i / 1000.0, i, 0));
    const auto v = framing_pointer_value({std::nullopt, h, same, 60.0, 60.0, {0, 0, 1, 1}});
    EXPECT_EQ(v["path"].size(), 241u);
    EXPECT_EQ(v["path"][0]["age"], 60.0);
  }
}

TEST(FramingPointer, PressesAndScrollsOfTheSpan) {
  const PointMap same = [](double x, double y) { return std::pair{x, y}; };
  PointerHistory h;
  auto ev = [&](double at, const char* kind, double x, std::optional<std::string> button = {}) {
    PointerEvent e = move(at, x, 0);
    e.kind = kind;
    e.button = std::move(button);
    h.push(e);
  };
  ev(0.2, "down", 1, "secondary");  // began before the span, still held: left out
  ev(1.0, "down", 2, "primary");
  ev(1.3, "up", 3, "primary");
  ev(1.4, "scroll", 4);
  ev(1.5, "down", 5, "other");
  ev(2.5, "up", 6, "other");  // after the moment drawn: still held then
  const auto v = framing_pointer_value({std::nullopt, h, same, 2.0, 1.5, {0, 0, 1, 1}});
  ASSERT_EQ(v["presses"].size(), 2u);
  EXPECT_EQ(v["presses"][0]["button"], "primary");
  EXPECT_NEAR(v["presses"][0]["held"].get<double>(), 0.3, 1e-9);
  EXPECT_EQ(v["presses"][0]["upX"], 3.0);
  EXPECT_TRUE(v["presses"][1]["held"].is_null());
  EXPECT_EQ(v["presses"][1]["upX"], 5.0);
  EXPECT_EQ(json::write(v["scroll"]),
            R"([{"x":4.0,"y":0.0,"dx":0.0,"dy":0.0,"age":0.6000000000000001}])");
}

TEST(FramingPointer, PreviewSamplePointer) {
  const FramingRect picture{10, 20, 640, 360};
  // No layer wants the pointer and no preview time: no answer at all.
  EXPECT_FALSE(preview_pointer_value(-1, picture, std::nullopt));
  auto timed = preview_pointer_value(-1, picture, 0.75);
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->time, 0.75);
  EXPECT_FALSE(timed->pointer);

  auto wide = preview_pointer_value(0.7, picture, std::nullopt);
  ASSERT_TRUE(wide && wide->pointer);
  EXPECT_FALSE(wide->time);
  const json::Value& p = *wide->pointer;
  EXPECT_EQ(p["x"], 10 + 232 * 2.0);
  EXPECT_EQ(p["y"], 20 + 64 * 2.0);
  EXPECT_EQ(p["inside"], true);
  ASSERT_EQ(p["presses"].size(), 1u);
  EXPECT_EQ(p["presses"][0]["button"], "primary");
  EXPECT_EQ(json::write(p["presses"][0]["mods"]), R"(["cmd"])");
  EXPECT_NEAR(p["presses"][0]["age"].get<double>(), 0.65, 1e-9);
  EXPECT_TRUE(p["presses"][0]["held"].is_null());
  ASSERT_EQ(p["scroll"].size(), 2u);
  for (const auto& s : p["scroll"]) {
    EXPECT_EQ(s["dx"], 0.0);
    EXPECT_EQ(s["dy"], -3.0);
  }
  EXPECT_LE(p["path"].size(), 241u);

  auto narrow = preview_pointer_value(0.5, picture, 2.0);
  ASSERT_TRUE(narrow && narrow->pointer);
  EXPECT_EQ(narrow->time, 2.0);
  EXPECT_TRUE((*narrow->pointer)["presses"].empty());
  EXPECT_EQ((*narrow->pointer)["scroll"].size(), 2u);
}

}  // namespace
}  // namespace orvane::recording
