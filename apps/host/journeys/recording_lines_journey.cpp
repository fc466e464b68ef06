// What the Settings page says of a take however it is stopped: a take stopped with the page's
// own Stop is saved under its title; the next one, stopped with one click on the recording
// HUD's Stop, reads "Saving the recording…" on the page within a second (never the take
// before's line, never "Not recording" alone) and then "Saved <title>" of that take.
//
// And the Recording card's "Screen recording (experimental)" box at a first start: each of five
// real pointer clicks, made while another window has the focus, flips it; while it is off the
// card says why recording is not offered, beside the box, and once it is on that notice is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace recording_lines {
namespace {

using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

constexpr const char* kElsewhere = "lines-term";
// The window in use when the second take starts: the take is named after it.
constexpr const char* kSecond = "second-term";

bool click_once(Journey& j, const std::string& name, const char* from = kElsewhere) {
  if (!wait_for([&] { return j.extents(name).has_value(); }, 20s)) return false;
  return j.click_control(name, from).ok();
}

// The page's line on the take stopped last; empty when it has none.
std::string last_line(Journey& j) {
  const auto seen = j.text("Last recording");
  return seen.ok() ? chomp(seen.out) : std::string();
}

// One click on Start on the page while `from` is in use; the take runs about 2 s.
void take_two_seconds(Journey& j, const char* from) {
  ASSERT_TRUE(
      wait_for([&] { return chomp(j.enabled("push button:Start recording").out) == "on"; }, 30s));
  ASSERT_TRUE(click_once(j, "push button:Start recording", from)) << j.accessible_tree();
  ASSERT_TRUE(wait_for([&] { return j.matching(R"(Recording Display \d+.*)").ok(); }, 20s))
      << j.accessible_tree();
  std::this_thread::sleep_for(2s);
}

TEST(Journey, ATakeStoppedOnTheHudIsSavingThenSavedUnderItsTitleOnTheSettingsPage) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  orvane::journeys::TestWindow elsewhere(kElsewhere, "#808080", 1700, 980, 20, 4);
  orvane::journeys::TestWindow second(kSecond, "#808080", 1500, 980, 20, 4);
  j.step("the operator turns screen recording on",
         [&] { orvane::journeys::turn_screen_recording_on(j); });

  std::string first;
  j.step("a take stopped with the page's Stop is saved under its title", [&] {
    take_two_seconds(j, kElsewhere);
    ASSERT_TRUE(click_once(j, "push button:Stop recording")) << j.accessible_tree();
    const auto saved = orvane::journeys::recording_saved(j);
    ASSERT_TRUE(saved.ok()) << saved.out << j.accessible_tree();
    first = chomp(saved.out);
  });

  j.step("the next one, stopped on the HUD, is saving on the page within 1 s, then saved", [&] {
    take_two_seconds(j, kSecond);
    EXPECT_FALSE(j.matching(first, 0ms).ok())
        << "the take before's line stays while the next one runs";
    ASSERT_TRUE(wait_for([&] { return j.extents("push button:End recording").has_value(); }, 20s))
        << j.accessible_tree("Orvane HUD");
    const auto click = j.click_control("push button:End recording", kElsewhere);
    ASSERT_TRUE(click.ok()) << click.out;
    const auto clicked = std::chrono::steady_clock::now();
    // The first line the page shows after the click: "Saving the recording…", or the new
    // take's "Saved" already when its file was written before the page was read.
    std::string line;
    ASSERT_TRUE(wait_for(
        [&] {
          line = last_line(j);
          return !line.empty() && line != first;
        },
        10s, 0ms))
        << "the page told nothing of the take stopped on the HUD: "
        << j.matching("(Recording|Paused|Not recording).*", 0ms).out;
    const double after =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - clicked).count();
    std::printf("the page read \"%s\" %.2f s after the HUD's Stop\n", line.c_str(), after);
    EXPECT_LT(after, 1.0) << line;
    EXPECT_TRUE(line == "Saving the recording…" || line.rfind("Saved ", 0) == 0) << line;
    const auto saved = orvane::journeys::recording_saved(j);
    ASSERT_TRUE(saved.ok()) << saved.out;
    const std::string second = chomp(saved.out);
    EXPECT_NE(second, first) << "the page names the take before";
    // The title is that of the take the Captures panel lists first.
    std::string title;
    orvane::journeys::listed_capture_title(j, title);
    EXPECT_EQ(second, "Saved " + title);
  });
}

constexpr const char* kExperimentTerm = "experiment-term";
constexpr const char* kBox = "check box:Screen recording experiment";
const std::string kOff = "screen recording is off.*";

TEST(Journey, TheScreenRecordingBoxTakesEveryClickAtAFirstStartAndItsNoticeGoesWhenOn) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  orvane::journeys::TestWindow elsewhere(kExperimentTerm, "#808080", 1700, 980, 20, 4);
  j.step("at the first start the box is off, and the card says recording is off", [&] {
    ASSERT_TRUE(wait_for([&] { return elsewhere.shown(); }, 20s));
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled(kBox).out) == "on"; }, 60s))
        << j.accessible_tree();
    EXPECT_EQ(chomp(j.checked(kBox).out), "off");
    EXPECT_TRUE(wait_for([&] { return j.matching("(?i)" + kOff, 0ms).ok(); }, 10s))
        << j.accessible_tree();
  });

  j.step("one click on the page's index entry Recording brings the box into view", [&] {
    const auto click = j.click_control("link:Recording", kExperimentTerm);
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
      const auto done = j.click_control(kBox, kExperimentTerm);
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
    ASSERT_TRUE(j.click_control(kBox, kExperimentTerm).ok());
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
}  // namespace recording_lines
