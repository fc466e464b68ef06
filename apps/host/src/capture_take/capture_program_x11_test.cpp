// The built program on a private display: the leader chord brings the crop window up over
// the frozen screen; a drag saves one capture of the dragged size and puts its PNG on the
// clipboard; committing with Ctrl+S saves the whole display for editing instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::bring_crop_window_up;
using orvane::testkit::saved_capture_pictures;
using orvane::testkit::shell_output;
using orvane::testkit::wait_for;

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

std::string png_size(const fs::path& png) {
  return shell_output("identify -format '%wx%h' " + orvane::testkit::shell_quoted(png.string()));
}

TEST(CaptureProgram, TheLeaderChordCropsADraggedAreaOntoTheClipboardAndCtrlSKeepsItForEditing) {
  orvane::testkit::ProgramInstance app;
  app.start(ORVANE_TEST_HOST, {}, {});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };

  const std::string crop = bring_crop_window_up();
  ASSERT_FALSE(crop.empty()) << log();
  // The frozen picture reached the page before the drag.
  ASSERT_TRUE(wait_for([&] {
    return log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
  })) << log();
  ASSERT_TRUE(orvane::testkit::act_on_crop_window(
      "mousemove 200 200 mousedown 1 mousemove 300 260 sleep 0.2 mousemove 400 300 sleep 0.2 "
      "mouseup 1"))
      << log();
  ASSERT_TRUE(wait_for([&] { return saved_capture_pictures(app.home()).size() == 1; })) << log();
  const fs::path picture = saved_capture_pictures(app.home()).front();
  EXPECT_EQ(png_size(picture), "200x100");
  std::string clip;
  ASSERT_TRUE(wait_for([&] {
    clip = shell_output("xclip -o -selection clipboard -t text/uri-list 2>/dev/null");
    return clip.find(picture.filename().string()) != std::string::npos;
  })) << clip;
  EXPECT_EQ(clip, "file://" + picture.string() + "\r\n");
  // Beside the file list, the picture itself, for programs that paste pictures.
  const std::string targets = shell_output("xclip -o -selection clipboard -t TARGETS 2>/dev/null");
  EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
  const fs::path pasted = app.home() / "pasted.png";
  ASSERT_TRUE(run("xclip -o -selection clipboard -t image/png > " +
                  orvane::testkit::shell_quoted(pasted.string())));
  EXPECT_EQ(png_size(pasted), "200x100");
  // The crop window went down.
  EXPECT_TRUE(wait_for([&] { return orvane::testkit::visible_crop_window().empty(); }));

  // Ctrl+S commits the whole display and hands the capture to the editor instead of the
  // clipboard.
  // The chord pressed again while the leader mode is armed is its "act": the mode ends first.
  ASSERT_TRUE(wait_for([&] { return log().find("leader mode ended") != std::string::npos; }))
      << log();
  // Away from the area just taken: the crop window offers it again as a ready-made area, and
  // Ctrl+S over a hovered area keeps that area instead of the whole display.
  ASSERT_TRUE(run("xdotool mousemove 1700 950"));
  const std::string again = bring_crop_window_up();
  ASSERT_FALSE(again.empty()) << log();
  // The second episode's frozen picture reached its page before the key, as the first did.
  const auto backdrops = [&] {
    const std::string text = log(), line = "capture begin: encoded 1 backdrop(s)";
    std::size_t n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(wait_for([&] { return backdrops() >= 2; })) << log();
  // Pressed only while the crop window is up: a press after it went down would reach the
  // captures HUD or the editor instead.
  ASSERT_TRUE(orvane::testkit::act_on_crop_window("windowfocus --sync " + again + " key ctrl+s"))
      << log();
  ASSERT_TRUE(wait_for([&] { return saved_capture_pictures(app.home()).size() == 2; })) << log();
  fs::path edited;
  for (const auto& p : saved_capture_pictures(app.home())) {
    if (p != picture) edited = p;
  }
  EXPECT_EQ(png_size(edited), "1920x1080");
  // The captures HUD that is up opens it in the editor.
  EXPECT_TRUE(wait_for([&] {
    return !shell_output("xdotool search --onlyvisible --name '^Orvane Editor' 2>/dev/null")
                .empty();
  })) << log();
  EXPECT_EQ(shell_output("xclip -o -selection clipboard -t text/uri-list 2>/dev/null"), clip);
}

}  // namespace
