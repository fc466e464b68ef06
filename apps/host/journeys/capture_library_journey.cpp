// The capture library on the Settings page: with a "{kind} {date} at {time}" naming template,
// three captures taken with the crop window are listed under their kind and time once the
// Settings window is back; the user renames one there and another in its capture window,
// archives the first and restores it, each change landing in its manifest, and the new
// names stay after a restart; signed out of
// Orvane Cloud, an upload says so; one live capture is deleted for good, then the other two
// are archived, one deleted for good and the archive emptied, once each is confirmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::member_text;
using orvane::journeys::times_logged;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

// The capture's manifest as it is on disk now; null when it does not read.
orvane::json::Value manifest_of(const fs::path& dir) {
  auto m = orvane::json::parse(orvane::testkit::file_text(dir / "manifest.json"));
  return m.ok() ? *m : orvane::json::Value();
}

// The names the Settings page shows with `lead` before them ("Rename <name>"), sorted.
std::vector<std::string> all_named_after(Journey& j, const std::string& lead) {
  std::vector<std::string> out;
  std::istringstream lines(j.names(lead).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(lead, 0) == 0) out.push_back(line.substr(lead.size()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The names in the order the page's names are compared in.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// The first of them; "" when there is none.
std::string named_after(Journey& j, const std::string& lead) {
  const auto all = all_named_after(j, lead);
  return all.empty() ? "" : all.front();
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

  j.step("the Settings page shows an empty capture library", [&] {
    ASSERT_TRUE(wait_for([&] { return j.matching(R"(No capture yet\.)").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("the user names untitled captures by kind, date and time, and puts the page away", [&] {
    ASSERT_TRUE(j.press("toggle button:Preset Kind, date and time").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Save the naming template").ok());
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::journeys::setting_row(j, "capture_naming") == "{kind} {date} at {time}";
        },
        20s))
        << orvane::journeys::setting_row(j, "capture_naming");
    orvane::journeys::put_settings_away(j);
  });

  std::vector<fs::path> dirs;
  j.step("three regions taken with the crop window land in the library", [&] {
    for (std::size_t n = 1; n <= 3; ++n) {
      ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
      ASSERT_TRUE(
          wait_for([&] { return times_logged(j, "capture begin: encoded 1 backdrop(s)") == n; }));
      ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
      ASSERT_TRUE(wait_for(
          [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == n; }));
    }
    for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home()))
      dirs.push_back(png.parent_path());
    std::sort(dirs.begin(), dirs.end());  // the older first: ids begin with their time
  });

  std::vector<std::string> names;
  j.step("back on the Settings window, the library lists them by kind and time", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          focus_settings(j);
          names = all_named_after(j, "Rename ");
          return names.size() == 3;
        },
        60s))
        << j.accessible_tree();
    const std::regex shown(R"(Screenshot \d{4}-\d\d-\d\d at \d\d-\d\d-\d\d)");
    for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, shown)) << n;
    ASSERT_NE(names[0], names[1]);
    ASSERT_NE(names[1], names[2]);
  });
  const std::string name = names.empty() ? "" : names[0];  // the oldest capture
  std::string other = names.size() < 3 ? "" : names[1];
  const std::string third = names.size() < 3 ? "" : names[2];
  const fs::path dir = dirs.empty() ? fs::path() : dirs[0];

  j.step("the user renames the older one in the library", [&] {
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
    ASSERT_TRUE(
        wait_for([&] { return member_text(manifest_of(dir), "title") == "Login glitch"; }, 20s))
        << orvane::testkit::file_text(dir / "manifest.json");
    ASSERT_TRUE(wait_for(
        [&] {
          return all_named_after(j, "Rename ") == sorted({"Login glitch", other, third});
        },
        20s))
        << j.accessible_tree();
  });

  j.step("the user names another in its capture window, opened from the captures HUD", [&] {
    ASSERT_TRUE(wait_for([&] { return j.press("push button:Open " + other).ok(); }, 30s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] {
          const auto field = j.extents("entry:Name");
          if (!field) return false;
          j.click_at(field->x + field->width / 2, field->y + field->height / 2);
          j.keys("ctrl+a");
          j.type("Checkout bug");
          return chomp(j.text("entry:Name").out) == "Checkout bug";
        },
        30s))
        << j.accessible_tree();
    j.keys("Return");
    ASSERT_TRUE(wait_for(
        [&] { return member_text(manifest_of(dirs[1]), "title") == "Checkout bug"; }, 20s))
        << orvane::testkit::file_text(dirs[1] / "manifest.json");
    other = "Checkout bug";
    ASSERT_TRUE(wait_for(
        [&] {
          focus_settings(j);
          return all_named_after(j, "Rename ") == sorted({"Login glitch", other, third});
        },
        20s))
        << j.accessible_tree();
  });

  j.step("archived, it moves to the archived captures", [&] {
    ASSERT_TRUE(j.press("push button:Archive Login glitch").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return named_after(j, "Restore ") == "Login glitch"; }, 20s))
        << j.accessible_tree();
    EXPECT_FALSE(member_text(manifest_of(dir), "archived").empty());
    EXPECT_EQ(all_named_after(j, "Rename "), sorted({other, third}));
  });

  j.step("restored, it is a live capture again", [&] {
    ASSERT_TRUE(j.press("push button:Restore Login glitch").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !named_after(j, "Archive Login").empty(); }, 20s))
        << j.accessible_tree();
    EXPECT_TRUE(named_after(j, "Restore ").empty());
    EXPECT_FALSE(manifest_of(dir).contains("archived"))
        << orvane::testkit::file_text(dir / "manifest.json");
  });

  j.step("after a restart the library still names both so", [&] {
    j.stop();
    j.start();
    ASSERT_TRUE(wait_for(
        [&] {
          return all_named_after(j, "Rename ") == sorted({"Login glitch", other, third});
        },
        60s))
        << j.accessible_tree();
  });

  j.step("signed out of Orvane Cloud, an upload says so", [&] {
    ASSERT_TRUE(j.press("push button:Upload " + third).ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching("not signed in to Orvane Cloud").ok()) << j.accessible_tree();
    EXPECT_TRUE(fs::exists(dirs[2]));
  });

  j.step("a live capture is deleted for good once confirmed", [&] {
    ASSERT_TRUE(j.press("push button:Delete " + third + " for good").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return !j.names("Yes, delete " + third + " for good").out.empty(); }, 20s));
    EXPECT_TRUE(fs::exists(dirs[2])) << "deleted before it was confirmed";
    ASSERT_TRUE(j.press("push button:Yes, delete " + third + " for good").ok());
    ASSERT_TRUE(wait_for([&] { return !fs::exists(dirs[2]); }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
          return all_named_after(j, "Rename ") == sorted({"Login glitch", other});
        },
        20s))
        << j.accessible_tree();
    EXPECT_TRUE(named_after(j, "Restore ").empty()) << "it went to the archive";
  });

  j.step("archived again, one is deleted for good once confirmed", [&] {
    for (const auto& n : {std::string("Login glitch"), other}) {
      ASSERT_TRUE(j.press("push button:Archive " + n).ok()) << j.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return !j.names("Restore " + n).out.empty(); }, 20s))
          << j.accessible_tree();
    }
    ASSERT_TRUE(j.press("push button:Delete Login glitch for good").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Yes, delete Login glitch").out.empty(); }, 20s));
    EXPECT_TRUE(fs::exists(dir)) << "deleted before it was confirmed";
    ASSERT_TRUE(j.press("push button:Yes, delete Login glitch for good").ok());
    ASSERT_TRUE(wait_for([&] { return !fs::exists(dir); }, 20s));
    ASSERT_TRUE(wait_for(
        [&] { return all_named_after(j, "Restore ") == std::vector<std::string>{other}; }, 20s))
        << j.accessible_tree();
  });

  j.step("the archive is emptied once confirmed", [&] {
    ASSERT_TRUE(j.press("push button:Empty archive").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Yes, empty the archive").out.empty(); }, 20s));
    EXPECT_TRUE(fs::exists(dirs[1])) << "emptied before it was confirmed";
    ASSERT_TRUE(j.press("push button:Yes, empty the archive").ok());
    ASSERT_TRUE(wait_for([&] { return !fs::exists(dirs[1]); }, 20s));
    ASSERT_TRUE(wait_for([&] { return j.matching(R"(No archived capture\.)").ok(); }, 20s))
        << j.accessible_tree();
  });
}

}  // namespace
