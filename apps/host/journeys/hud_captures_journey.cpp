// The captures HUD of a fresh, signed-out home: two regions taken with the crop window are
// listed there; Delete on one archives it (its manifest is stamped) and Undo brings it back
// (the stamp is gone); "Upload <name>" from its menu says that nobody is signed in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The number of the library's captures whose manifest carries the archive stamp.
std::size_t archived_captures_in(const std::vector<fs::path>& dirs) {
  std::size_t n = 0;
  for (const auto& dir : dirs) {
    auto m = orvane::json::parse(orvane::testkit::file_text(dir / "manifest.json"));
    if (m.ok() && m->is_object() && m->contains("archived")) ++n;
  }
  return n;
}

// The names after `lead` that the shown pages give their controls, one each.
std::vector<std::string> hud_listed_after(Journey& j, const std::string& lead) {
  std::vector<std::string> out;
  std::istringstream lines(j.names(lead).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(lead, 0) == 0) out.push_back(line.substr(lead.size()));
  }
  return out;
}

TEST(Journey, ACaptureDeletedOnTheHudComesBackWithUndoAndItsUploadSignedOutSaysWhy) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start();

  j.step("the first start shows the Settings window, which the user puts away",
         [&] { orvane::journeys::put_settings_away(j); });

  // Two, so that the HUD stays up once one of them is deleted.
  std::vector<fs::path> dirs;
  j.step("two regions taken with the crop window land in the library", [&] {
    for (std::size_t n = 1; n <= 2; ++n) {
      ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
      ASSERT_TRUE(wait_for([&] {
        return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") == n;
      }));
      ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
      ASSERT_TRUE(wait_for(
          [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == n; }));
      ASSERT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }));
    }
    for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home()))
      dirs.push_back(png.parent_path());
  });

  std::string name;
  j.step("the captures HUD lists both under names of their own", [&] {
    ASSERT_TRUE(wait_for([&] { return hud_listed_after(j, "Actions for ").size() == 2; }, 30s))
        << j.accessible_tree();
    const auto names = hud_listed_after(j, "Actions for ");
    ASSERT_NE(names[0], names[1]) << "two captures go by one name";
    name = names[0];
  });

  j.step("Delete on the HUD archives the capture and offers Undo", [&] {
    ASSERT_TRUE(j.press("push button:Delete " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Undo deleting " + name).out.empty(); }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return archived_captures_in(dirs) == 1; }, 20s));
    ASSERT_TRUE(wait_for([&] { return hud_listed_after(j, "Actions for ").size() == 1; }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(orvane::testkit::saved_capture_pictures(j.app().home()).size(), 2u)
        << "a deleted capture stays in the archive";
  });

  j.step("Undo brings it back to the HUD and out of the archive", [&] {
    ASSERT_TRUE(j.press("push button:Undo deleting " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return archived_captures_in(dirs) == 0; }, 20s));
    ASSERT_TRUE(wait_for([&] { return !j.names("Actions for " + name).out.empty(); }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(hud_listed_after(j, "Actions for ").size(), 2u);
  });

  j.step("signed out, Upload from the capture's menu says so", [&] {
    ASSERT_TRUE(j.press("push button:More actions for " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Upload " + name).out.empty(); }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Upload " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.matching(R"(.*not signed in to Orvane Cloud)").ok(); },
                         30s))
        << j.accessible_tree();
    EXPECT_EQ(archived_captures_in(dirs), 0u) << "an upload archives nothing";
  });
}

}  // namespace
