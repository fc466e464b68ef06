#include "recording/clock.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "orvane/json/value.hpp"

namespace orvane::recording {
namespace {

// A clock driven by capture seconds given by the test.
struct Step {
  double at;
  std::function<void(RecordingClock&, double)> act;
};

std::string map_after(const std::vector<Step>& steps, double end) {
  RecordingClock clock;
  for (const auto& s : steps) s.act(clock, s.at);
  return json::write(time_map_json(clock.read(end)));
}

auto pause = [](RecordingClock& c, double t) { c.set_paused(true, t); };
auto resume = [](RecordingClock& c, double t) { c.set_paused(false, t); };
auto lapse = [](double speed) {
  return [speed](RecordingClock& c, double t) { c.set_timelapse(true, speed, t); };
};
auto lapse_off = [](RecordingClock& c, double t) { c.set_timelapse(false, 0, t); };

TEST(RecordingClock, TimeMapsAndDurations) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    double end;
    std::string map;
    double duration;
  };
  const std::vector<Case> cases = {
      {"pause and resume",
       {{8, pause}, {11, resume}},
       15.4,
       R"({"segments":[{"from_secs":0.0,"to_secs":8.0,"kind":"play"},)"
       R"({"from_secs":8.0,"to_secs":11.0,"kind":"pause"},)"
       R"({"from_secs":11.0,"to_secs":15.4,"kind":"play"}]})",
       12.4},
      {"timelapse 4x from 2 s to 6 s, the same speed again makes nothing",
       {{2, lapse(4)}, {3, lapse(4)}, {6, lapse_off}},
       10,
       R"({"segments":[{"from_secs":0.0,"to_secs":2.0,"kind":"play"},)"
       R"({"from_secs":2.0,"to_secs":6.0,"kind":"timelapse","speed":4.0},)"
       R"({"from_secs":6.0,"to_secs":10.0,"kind":"play"}]})",
       7},
      {"pause inside a timelapse; a speed changed while paused reopens at the new speed",
       {{1, lapse(2)}, {3, pause}, {4, lapse(8)}, {5, resume}},
       13,
       R"({"segments":[{"from_secs":0.0,"to_secs":1.0,"kind":"play"},)"
       R"({"from_secs":1.0,"to_secs":3.0,"kind":"timelapse","speed":2.0},)"
       R"({"from_secs":3.0,"to_secs":5.0,"kind":"pause"},)"
       R"({"from_secs":5.0,"to_secs":13.0,"kind":"timelapse","speed":8.0}]})",
       3},
      {"a zero speed counts as 0.001",
       {{0, lapse(0)}},
       0.002,
       R"({"segments":[{"from_secs":0.0,"to_secs":0.002,"kind":"timelapse","speed":0.0}]})",
       2},
      {"zero-length segments vanish and equal neighbours merge",
       {{2, pause}, {2, resume}, {5, pause}, {5, resume}},
       6,
       R"({"segments":[{"from_secs":0.0,"to_secs":6.0,"kind":"play"}]})",
       6},
      {"nothing before the first frame", {}, 0, R"({"segments":[]})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_after(c.steps, c.end), c.map) << c.name;
    RecordingClock clock;
    for (const auto& s : c.steps) s.act(clock, s.at);
    EXPECT_NEAR(presentation_seconds(clock.read(c.end)), c.duration, 1e-9) << c.name;
  }
}

// A file holds the time map up to its end: one cut short (a full disk) less of it, one whose
// last frame runs past the stop a little more.
TEST(RecordingClock, TheTimeMapOfAFileCutShort) {
  RecordingClock clock;
  clock.set_paused(true, 2);
  clock.set_paused(false, 3);
  clock.set_timelapse(true, 4, 5);
  const auto map = clock.read(7.64);
  const std::vector<std::pair<double, std::string>> cases = {
      {2.58,
       R"({"segments":[{"from_secs":0.0,"to_secs":2.0,"kind":"play"},)"
       R"({"from_secs":2.0,"to_secs":2.58,"kind":"pause"}]})"},
      {6,
       R"({"segments":[{"from_secs":0.0,"to_secs":2.0,"kind":"play"},)"
       R"({"from_secs":2.0,"to_secs":3.0,"kind":"pause"},)"
       R"({"from_secs":3.0,"to_secs":5.0,"kind":"play"},)"
       R"({"from_secs":5.0,"to_secs":6.0,"kind":"timelapse","speed":4.0}]})"},
      {3, R"({"segments":[{"from_secs":0.0,"to_secs":2.0,"kind":"play"},)"
          R"({"from_secs":2.0,"to_secs":3.0,"kind":"pause"}]})"},
      {0, R"({"segments":[]})"},
  };
  for (const auto& [end, want] : cases)
    EXPECT_EQ(json::write(time_map_json(time_map_until(map, end))), want) << end;
  EXPECT_NEAR(presentation_seconds(time_map_until(map, 6)), 4.25, 1e-9);
  const auto longer = time_map_until(map, 8);
  ASSERT_EQ(longer.size(), map.size());
  EXPECT_EQ(longer.back().to_secs, 8);
}

TEST(RecordingClock, CountsFromTheFirstZeroOnly) {
  RecordingClock clock;
  EXPECT_EQ(clock.now(), 0.0);
  const auto t0 = std::chrono::steady_clock::now();
  clock.set_zero(t0);
  clock.set_zero(t0 + std::chrono::seconds(5));
  EXPECT_DOUBLE_EQ(clock.now_at(t0 + std::chrono::milliseconds(2500)), 2.5);
  EXPECT_EQ(clock.now_at(t0 - std::chrono::seconds(1)), 0.0);
}

}  // namespace
}  // namespace orvane::recording
