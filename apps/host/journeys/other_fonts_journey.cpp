// The program on a desktop whose fonts are not the tests' own: Noto Sans as the system's
// sans-serif and Hack as its monospace (tools/fonts/noto.conf; this journey runs with it),
// wider and taller than DejaVu. What a user sees still fits: the drawing palette and the
// captures HUD lie inside the screen, and every control on them inside its window and the
// screen, shown, not cut off.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/test_fonts.hpp"

namespace other_fonts_journey {

using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;

bool inside(const ScreenBox& in, const ScreenBox& box) {
  return box.x >= in.x && box.y >= in.y && box.x + box.width <= in.x + in.width &&
         box.y + box.height <= in.y + in.height;
}

std::string text_of(const ScreenBox& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height);
}

// What is wrong with the program's shown HUD windows (the drawing palette's, the captures
// HUD's) and their controls, as a screen reader finds them (Journey::controls): a window not
// inside the 1920 x 1080 screen, a control hidden, empty, or not inside its window and the
// screen; each named. Empty when all fit. `names` gets the names of the HUDs' controls. (The
// Settings window is a page that scrolls: most of its controls are out of view by design.)
std::string misfits(Journey& j, std::vector<std::string>& names) {
  const ScreenBox screen{0, 0, 1920, 1080};
  std::istringstream lines(j.controls().out);
  std::string wrong, window_name;
  ScreenBox window = screen;
  bool hud = false;
  names.clear();
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind, name, place, shown;
    std::getline(fields, kind, '\t');
    std::getline(fields, name, '\t');
    std::getline(fields, place, '\t');
    std::getline(fields, shown, '\t');
    ScreenBox b;
    if (std::sscanf(place.c_str(), "%d %d %d %d", &b.x, &b.y, &b.width, &b.height) != 4) continue;
    if (kind == "window") {
      window = b;
      window_name = name;
      hud = name == "Orvane HUD";
      if (hud && !inside(screen, b))
        wrong += "the window " + name + " at " + text_of(b) + " is not inside the screen\n";
      continue;
    }
    if (!hud) continue;
    names.push_back(name);
    if (shown != "showing" || b.width <= 0 || b.height <= 0)
      wrong += name + " in " + window_name + " is not shown (" + shown + ", " + text_of(b) + ")\n";
    else if (!inside(window, b) || !inside(screen, b))
      wrong += name + " at " + text_of(b) + " is not inside its window " + window_name + " at " +
               text_of(window) + " and the screen\n";
  }
  return wrong;
}

bool named(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(Journey, WithAnotherDesktopsFontsThePaletteAndTheCapturesHudFitTheScreenAndShowEveryControl) {
  // The fonts this journey is about: the program would draw with DejaVu without them.
  ASSERT_EQ(orvane::testkit::other_fonts_missing(), "");
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });

  std::vector<std::string> names;
  j.step("the drawing palette fits the screen and shows every control", [&] {
    orvane::journeys::turn_drawing_on_from_tray(j);
    ASSERT_TRUE(wait_for([&] { return j.extents("toggle button:Pen").has_value(); }, 30s))
        << j.accessible_tree();
    std::string wrong;
    // Read again until the palette has laid out what it shows (its page fills in a moment).
    EXPECT_TRUE(wait_for(
        [&] {
          wrong = misfits(j, names);
          return wrong.empty() && named(names, "toggle button:Text") &&
                 named(names, "push button:Drawing off");
        },
        20s))
        << wrong << j.accessible_tree();
    for (const char* control : {"toggle button:Pen", "toggle button:Text", "toggle button:Eraser",
                                "push button:Undo", "push button:Drawing off"})
      EXPECT_TRUE(named(names, control)) << control << " is not on the palette\n"
                                         << j.accessible_tree();
    ASSERT_TRUE(j.tray_click("Draw").ok());
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
  });

  j.step(
      "a region taken with the crop window: the captures HUD fits the screen and shows every "
      "control",
      [&] {
        ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
        ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
        std::string title;
        orvane::journeys::listed_capture_title(j, title);
        std::string wrong;
        EXPECT_TRUE(wait_for(
            [&] {
              wrong = misfits(j, names);
              return wrong.empty() && named(names, "push button:Open " + title);
            },
            20s))
            << wrong << j.accessible_tree();
      });
  j.stop();
}

}  // namespace other_fonts_journey
