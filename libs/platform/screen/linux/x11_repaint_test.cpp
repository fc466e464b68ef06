// When the screen shows withdrawn windows gone, from what a compositing manager painted.
#include "platform/screen/linux/x11_repaint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::platform::x11 {
namespace {

using namespace std::chrono_literals;
using Clock = RepaintTally::Clock;

// A rectangle painted, or (with `went`) a withdrawn window's top leaving the screen. The
// server stamps it with `at_ms` unless `stamp` says otherwise.
struct Paint {
  PaintArea rect;
  int at_ms = 0;
  unsigned long went = 0;
  int stamp = -1;
};

struct Case {
  std::string name;
  std::vector<Withdrawn> windows;
  // Without a going among them, every window went before the first.
  std::vector<Paint> paints;
  int frames = 0;
  // When it is clean (milliseconds after the start); -1: not within a second.
  int clean_at_ms = -1;
};

TEST(RepaintTally, TheScreenIsCleanAtTheSecondFrameOrOnceTheFirstWasLeftAlone) {
  const Withdrawn panel{7, {100, 100, 400, 300}};
  const PaintArea screen{0, 0, 1920, 1080};
  const std::vector<Case> cases = {
      {"nothing withdrawn shows", {}, {}, 0, 0},
      {"a window off the screen shows nothing", {{7, {10, 10, 0, 40}}}, {}, 0, 0},
      {"nothing painted", {panel}, {}, 0, -1},
      {"one whole frame, then nothing", {panel}, {{screen, 8}}, 1, 8 + 50},
      {"two whole frames", {panel}, {{screen, 3}, {screen, 12}}, 2, 12},
      {"the window's own rectangle in two halves, twice",
       {panel},
       {{{100, 100, 400, 150}, 2}, {{100, 250, 400, 150}, 3}, {{90, 90, 420, 320}, 20}},
       2,
       20},
      {"painting elsewhere is no frame", {panel}, {{{600, 100, 300, 300}, 2}}, 0, -1},
      {"a part of the window is no frame", {panel}, {{{100, 100, 399, 300}, 2}}, 0, -1},
      {"parts of the window make one frame",
       {panel},
       {{{100, 100, 200, 300}, 2}, {{250, 50, 300, 500}, 6}},
       1,
       6 + 50},
      {"both windows must be painted",
       {panel, {8, {1200, 700, 100, 100}}},
       {{panel.area, 2}, {{1150, 650, 200, 200}, 9}, {panel.area, 15}},
       1,
       9 + 50},
      // Frames read late, all at once, that were painted while the window still stood.
      {"frames painted before the window went are none",
       {panel},
       {{screen, 0}, {screen, 0}, {screen, 0}, {{}, 0, 7}, {screen, 4}},
       1,
       4 + 50},
      {"frames count once every window went",
       {panel, {8, {1200, 700, 100, 100}}},
       {{{}, 1, 7}, {screen, 3}, {{}, 6, 8}, {screen, 10}, {screen, 20}},
       2,
       20},
      {"rectangles the server stamped at one time are one frame",
       {panel},
       {{screen, 4}, {screen, 4}, {screen, 6, 0, 4}},
       1,
       4 + 50},
      {"a window whose going is not waited for",
       {{0, panel.area}},
       {{screen, 2}, {screen, 5}},
       2,
       5},
  };
  const auto t0 = Clock::now();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepaintTally tally(c.windows, 50ms);
    const bool goings_listed =
        std::any_of(c.paints.begin(), c.paints.end(), [](const Paint& p) { return p.went != 0; });
    if (!goings_listed) {
      for (const auto& w : c.windows) tally.went(w.top);
    }
    const auto take = [&](const Paint& p, Clock::time_point at) {
      if (p.went != 0) {
        EXPECT_TRUE(tally.awaits(p.went));
        tally.went(p.went);
      } else {
        tally.painted(p.rect, at, static_cast<unsigned long>(p.stamp >= 0 ? p.stamp : p.at_ms));
      }
    };
    // Read as the paints come in, a millisecond at a time.
    int clean_at = -1;
    std::size_t next = 0;
    for (int ms = 0; ms <= 1000 && clean_at < 0; ++ms) {
      const auto now = t0 + std::chrono::milliseconds(ms);
      while (next < c.paints.size() && c.paints[next].at_ms == ms) take(c.paints[next++], now);
      if (tally.clean(now)) clean_at = ms;
    }
    while (next < c.paints.size()) take(c.paints[next++], t0 + 1s);
    EXPECT_EQ(clean_at, c.clean_at_ms);
    EXPECT_EQ(tally.frames(), c.frames);
    EXPECT_EQ(tally.clean_by().has_value(), c.frames > 0 || c.clean_at_ms == 0);
  }
}

}  // namespace
}  // namespace orvane::platform::x11
