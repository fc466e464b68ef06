// Handwriting read as text: block letters drawn with the pen on the screen, selected, and
// "Read handwriting" pressed on the controls HUD. The reader answers text or nothing; either
// way the overlay says which, and the drawing the program saves holds the text in place of
// the strokes, or the strokes as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::journeys::choose_pen_by_shortcut;
using orvane::journeys::choose_tool_by_shortcut;
using orvane::journeys::marked_points;
using orvane::journeys::put_settings_away;
using orvane::journeys::save_and_read_types;
using orvane::journeys::turn_drawing_on_from_tray;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The saved drawing's shapes when each of the nine strokes of the letters was drawn once.
const std::string kStrokes = "stroke,stroke,stroke,stroke,stroke,stroke,stroke,stroke,stroke";

TEST(Journey, HandwritingDrawnOnTheScreenIsReadAsTextFromTheControlsHud) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  ASSERT_TRUE(orvane::testkit::show_gradient_background(j.app().home()));
  j.start();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { put_settings_away(j); });

  j.step("the tray's Draw turns drawing on and P chooses the pen", [&] {
    turn_drawing_on_from_tray(j);
    choose_pen_by_shortcut(j);
  });

  // "LEN" in block letters 300 pixels high: the foot of the L first (a row along it shows when
  // the overlay draws), then the other eight strokes.
  const int rest[][4] = {{400, 300, 400, 600},  {620, 300, 620, 600},  {620, 300, 780, 300},
                         {620, 450, 760, 450},  {620, 600, 780, 600},  {840, 600, 840, 300},
                         {840, 300, 1000, 600}, {1000, 600, 1000, 300}};
  std::string written;  // the saved drawing's shapes once the letters stand
  j.step("the user writes LEN with the pen", [&] {
    ASSERT_EQ(marked_points(600, 420, 540), 0);
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.drag(400, 600, 560, 600, 16).ok()) return false;
          return wait_for([&] { return marked_points(600, 420, 540) >= 8; }, 10s);
        },
        60s, 100ms))
        << marked_points(600, 420, 540);
    // The last stroke, the N's right upright, shows once the overlay drew them all.
    for (const auto& s : rest) ASSERT_TRUE(j.drag(s[0], s[1], s[2], s[3], 16).ok());
    ASSERT_TRUE(wait_for([&] { return marked_points(520, 990, 1010) >= 1; }, 30s))
        << marked_points(520, 380, 1020);
    written = save_and_read_types(j);
    ASSERT_EQ(written.find_first_not_of("stroke,"), std::string::npos) << written;
    ASSERT_GE(written.size(), kStrokes.size()) << written;
  });

  j.step("V selects and Ctrl+A takes all the strokes", [&] {
    choose_tool_by_shortcut(j, "v", "Select");
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("ctrl+a");
          return wait_for(
              [&] { return chomp(j.enabled("push button:Read handwriting").out) == "on"; }, 5s);
        },
        60s, 100ms))
        << j.accessible_tree();
  });

  j.step("Read handwriting on the controls HUD reads them", [&] {
    const auto pressed = j.press("push button:Read handwriting");
    ASSERT_TRUE(pressed.ok()) << pressed.out << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Read: .+|No writing was read\\.").ok(); }, 120s))
        << j.accessible_tree() << j.log_tail(40);
  });

  j.step("the drawing holds the text in place of the strokes, or the strokes", [&] {
    const auto said = j.matching("Read: .+|No writing was read\\.");
    std::fprintf(stderr, "the overlay says: %s", said.out.c_str());
    const bool read = j.matching("Read: .+").ok();
    EXPECT_EQ(save_and_read_types(j), read ? "text" : written) << j.matching("Read: .+").out;
  });
}

}  // namespace
