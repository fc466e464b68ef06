// The Recording card's "Screen recording (experimental)" box at a first start: each of five
// real pointer clicks, made while another window has the focus, flips it; while it is off the
// card says why recording is not offered, beside the box, and once it is on that notice is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace recording_experiment {
namespace {

using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

constexpr const char* kElsewhere = "experiment-term";
constexpr const char* kBox = "check box:Screen recording experiment";
const std::string kOff = "screen recording is off.*";

TEST(Journey, TheScreenRecordingBoxTakesEveryClickAtAFirstStartAndItsNoticeGoesWhenOn) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);
  j.step("at the first start the box is off, and the card says recording is off", [&] {
    ASSERT_TRUE(wait_for([&] { return elsewhere.shown(); }, 20s));
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled(kBox).out) == "on"; }, 60s))
        << j.accessible_tree();
    EXPECT_EQ(chomp(j.checked(kBox).out), "off");
    EXPECT_TRUE(wait_for([&] { return j.matching("(?i)" + kOff, 0ms).ok(); }, 10s))
        << j.accessible_tree();
  });

  j.step("one click on the page's index entry Recording brings the box into view", [&] {
    const auto click = j.click_control("link:Recording", kElsewhere);
    ASSERT_TRUE(click.ok()) << click.out << j.accessible_tree();
    const auto window = orvane::journeys::xwininfo_box("Orvane Settings");
    ASSERT_TRUE(window);
    ASSERT_TRUE(wait_for(
        [&] {
          const auto box = j.extents(kBox);
          return box && box->y >= window->y && box->y + box->height <= window->y + window->height &&
                 box->y + box->height <= 1080;
        },
        10s))
        << "the box is not in the window after the click on Recording";
  });

  j.step("five clicks on the box, each flips it; its notice is gone while it is on", [&] {
    int taken = 0;
    for (int click = 1; click <= 5; ++click) {
      const std::string want = click % 2 == 1 ? "on" : "off";
      const auto done = j.click_control(kBox, kElsewhere);
      ASSERT_TRUE(done.ok()) << done.out;
      if (wait_for([&] { return chomp(j.checked(kBox).out) == want; }, 5s))
        ++taken;
      else
        ADD_FAILURE() << "click " << click << " left the box " << chomp(j.checked(kBox).out);
      // The program holds what the box shows.
      ASSERT_TRUE(wait_for(
          [&] {
            return j.enabled("push button:Start recording").ok() &&
                   (want == "on") == !j.matching("(?i)" + kOff, 0ms).ok();
          },
          10s))
          << "with the box " << want << " the notice reads: " << j.matching("(?i)" + kOff, 0ms).out;
    }
    EXPECT_EQ(taken, 5) << taken << " of 5 clicks flipped the box";
  });

  j.step("the notice shown with the box off lies beside the box, on the screen", [&] {
    ASSERT_EQ(chomp(j.checked(kBox).out), "on");
    ASSERT_TRUE(j.click_control(kBox, kElsewhere).ok());
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(kBox).out) == "off"; }, 5s));
    std::optional<orvane::testkit::ScreenBox> notice;
    ASSERT_TRUE(
        wait_for([&] { return (notice = j.extents("Screen recording off")).has_value(); }, 10s))
        << j.accessible_tree();
    const auto box = j.extents(kBox);
    ASSERT_TRUE(box);
    // Just below the box's row, before any other control of the card.
    EXPECT_GE(notice->y, box->y);
    EXPECT_LT(notice->y - box->y, 80) << "the notice lies far from its box";
  });
}

}  // namespace
}  // namespace recording_experiment
