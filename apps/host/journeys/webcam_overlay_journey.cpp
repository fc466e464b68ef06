// The webcam overlay from the Settings page, with a test camera: switching the overlay on
// stores the whole normalised record in the settings row, the page shows the camera's
// preview at the width it asks for, a recording keeps the camera's clip beside its video,
// the camera's corner is on the controls HUD through a recording's countdown, and switching
// the overlay off stops the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::files_ending;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

TEST(Journey, TheWebcamOverlayIsPreviewedOnTheSettingsPageAndRecordedBesideTheVideo) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_CAM_TESTSRC", "Journey Camera"}, {"ORVANE_RECORD_FPS", "30"}});
  const fs::path data = j.app().data();
  const auto row = [&] { return orvane::journeys::setting_row(j, "webcam_overlay"); };
  const std::string box = "check box:Show the webcam in recordings";

  j.step("the operator switches the webcam overlay on", [&] {
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s));
  });

  j.step("the store holds the whole record as written", [&] {
    const std::string want =
        R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22,)"
        R"("shape":"rounded","opacity":1.0})";
    EXPECT_TRUE(wait_for([&] { return row() == want; }, 20s)) << row();
  });

  j.step("the page shows the test camera's picture 640 pixels wide, as it asks", [&] {
    std::optional<orvane::testkit::ScreenBox> shown;
    ASSERT_TRUE(
        wait_for([&] { return (shown = j.extents("image:Webcam preview")).has_value(); }, 30s))
        << j.accessible_tree();
    // The page lays the picture out at its own size; the reader rounds its box outward.
    EXPECT_NEAR(shown->width, 640, 1);
    EXPECT_NEAR(shown->height, 360, 1);
  });

  j.step("a recording with the overlay keeps the camera's clip beside its video", [&] {
    orvane::journeys::turn_screen_recording_on(j);
    orvane::journeys::start_recording_until(j, R"(([3-9]\d|\d{3,}))");
    ASSERT_TRUE(j.press("push button:Stop recording").ok());
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    const auto clips = files_ending(data, ".cam0.mp4", ".sources");
    ASSERT_EQ(clips.size(), 1u) << j.log_tail(40);
    EXPECT_EQ(orvane::journeys::video_streams(clips.front()), "h264,video\n");
  });

  j.step("during the countdown of a recording armed in the crop window the corner shows", [&] {
    ASSERT_TRUE(orvane::journeys::leader_then(j, "r")) << j.log_tail(40);
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(600, 400, 1000, 700)))
        << j.log_tail(40);
    const auto armed = std::chrono::steady_clock::now();
    // The controls HUD's window is up with the camera's corner in it while it counts down
    // (its Cancel is there until the take begins). Only the HUDs' windows are read: a walk of
    // the whole tree, the Settings page's included, can outlast the countdown on a busy
    // machine.
    std::string tree;
    ASSERT_TRUE(wait_for(
        [&] {
          tree = j.accessible_tree("Orvane HUD");
          return tree.find("image 'Webcam overlay' sensitive,showing") != std::string::npos &&
                 tree.find("push button 'Cancel the countdown' sensitive,showing") !=
                     std::string::npos;
        },
        3s, 50ms))
        << tree << j.log_tail(40);
    EXPECT_LT(std::chrono::steady_clock::now() - armed, 3s);
    // The take begins once the countdown is over; the controls HUD ends it.
    ASSERT_TRUE(wait_for([&] { return j.press("push button:End recording").ok(); }, 30s))
        << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return files_ending(data, ".cam0.mp4", ".sources").size() == 2; }, 60s))
        << j.log_tail(40);
  });

  j.step("switching the overlay off stops the camera", [&] {
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "off"; }, 20s));
    EXPECT_TRUE(wait_for(
        [&] {
          return j.log_tail(400).find("webcam capture stopping (overlay disabled)") !=
                 std::string::npos;
        },
        20s))
        << j.log_tail(40);
    EXPECT_TRUE(j.wait_gone("image:Webcam preview").ok());
  });
}

}  // namespace
