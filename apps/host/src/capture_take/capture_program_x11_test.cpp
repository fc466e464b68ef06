// The built program on a private display: the leader chord brings the crop window up over
// the frozen screen; a drag saves one capture of the dragged size and puts its PNG on the
// clipboard; committing with Ctrl+S saves the whole display for editing instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::shell_output;
using orvane::testkit::wait_for;

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// The saved captures' pictures (not the retained sources, nor the pending backdrops).
std::vector<fs::path> capture_pictures(const fs::path& home) {
  std::vector<fs::path> out;
  const fs::path root = home / ".local/share/orvane/captures";
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("capture-", 0) != 0) continue;
    const fs::path png = it->path() / (name + ".png");
    if (fs::exists(png)) out.push_back(png);
  }
  return out;
}

std::string png_size(const fs::path& png) {
  return shell_output("identify -format '%wx%h' " + orvane::testkit::shell_quoted(png.string()));
}

// Presses the leader chord until a crop window shows; answers its X window id.
std::string bring_crop_window_up() {
  std::string id;
  wait_for(
      [&] {
        run("xdotool key ctrl+shift+space");
        const bool up = wait_for(
            [&] {
              id = shell_output("xdotool search --onlyvisible --name 'Select capture' 2>/dev/null");
              return !id.empty();
            },
            3s);
        return up;
      },
      40s, 500ms);
  if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
  return id;
}

TEST(CaptureProgram, TheLeaderChordCropsADraggedAreaOntoTheClipboardAndCtrlSKeepsItForEditing) {
  orvane::testkit::ProgramInstance app;
  app.start(ORVANE_TEST_HOST, {}, {});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };

  const std::string crop = bring_crop_window_up();
  ASSERT_FALSE(crop.empty()) << log();
  // The frozen picture reached the page before the drag.
  ASSERT_TRUE(wait_for([&] { return log().find("capture begin: encoded 1 backdrop(s)") !=
                                    std::string::npos; }))
      << log();
  ASSERT_TRUE(run("xdotool mousemove 200 200 mousedown 1 mousemove 300 260 sleep 0.2 "
                  "mousemove 400 300 sleep 0.2 mouseup 1"));
  ASSERT_TRUE(wait_for([&] { return capture_pictures(app.home()).size() == 1; })) << log();
  const fs::path picture = capture_pictures(app.home()).front();
  EXPECT_EQ(png_size(picture), "200x100");
  std::string clip;
  ASSERT_TRUE(wait_for([&] {
    clip = shell_output("xclip -o -selection clipboard -t text/uri-list 2>/dev/null");
    return clip.find(picture.filename().string()) != std::string::npos;
  })) << clip;
  EXPECT_EQ(clip, "file://" + picture.string() + "\r\n");
  // The crop window went down.
  EXPECT_TRUE(wait_for([&] {
    return shell_output("xdotool search --onlyvisible --name 'Select capture' 2>/dev/null").empty();
  }));

  // Ctrl+S commits the whole display and hands the capture to the editor instead of the
  // clipboard.
  const std::string again = bring_crop_window_up();
  ASSERT_FALSE(again.empty()) << log();
  ASSERT_TRUE(wait_for([&] {
    run("xdotool windowfocus --sync " + again + " key ctrl+s");
    return wait_for([&] { return capture_pictures(app.home()).size() == 2; }, 2s);
  })) << log();
  fs::path edited;
  for (const auto& p : capture_pictures(app.home())) {
    if (p != picture) edited = p;
  }
  EXPECT_EQ(png_size(edited), "1920x1080");
  const std::string id = edited.stem().string();
  EXPECT_TRUE(wait_for([&] { return log().find("holding " + id) != std::string::npos; })) << log();
  EXPECT_EQ(shell_output("xclip -o -selection clipboard -t text/uri-list 2>/dev/null"), clip);
}

}  // namespace
