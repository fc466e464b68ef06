// The built program on a private display, started at login: it shows no window, its tray
// carries the menu in order with the idle picture, and the tray's "Quit Orvane" ends the
// process with status 0.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include "tray/tray_icon.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::file_text;
using orvane::testkit::shell_output;
using orvane::testkit::wait_for;

std::uint64_t pixels_hash(const std::vector<std::uint8_t>& rgba) {
  std::uint64_t h = 1469598103934665603ull;
  for (auto b : rgba) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

TEST(TrayProgram, StartedAtLoginItStaysHiddenShowsItsTrayAndQuitsFromIt) {
  orvane::testkit::ProgramInstance app;
  const fs::path state = app.home() / "tray-state.txt";
  app.start(ORVANE_TEST_HOST, {"--autostart"}, {{"ORVANE_TEST_TRAY_STATE", state.string()}});
  ASSERT_GE(app.pid(), 0);

  ASSERT_TRUE(wait_for([&] { return fs::exists(state); })) << app.output();
  const std::string expected =
      "tooltip Orvane: no activity\n"
      "icon 128x128 " +
      std::to_string(
          pixels_hash(orvane::tray::tray_icon_image(orvane::tray::ActivityPulse::idle).rgba)) +
      "\n"
      "item activity-summary No activity\n"
      "item captures-settings Settings\n"
      "separator\n"
      "item capture-begin Capture\u2026\n"
      "item canvas-new New Canvas\n"
      "check off draw-toggle Draw\n"
      "separator\n"
      // No Captures panel is on the screen.
      "check off hud-captures-visible Show Captures\n"
      "item hud-reset-layout Reset HUD Positions\n"
      "separator\n"
      "item ink-clear-all Clear All Drawings\n"
      "separator\n"
      "item captures-quit Quit Orvane\n";
  EXPECT_EQ(file_text(state), expected);

  // Hidden: no window of the program is shown.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(shell_output("xdotool search --all --onlyvisible --pid " + std::to_string(app.pid()) +
                         " --name . 2>/dev/null"),
            "");

  // "Quit Orvane" from the tray ends the program with status 0.
  std::ofstream(state.string() + ".quit") << "";
  std::optional<int> status;
  ASSERT_TRUE(wait_for([&] {
    status = app.exited();
    return status.has_value();
  })) << app.output();
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  const std::string log = app.log();
  EXPECT_NE(log.find("launched hidden to the tray"), std::string::npos) << log;
  // The menu is kept to the right button: a left click is the icon's own.
  EXPECT_EQ(log.find("tray: could not put the menu on the right button"), std::string::npos) << log;
  EXPECT_EQ(log.find("tray: a left click will open the menu"), std::string::npos) << log;
}

}  // namespace
