// The Settings page as a user meets it: the capture shortcut changed (the new chord opens the
// capture, the old one no longer does, a chord another program holds is refused with the old
// one kept); the light theme; developer mode's tools; the program's version.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"

namespace settings_page_journey {
namespace {

using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::visible_crop_window;
using orvane::testkit::wait_for;

// Brings the Settings window up and gives it the focus, as a user does.
void focus_settings(Journey& j) {
  for (const auto& id : j.app().windows("Orvane Settings", false)) {
    run_command("xdotool windowmap " + id + " windowactivate --sync " + id + " 2>/dev/null");
  }
}

// Asks for a new capture chord on the page and presses `chord`; answers once the shortcut
// shown reads `shown`.
bool change_chord(Journey& j, const std::string& chord, const std::string& shown) {
  return wait_for(
      [&] {
        focus_settings(j);
        if (!j.press("push button:Change capture shortcut").ok()) return false;
        std::this_thread::sleep_for(300ms);
        j.keys(chord);
        return wait_for([&] { return j.matching(shown).ok(); }, 5s);
      },
      60s);
}

TEST(Journey, TheCaptureShortcutIsChangedOnTheSettingsPage) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();

  j.step("the Settings page shows the capture shortcut", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("Ctrl\\+Shift\\+Space").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("Change capture shortcut and Ctrl+Alt+K store the new chord", [&] {
    ASSERT_TRUE(change_chord(j, "ctrl+alt+k", "Ctrl\\+Alt\\+K")) << j.accessible_tree();
    EXPECT_TRUE(wait_for(
        [&] {
          return orvane::testkit::shell_output(
                     "sqlite3 " + orvane::testkit::shell_quoted((j.app().data() / "store.sqlite").string()) +
                     " \"SELECT value FROM settings WHERE key = 'keychord'\"")
                     .find("CmdOrCtrl+Alt+K") != std::string::npos;
        },
        10s));
  });

  j.step("Ctrl+Alt+K opens the capture and Enter captures", [&] {
    const auto before = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    std::string id;
    ASSERT_TRUE(wait_for(
        [&] {
          j.keys("ctrl+alt+k");
          return wait_for([&] { return !(id = visible_crop_window()).empty(); }, 10s);
        },
        60s));
    ASSERT_TRUE(orvane::testkit::act_on_crop_window("key Return"));
    EXPECT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == before + 1;
        },
        30s));
  });

  j.step("the old chord opens nothing", [&] {
    std::this_thread::sleep_for(2s);
    j.keys("ctrl+shift+space");
    EXPECT_FALSE(wait_for([&] { return !visible_crop_window().empty(); }, 4s));
  });

  j.step("a chord another program holds is refused and the chord in use stays", [&] {
    // Another program on the display takes Ctrl+Alt+J first.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    const KeyCode j_key = XKeysymToKeycode(other, XK_j);
    XGrabKey(other, j_key, ControlMask | Mod1Mask, DefaultRootWindow(other), True, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);
    EXPECT_TRUE(change_chord(j, "ctrl+alt+j", "Ctrl\\+Alt\\+J is taken by another program"))
        << j.accessible_tree();
    EXPECT_TRUE(j.matching("Ctrl\\+Alt\\+K").ok());
    XCloseDisplay(other);
  });
}

// The mean brightness (0 to 1) of the Settings window as the screen shows it.
double settings_brightness(Journey& j) {
  const auto ids = j.app().windows("Orvane Settings", true);
  if (ids.empty()) return -1;
  const auto out = orvane::testkit::shell_output("import -window " + ids.front() +
                                                 " -colorspace Gray -format '%[fx:mean]' info: "
                                                 "2>/dev/null");
  return out.empty() ? -1 : std::stod(out);
}

TEST(Journey, TheSettingsPageTakesTheLightThemeShowsDeveloperToolsAndItsVersion) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();

  j.step("the page shows the program's version", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching("0\\.15\\.0 on linux").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("the light theme brightens the page", [&] {
    focus_settings(j);
    std::this_thread::sleep_for(1s);
    const double dark = settings_brightness(j);
    ASSERT_GE(dark, 0);
    ASSERT_TRUE(j.choose("combo box:Theme", "light").ok()) << j.accessible_tree();
    double light = dark;
    EXPECT_TRUE(wait_for(
        [&] {
          light = settings_brightness(j);
          return light - dark >= 0.3;
        },
        20s))
        << "dark " << dark << ", light " << light;
  });

  j.step("developer mode shows Restart Orvane", [&] {
    EXPECT_EQ(j.names("Restart Orvane").out.find("Restart Orvane"), std::string::npos);
    ASSERT_TRUE(j.press("check box:Developer mode").ok()) << j.accessible_tree();
    EXPECT_TRUE(wait_for([&] { return j.enabled("push button:Restart Orvane").ok(); }, 20s))
        << j.accessible_tree();
  });
}

}  // namespace
}  // namespace settings_page_journey
