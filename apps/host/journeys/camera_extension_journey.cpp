// The virtual camera from the Settings page: setting "Orvane Camera" up copies the camera
// plug-in into the user's GStreamer plug-in folder, where a camera application of the user
// (gst-device-monitor-1.0, gst-launch-1.0) finds and streams it; removing it takes the copy
// away again. The settings row follows both.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

TEST(Journey, TheOrvaneCameraIsSetUpOnTheSettingsPageAndCameraAppsStreamIt) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();
  const fs::path home = j.app().home();
  const fs::path plugins = home / ".local/share/gstreamer-1.0/plugins";
  const auto copies = [&] {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(plugins, ec))
      if (e.path().filename().string().starts_with("libgstorvanevcam-"))
        out.push_back(e.path().filename().string());
    return out;
  };
  const auto row = [&] { return orvane::journeys::setting_row(j, "camera_ext_installed"); };
  // A camera application of this user: its own home, GStreamer's own search only.
  const std::string camera_app = "env -u GST_PLUGIN_PATH -u XDG_DATA_HOME HOME='" + home.string() +
                                 "' GST_REGISTRY='" + (home / "gst-registry.bin").string() + "' ";

  j.step("the operator sets Orvane Camera up", [&] {
    ASSERT_TRUE(j.press("push button:Set up Orvane Camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return copies().size() == 1; }, 20s)) << j.log_tail(40);
    EXPECT_TRUE(j.matching("Camera apps can choose “Orvane Camera”").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return row() == "true"; }, 10s)) << row();
  });

  j.step("a camera application lists Orvane Camera and streams it", [&] {
    const auto listed = run_command(camera_app + "gst-device-monitor-1.0 Video/Source 2>&1");
    EXPECT_NE(listed.out.find("Orvane Camera"), std::string::npos) << listed.out;
    const auto streamed =
        run_command(camera_app + "gst-launch-1.0 orvanevcamsrc num-buffers=3 ! fakesink 2>&1");
    EXPECT_TRUE(streamed.ok()) << streamed.out;
  });

  j.step("removing it takes the copy away", [&] {
    ASSERT_TRUE(j.press("push button:Remove Orvane Camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return copies().empty(); }, 20s)) << j.log_tail(40);
    EXPECT_TRUE(j.matching("Not set up").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return row() == "false"; }, 10s)) << row();
  });
}

}  // namespace
