// The capture library on the Settings page: a capture taken with the crop window is listed
// once the Settings window has the focus again; the user renames it there, archives it and
// restores it, each change landing in its manifest, and the new name stays after a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::member_text;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

// The capture's manifest as it is on disk now; null when it does not read.
orvane::json::Value manifest_of(const fs::path& dir) {
  auto m = orvane::json::parse(orvane::testkit::file_text(dir / "manifest.json"));
  return m.ok() ? *m : orvane::json::Value();
}

// The first name the Settings page shows with `lead` before it ("Rename <name>").
std::string named_after(Journey& j, const std::string& lead) {
  std::istringstream lines(j.names(lead).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(lead, 0) == 0) return line.substr(lead.size());
  }
  return "";
}

// Brings the put-away Settings window back and gives it the focus, as a user does.
void focus_settings(Journey& j) {
  for (const auto& id : j.app().windows("Orvane Settings", false)) {
    run_command("xdotool windowmap " + id + " windowactivate " + id + " 2>/dev/null");
  }
}

TEST(Journey, ACaptureIsRenamedArchivedAndRestoredInTheCaptureLibrary) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();

  j.step("the Settings page shows an empty capture library, and the user puts it away", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching(R"(No capture yet\.)").ok(); }, 60s))
        << j.accessible_tree();
    orvane::journeys::put_settings_away(j);
  });

  fs::path dir;
  j.step("a region taken with the crop window lands in the library", [&] {
    ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
    ASSERT_TRUE(wait_for([&] {
      return j.app().log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
    }));
    ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
    ASSERT_TRUE(wait_for(
        [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == 1; }));
    dir = orvane::testkit::saved_capture_pictures(j.app().home()).front().parent_path();
  });

  std::string name;
  j.step("back on the Settings window, the library lists the capture", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          focus_settings(j);
          name = named_after(j, "Rename ");
          return !name.empty();
        },
        60s))
        << j.accessible_tree();
  });

  j.step("the user renames it in the library", [&] {
    ASSERT_TRUE(j.press("push button:Rename " + name).ok()) << j.accessible_tree();
    const std::string entry = "entry:New name for " + name;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!j.focus(entry).ok()) return false;
          j.keys("ctrl+a");
          j.type("Login glitch");
          return chomp(j.text(entry).out) == "Login glitch";
        },
        30s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Save the name of " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return member_text(manifest_of(dir), "title") == "Login glitch"; },
                         20s))
        << orvane::testkit::file_text(dir / "manifest.json");
    ASSERT_TRUE(wait_for([&] { return named_after(j, "Rename ") == "Login glitch"; }, 20s))
        << j.accessible_tree();
  });

  j.step("archived, it moves to the archived captures", [&] {
    ASSERT_TRUE(j.press("push button:Archive Login glitch").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return named_after(j, "Restore ") == "Login glitch"; }, 20s))
        << j.accessible_tree();
    EXPECT_FALSE(member_text(manifest_of(dir), "archived").empty());
    EXPECT_TRUE(named_after(j, "Rename ").empty());
  });

  j.step("restored, it is a live capture again", [&] {
    ASSERT_TRUE(j.press("push button:Restore Login glitch").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return named_after(j, "Archive ") == "Login glitch"; }, 20s))
        << j.accessible_tree();
    EXPECT_TRUE(named_after(j, "Restore ").empty());
    EXPECT_FALSE(manifest_of(dir).contains("archived"))
        << orvane::testkit::file_text(dir / "manifest.json");
  });

  j.step("after a restart the library still names it so", [&] {
    j.stop();
    j.start();
    ASSERT_TRUE(wait_for([&] { return named_after(j, "Rename ") == "Login glitch"; }, 60s))
        << j.accessible_tree();
  });
}

}  // namespace
