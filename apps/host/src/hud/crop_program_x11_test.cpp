// The built program on a private desktop whose background is a two-axis gradient, while the
// user works in a GTK window: the leader chord brings up "Select capture"; a drag saves the
// dragged area with the gradient's own colours at its corners, the crop window goes down and
// the user's window is active again. Escape instead saves nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <orvane/testkit/tree_paths.hpp>
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/gradient_desktop.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::bring_crop_window_up;
using orvane::testkit::gradient_at;
using orvane::testkit::Rgb;
using orvane::testkit::saved_capture_pictures;
using orvane::testkit::shell_output;
using orvane::testkit::show_gradient_background;
using orvane::testkit::visible_crop_window;
using orvane::testkit::wait_for;

// The process id of the active window; 0 when none.
long active_window_pid() {
  return std::atol(shell_output("xdotool getactivewindow getwindowpid 2>/dev/null").c_str());
}

std::string active_window_name() {
  return shell_output("xdotool getactivewindow getwindowname 2>/dev/null");
}

TEST(CropProgram, ADragOverTheFrozenDesktopSavesItsAreaAndHandsTheUsersWindowBack) {
  orvane::testkit::ProgramInstance app;
  ASSERT_TRUE(show_gradient_background(app.home()));
  app.start(ORVANE_EXE, {}, {});
  ASSERT_GT(app.pid(), 0);
  auto log = [&] { return app.log(); };

  // A first start shows the Settings window over the middle of the desktop: the user puts it
  // away once it has the focus it asks for (a minimize before that focus arrives is undone by
  // it, and the window would stand over the area dragged below), again should it come back.
  ASSERT_TRUE(wait_for([&] { return !app.windows("Orvane Settings", true).empty(); }, 60s))
      << log();
  (void)wait_for([] { return active_window_name().rfind("Orvane Settings", 0) == 0; }, 10s);
  const std::string left = app.minimise_windows("Orvane Settings");
  ASSERT_EQ(left, "") << "the Settings window stays on screen" << log();

  // The user's window, away from the area that will be dragged, is the active one.
  orvane::testkit::LineChild user({ORVANE_DRAG_TEST_WINDOW});
  ASSERT_EQ(user.read_line(60s).rfind("ready", 0), 0u);
  ASSERT_TRUE(wait_for([&] { return active_window_pid() == user.pid(); }, 30s)) << log();

  // The pointer stands away from the area: a capture draws the pointer where it was when the
  // desktop froze, and an earlier test may have left it on the area's edge.
  std::system("xdotool mousemove 1700 900");
  ASSERT_FALSE(bring_crop_window_up().empty()) << log();
  ASSERT_TRUE(wait_for([&] {
    return log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
  })) << log();
  ASSERT_TRUE(orvane::testkit::act_on_crop_window(
      "mousemove 600 300 mousedown 1 mousemove 800 400 sleep 0.2 mousemove 1000 500 sleep 0.2 "
      "mouseup 1"))
      << log();
  ASSERT_TRUE(wait_for([&] { return saved_capture_pictures(app.home()).size() == 1; })) << log();
  const fs::path saved = saved_capture_pictures(app.home()).front();
  std::optional<orvane::pixels::RgbaPicture> picture;
  ASSERT_TRUE(wait_for([&] {
    return (picture = orvane::testkit::read_png_file(saved)).has_value();
  })) << saved;
  ASSERT_EQ(picture->width, 400u);
  ASSERT_EQ(picture->height, 200u);
  struct Corner {
    int x, y;
  };
  for (const Corner c : {Corner{0, 0}, Corner{399, 0}, Corner{0, 199}, Corner{399, 199}}) {
    const std::uint8_t* p = &picture->pixels[(std::size_t(c.y) * picture->width + c.x) * 4];
    const Rgb want = gradient_at(600 + c.x, 300 + c.y);
    SCOPED_TRACE("corner " + std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_NEAR(p[0], want.r, 2);
    EXPECT_NEAR(p[1], want.g, 2);
    EXPECT_NEAR(p[2], want.b, 2);
  }
  EXPECT_TRUE(wait_for([] { return visible_crop_window().empty(); })) << log();
  EXPECT_TRUE(wait_for([&] { return active_window_pid() == user.pid(); }, 10s))
      << active_window_name() << log();

  // Escape puts the crop window down without a capture.
  // The chord pressed again while the leader mode is armed is its "act", a capture at once:
  // the mode ends first (the program may have seen the first press late).
  ASSERT_TRUE(wait_for([&] { return log().find("leader mode ended") != std::string::npos; }))
      << log();
  ASSERT_FALSE(bring_crop_window_up().empty()) << log();
  ASSERT_TRUE(wait_for([&] {
    std::system("xdotool key Escape");
    return wait_for([] { return visible_crop_window().empty(); }, 2s);
  })) << log();
  EXPECT_EQ(saved_capture_pictures(app.home()).size(), 1u) << log();
  EXPECT_TRUE(wait_for([&] { return active_window_pid() == user.pid(); }, 10s))
      << active_window_name() << log();

  // The captures HUD the capture brought up covers the display; outside what its page paints
  // (its panels sit at the top) the desktop shows without a compositing manager, and the
  // pointer reaches the window below without one and with xcompmgr.
  ASSERT_TRUE(wait_for([&] { return !app.windows("Orvane HUD", true).empty(); })) << log();
  const auto desktop_shows_at = [](int x, int y) {
    const Rgb want = gradient_at(x, y);
    const std::string got = shell_output("import -window root -crop 1x1+" + std::to_string(x) +
                                         "+" + std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
    const std::string rgb = "(" + std::to_string(want.r) + "," + std::to_string(want.g) + "," +
                            std::to_string(want.b) + ")";
    return got.find(rgb) != std::string::npos;
  };
  // Whether the top-level window under the pointer at x,y (a window manager's frame, say)
  // holds a window of the process `pid`.
  const auto pointer_reaches = [](int x, int y, pid_t pid) {
    std::string under =
        shell_output("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
                     " getmouselocation --shell 2>/dev/null | sed -n 's/^WINDOW=//p'");
    if (auto nl = under.find('\n'); nl != std::string::npos) under.resize(nl);
    if (under.empty()) return false;
    const std::string tree = shell_output("xwininfo -tree -id " + under + " 2>/dev/null");
    std::istringstream ids(
        shell_output("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (unsigned long id = 0; ids >> id;) {
      char hex[32];
      std::snprintf(hex, sizeof hex, "0x%lx ", id);
      if (tree.find(hex) != std::string::npos) return true;
    }
    return false;
  };
  for (const bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "with xcompmgr" : "without a compositing manager");
    std::optional<orvane::testkit::LineChild> manager;
    if (compositor) manager.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"});
    // xcompmgr paints the root background from a property display does not set: the
    // desktop's colours are looked at without it only.
    if (!compositor) {
      EXPECT_TRUE(wait_for([&] {
        return desktop_shows_at(960, 900) && desktop_shows_at(1700, 700);
      })) << shell_output("import -window root -crop 1x1+960+900 txt:-");
    }
    EXPECT_TRUE(wait_for([&] { return pointer_reaches(300, 400, user.pid()); }));
  }
}

}  // namespace
