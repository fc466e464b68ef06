// The virtual camera from the Settings page: setting "Orvane Camera" up copies the camera
// plug-in into the user's GStreamer plug-in folder, where a camera application of the user
// (gst-device-monitor-1.0, gst-launch-1.0) finds and streams it; removing it takes the copy
// away again. The settings row follows both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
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
  // The sections between the program and its camera are this journey's own.
  const std::string tag = "journey-" + std::to_string(::getpid());
  j.start({}, {{"ORVANE_RECORD_CAM_TESTSRC", "Journey Camera"}, {"ORVANE_VCAM_TAG", tag}});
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
                                 "' GST_REGISTRY='" + (home / "gst-registry.bin").string() +
                                 "' ORVANE_VCAM_TAG=" + tag + " ";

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

  j.step("with the test camera standing in, a camera application sees its moving picture", [&] {
    ASSERT_TRUE(j.choose("combo box:Camera standing in for the virtual camera", "Journey Camera")
                    .ok())
        << j.accessible_tree();
    // It stands in only while the virtual camera is switched on, and the page says so.
    ASSERT_TRUE(wait_for(
        [&] { return j.matching("Journey Camera stands in only while .Virtual camera. is on.*").ok(); },
        20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Turn the virtual camera on").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching("Journey Camera will stand in.*").ok(); }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(chomp(j.checked("check box:Virtual camera").out), "on");
    // Small pictures of 150 frames (five seconds), one file each.
    const fs::path frames = j.app().home() / "vcam-frames";
    fs::create_directories(frames);
    orvane::testkit::Background app(
        camera_app + "gst-launch-1.0 -q orvanevcamsrc num-buffers=150 ! videoconvert ! "
                     "videoscale ! video/x-raw,format=RGB,width=64,height=36 ! multifilesink "
                     "location='" + (frames / "f%03d.rgb").string() + "' 2>&1",
        j.app().home() / "vcam-app.log");
    EXPECT_TRUE(wait_for([&] { return j.matching(R"(.* is feeding the virtual camera \(1 watching\))").ok(); },
                         20s))
        << j.accessible_tree() << j.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return app.done(); }, 30s)) << app.out();
    EXPECT_EQ(app.status(), 0) << app.out();
    // The last second's pictures: not one flat colour, and not all the same.
    std::vector<std::string> last;
    for (int i = 119; i < 150; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%03d.rgb", i);
      last.push_back(orvane::testkit::file_text(frames / name));
    }
    int flat = 0, same = 0;
    for (std::size_t i = 0; i < last.size(); ++i) {
      const std::string& f = last[i];
      ASSERT_EQ(f.size(), 64u * 36 * 3) << i;
      bool one_colour = true;
      for (std::size_t k = 3; k < f.size() && one_colour; k += 3)
        one_colour = f.compare(k, 3, f, 0, 3) == 0;
      flat += one_colour;
      if (i > 0 && f == last[i - 1]) ++same;
    }
    EXPECT_EQ(flat, 0) << j.log_tail(40);
    EXPECT_LT(same, 10) << j.log_tail(40);
  });

  j.step("removing it takes the copy away", [&] {
    ASSERT_TRUE(j.press("push button:Remove Orvane Camera").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return copies().empty(); }, 20s)) << j.log_tail(40);
    EXPECT_TRUE(j.matching("Not set up").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return row() == "false"; }, 10s)) << row();
  });
}

}  // namespace
