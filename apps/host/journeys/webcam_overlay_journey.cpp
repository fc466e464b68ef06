// The webcam overlay from the Settings page, with a test camera: switching the overlay on
// stores the whole normalised record in the settings row, the page shows the camera's
// preview at the width it asks for, a recording keeps the camera's clip beside its video,
// the camera's corner is on the controls HUD through a recording's countdown, and switching
// the overlay off stops the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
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

// The window that holds the focus while the operator clicks: another application's, out of
// the way in the display's corner.
constexpr const char* kFocusHolder = "elsewhere-term";

// The newest capture folder of the library, or none.
std::optional<fs::path> newest_capture_folder(const fs::path& data) {
  std::optional<fs::path> newest;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(data / "captures", ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("capture-", 0) == 0 && (!newest || name > newest->filename().string()))
      newest = e.path();
  }
  return newest;
}

// A user stops takes by habit where Stop was: with the webcam overlay on, the recording HUD
// grows by the camera's corner and its Stop stays where it was in a take without the camera,
// so one click there ends the take. Stopped on the Settings page, a take with the camera is
// said to be being saved until its file is complete, then named as the library names it.
TEST(Journey, OneClickWhereStopWasEndsAWebcamTakeAndThePageSaysWhenItsFileIsSaved) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_CAM_TESTSRC", "Journey Camera"}, {"ORVANE_RECORD_FPS", "30"}});
  orvane::journeys::TestWindow elsewhere(kFocusHolder, "#808080", 1700, 980, 20, 4);
  const fs::path data = j.app().data();
  j.step("the operator turns screen recording on",
         [&] { orvane::journeys::turn_screen_recording_on(j); });
  const auto click = [&](const std::string& name) {
    ASSERT_TRUE(wait_for([&] { return j.extents(name).has_value(); }, 20s)) << j.accessible_tree();
    const auto clicked = j.click_control(name, kFocusHolder);
    ASSERT_TRUE(clicked.ok()) << clicked.out;
  };
  // A take started with one click on the Settings page's Start, running once the HUD counts.
  const auto start_take = [&] {
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.enabled("push button:Start recording").out) == "on"; }, 60s))
        << j.accessible_tree();
    click("push button:Start recording");
    ASSERT_TRUE(wait_for([&] { return j.matching(R"(Recording \d+:\d\d)", 0ms).ok(); }, 30s, 0ms))
        << j.accessible_tree("Orvane HUD");
  };
  std::optional<orvane::testkit::ScreenBox> stop;
  j.step("a take without the camera ends with one click on the HUD's Stop", [&] {
    start_take();
    ASSERT_TRUE((stop = j.extents("push button:End recording")).has_value())
        << j.accessible_tree("Orvane HUD");
    click("push button:End recording");
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.enabled("push button:Start recording").out) == "on"; }, 60s))
        << "one click on Stop did not end the take\n"
        << j.accessible_tree();
  });
  j.step("the operator switches the webcam overlay on", [&] {
    click("check box:Show the webcam in recordings");
    ASSERT_TRUE(wait_for(
        [&] { return chomp(j.checked("check box:Show the webcam in recordings").out) == "on"; },
        20s));
  });
  j.step("with the camera's corner on the HUD, one click where Stop was ends the take", [&] {
    start_take();
    ASSERT_TRUE(wait_for([&] { return j.extents("image:Webcam overlay").has_value(); }, 30s))
        << j.accessible_tree("Orvane HUD");
    const auto now = j.extents("push button:End recording");
    ASSERT_TRUE(now.has_value()) << j.accessible_tree("Orvane HUD");
    std::printf("Stop at x %d without the camera, at x %d with it\n", stop->x, now->x);
    EXPECT_NEAR(now->x, stop->x, 1);
    EXPECT_NEAR(now->y, stop->y, 1);
    (void)orvane::testkit::run_command("xdotool search --name '^" + std::string(kFocusHolder) +
                                       "$' windowactivate --sync 2>&1");
    ASSERT_TRUE(j.click_at(stop->x + stop->width / 2, stop->y + stop->height / 2).ok());
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.enabled("push button:Start recording").out) == "on"; }, 60s))
        << "one click where Stop was did not end the take\n"
        << j.accessible_tree();
    EXPECT_EQ(chomp(j.checked("check box:Record key presses").out), "off")
        << "the click pressed Keys";
  });
  j.step(
      "stopped on the Settings page, the take is being saved until its file is complete, "
      "then named as the library names it",
      [&] {
        start_take();
        std::this_thread::sleep_for(2s);
        click("push button:Stop recording");
        std::string said;
        bool saving = false;
        ASSERT_TRUE(wait_for(
            [&] {
              said = chomp(j.text("Last recording").out);
              saving = saving || said.rfind("Saving", 0) == 0;
              return said.rfind("Saved ", 0) == 0;
            },
            120s, 0ms))
            << said;
        // Said once the file is there, under the name the library gives it.
        const auto dir = newest_capture_folder(data);
        ASSERT_TRUE(dir.has_value());
        const fs::path file = *dir / (dir->filename().string() + ".mp4");
        EXPECT_TRUE(fs::exists(file)) << said << ", and only these are there: "
                                      << orvane::testkit::run_command("ls " + dir->string()).out;
        const std::string name = said.substr(6);
        EXPECT_EQ(name.find(".mp4"), std::string::npos) << said;
        std::string title;
        orvane::journeys::listed_capture_title(j, title);
        EXPECT_EQ(name, title);
        EXPECT_GT(orvane::journeys::decoded_frames(file), 0) << file;
        std::printf("the page said %s\"%s\"\n", saving ? "it was saving, then " : "", said.c_str());
      });
}

}  // namespace
