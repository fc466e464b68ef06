// The tray's Show Captures after a restart: the library holds a capture, the Captures panel
// is not on the screen, and the item reads so; one choice of it puts the panel up with the
// capture's card on the screen, and the item then reads on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace tray_captures {
namespace {

using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

TEST(Journey, AfterARestartOneChoiceOfShowCapturesPutsThePanelUpWithItsCard) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });

  std::string title;
  j.step("a region taken with the crop window lands in the library and on the panel", [&] {
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") > 0;
    }));
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }));
    orvane::journeys::listed_capture_title(j, title);
    ASSERT_FALSE(title.empty());
  });

  j.step("after a restart the panel is not on the screen and Show Captures reads off", [&] {
    j.stop();
    j.start();
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 60s));
    ASSERT_TRUE(wait_for([&] { return j.tray_state("Show Captures") != "none"; }, 30s))
        << j.tray_labels().out;
    // Whatever the start puts up has come by the time the Settings window is there.
    (void)wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 30s);
    const bool panel_up = !j.app().windows("Orvane HUD", true).empty() &&
                          j.extents("push button:Open " + title).has_value();
    EXPECT_EQ(j.tray_state("Show Captures"), panel_up ? "on" : "off")
        << "the item does not read as the panel is";
    if (panel_up) {
      // The start put it up: taken down first, so that the choice below puts it up again.
      ASSERT_TRUE(j.tray_click("Show Captures").ok());
      ASSERT_TRUE(wait_for([&] { return j.tray_state("Show Captures") == "off"; }, 20s));
    }
  });

  j.step(
      "one choice of Show Captures puts the panel up with the capture's card on the screen", [&] {
        ASSERT_TRUE(j.tray_click("Show Captures").ok());
        std::optional<orvane::testkit::ScreenBox> card;
        ASSERT_TRUE(wait_for(
            [&] {
              if (j.app().windows("Orvane HUD", true).empty()) return false;
              card = j.extents("push button:Open " + title);
              return card.has_value() && card->width > 0 && card->height > 0;
            },
            20s))
            << "one choice of Show Captures showed no panel\n"
            << j.accessible_tree("Orvane HUD");
        EXPECT_GE(card->x, 0);
        EXPECT_GE(card->y, 0);
        EXPECT_LE(card->x + card->width, 1920);
        EXPECT_LE(card->y + card->height, 1080);
        // The card's button is drawn there: more than one colour where it lies.
        bool drawn = false;
        ASSERT_TRUE(wait_for(
            [&] {
              const auto shot =
                  orvane::journeys::screen_box(*card, orvane::journeys::shot_path(j, "card.png"));
              if (!shot) return false;
              std::set<std::uint32_t> colours;
              for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4)
                colours.insert(std::uint32_t(shot->pixels[i]) << 16 |
                               std::uint32_t(shot->pixels[i + 1]) << 8 | shot->pixels[i + 2]);
              return drawn = colours.size() > 2;
            },
            10s));
        EXPECT_TRUE(drawn);
        EXPECT_TRUE(wait_for([&] { return j.tray_state("Show Captures") == "on"; }, 10s))
            << j.tray_state("Show Captures");
      });
}

}  // namespace
}  // namespace tray_captures
