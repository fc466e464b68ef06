// The Settings page as a user meets it: the light theme, developer mode's tools and the
// program's version.
#include <gtest/gtest.h>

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
using orvane::testkit::wait_for;

// Brings the Settings window up and gives it the focus, as a user does.
void focus_settings(Journey& j) {
  for (const auto& id : j.app().windows("Orvane Settings", false)) {
    run_command("xdotool windowmap " + id + " windowactivate --sync " + id + " 2>/dev/null");
  }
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
