// The captures HUD of a fresh, signed-out home: twelve regions taken with the crop window are
// listed there; Delete on one puts it aside (its manifest is stamped) with an Undo inside the
// screen, and Undo brings it back (the stamp is gone); one deleted and left is gone from disk
// once the Undo time has passed, and stays gone after a restart; Save with no Downloads
// folder makes one and saves into it; "Upload <name>" from its
// menu says that nobody is signed in. With
// thirteen captures listed, the program and its web processes cost next to nothing while
// nothing happens, and an xterm raised over the panel's top rows does not cover any of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_idle.hpp"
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

  // Twelve: the panel is then taller than the screen, and stays up once one is deleted.
  constexpr std::size_t kCaptures = 12;
  std::vector<fs::path> dirs;
  // Takes regions with the crop window until the library holds `count` captures.
  const auto take_until = [&](std::size_t count) {
    for (std::size_t n = orvane::testkit::saved_capture_pictures(j.app().home()).size() + 1;
         n <= count; ++n) {
      const std::size_t opened =
          orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)");
      ASSERT_FALSE(orvane::testkit::bring_crop_window_up().empty());
      ASSERT_TRUE(wait_for([&] {
        return orvane::journeys::times_logged(j, "capture begin: encoded 1 backdrop(s)") > opened;
      }));
      ASSERT_TRUE(orvane::testkit::act_on_crop_window(Journey::drag_motion(100, 150, 400, 350)));
      ASSERT_TRUE(wait_for(
          [&] { return orvane::testkit::saved_capture_pictures(j.app().home()).size() == n; }));
      ASSERT_TRUE(wait_for([] { return orvane::testkit::visible_crop_window().empty(); }));
    }
  };
  j.step("twelve regions taken with the crop window land in the library", [&] {
    take_until(kCaptures);
    for (const auto& png : orvane::testkit::saved_capture_pictures(j.app().home()))
      dirs.push_back(png.parent_path());
  });

  std::string name;
  j.step("the captures HUD lists them all under names of their own", [&] {
    ASSERT_TRUE(wait_for(
        [&] { return hud_listed_after(j, "Actions for ").size() == kCaptures; }, 30s))
        << j.accessible_tree();
    const auto names = hud_listed_after(j, "Actions for ");
    ASSERT_NE(names[0], names[1]) << "two captures go by one name";
    name = names[0];
  });

  j.step("Delete on the HUD puts the capture aside and offers Undo inside the screen", [&] {
    ASSERT_TRUE(j.press("push button:Delete " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Undo deleting " + name).out.empty(); }, 20s))
        << j.accessible_tree();
    const auto undo = j.extents("push button:Undo deleting " + name);
    ASSERT_TRUE(undo);
    EXPECT_GE(undo->y, 0);
    EXPECT_LE(undo->y + undo->height, 1080) << "the Undo lies below the screen";
    EXPECT_GE(undo->x, 0);
    EXPECT_LE(undo->x + undo->width, 1920);
    ASSERT_TRUE(wait_for([&] { return archived_captures_in(dirs) == 1; }, 20s));
    ASSERT_TRUE(wait_for(
        [&] { return hud_listed_after(j, "Actions for ").size() == kCaptures - 1; }, 20s))
        << j.accessible_tree();
  });

  j.step("Undo brings it back to the HUD and out of the archive", [&] {
    ASSERT_TRUE(j.press("push button:Undo deleting " + name).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return archived_captures_in(dirs) == 0; }, 20s));
    ASSERT_TRUE(wait_for([&] { return !j.names("Actions for " + name).out.empty(); }, 20s))
        << j.accessible_tree();
    EXPECT_EQ(hud_listed_after(j, "Actions for ").size(), kCaptures);
    EXPECT_EQ(orvane::testkit::saved_capture_pictures(j.app().home()).size(), kCaptures)
        << "a capture brought back keeps its files";
  });

  j.step("Save on the HUD with no Downloads folder saves into a new one", [&] {
    const fs::path downloads = j.app().home() / "Downloads";
    ASSERT_FALSE(fs::exists(downloads)) << "a fresh home has a Downloads folder";
    // One real click on the panel's Save while the user works in another window.
    orvane::journeys::TestWindow work("save-term", "#00ff00", 80, 600, 40, 10);
    ASSERT_TRUE(wait_for([&] { return work.shown(); }, 20s));
    const auto click = j.click_control("push button:Save " + name, "save-term");
    ASSERT_TRUE(click.ok()) << click.out;
    std::string said;
    ASSERT_TRUE(wait_for(
        [&] {
          const auto text = j.matching("(Saved|Saving) “.*");
          said = orvane::testkit::chomp(text.out);
          return text.ok();
        },
        20s))
        << "one click on Save said nothing\n"
        << j.accessible_tree();
    ASSERT_EQ(said, "Saved “" + name + "”.");
    std::vector<fs::path> saved;
    std::error_code ec;
    for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec))
      saved.push_back(it->path());
    ASSERT_EQ(saved.size(), 1u) << "the Downloads folder holds no saved copy";
    // An untitled capture is saved under its file's name.
    const std::string file = saved[0].filename().string();
    EXPECT_NE(file.find(name), std::string::npos) << file;
    EXPECT_EQ(saved[0].extension(), ".png") << file;
    EXPECT_GT(fs::file_size(saved[0], ec), 0u);
  });

  std::string gone;
  j.step("a capture deleted and left is gone from disk once the Undo time has passed", [&] {
    // The HUD lists them all again once the saved capture's row is read back.
    std::vector<std::string> listed;
    ASSERT_TRUE(wait_for(
        [&] {
          listed = hud_listed_after(j, "Actions for ");
          return listed.size() == kCaptures;
        },
        20s))
        << j.accessible_tree();
    gone = listed.back();
    ASSERT_TRUE(j.press("push button:Delete " + gone).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return !j.names("Undo deleting " + gone).out.empty(); }, 20s));
    ASSERT_TRUE(wait_for(
        [&] {
          return orvane::testkit::saved_capture_pictures(j.app().home()).size() == kCaptures - 1;
        },
        40s))
        << "the deleted capture's folder stayed";
    EXPECT_TRUE(wait_for([&] { return j.names("Undo deleting " + gone).out.empty(); }, 20s))
        << "the Undo outlived the deletion";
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

  j.step("with thirteen captures listed, the idle program costs under 0.5% of a core", [&] {
    take_until(13);
    ASSERT_TRUE(wait_for([&] { return hud_listed_after(j, "Actions for ").size() == 13; }, 60s))
        << j.accessible_tree();
    // The pointer rests away from the panel; the captures' own work (their pictures, their
    // text read, and the pages' collection of what that work left behind, which the web
    // engine runs seconds later) ends first.
    const std::string away = orvane::journeys::empty_screen_point();
    ASSERT_FALSE(away.empty()) << "no empty screen to rest the pointer on";
    (void)orvane::testkit::run_command(j.on_display("xdotool mousemove " + away));
    // Settled once ten seconds take less than the half a percent of a core allowed below:
    // the program at rest takes about a quarter of a percent, read in 10 ms ticks, so that a
    // stricter bound waited half a minute for a lucky stretch.
    const double settled = orvane::testkit::wait_until_settled(j.pid(), 120s, 0.05);
    EXPECT_GE(settled, 0) << "the program kept busy after its captures";
    std::cout << "the work after the captures settled in " << std::abs(settled) << " s\n";
    // The stall watch is the journey's own instrument (it runs only when a test turns it
    // on): its scans are not the program's.
    const auto idle = orvane::testkit::measure_idle(j.pid(), 30s, {"orvane/stall-watch"});
    const double share = idle.share();
    std::cout << "idle with 13 captures on the panel: " << idle.used_s << " s of processor time in "
              << idle.wall_s << " s (" << share * 100 << "% of a core)" << idle.report << "\n";
    EXPECT_LT(share, 0.005) << idle.used_s << " s in " << idle.wall_s << " s";
  });

  j.step("an xterm raised over the panel's top rows does not cover any of it", [&] {
    // The panel's part on the screen (its list runs past the bottom).
    auto panel = j.extents("landmark:Captures");
    ASSERT_TRUE(panel.has_value()) << j.accessible_tree();
    panel->height = std::min(panel->height, 1080 - panel->y);
    panel->width = std::min(panel->width, 1920 - panel->x);
    ASSERT_GT(panel->width, 100);
    ASSERT_GT(panel->height, 200);
    // From beyond the panel's left edge over its left half, down over its top rows
    // (xterm's cells are 6 x 13 pixels in its default font).
    const int left = std::max(0, panel->x - 60);
    const int columns = (panel->x + panel->width / 2 - left) / 6;
    const int rows = 200 / 13;
    orvane::journeys::TestWindow other("Covering window", "#00ff00", left, panel->y + 10, columns,
                                       rows);
    ASSERT_TRUE(wait_for([&] { return other.shown(); }, 20s));
    (void)orvane::testkit::run_command(j.on_display(
        "xdotool search --onlyvisible --name '^Covering window$' windowraise windowactivate"));
    std::this_thread::sleep_for(1s);
    // The xterm shows beside the panel, and none of it over the panel.
    const auto green_in = [&](const orvane::testkit::ScreenBox& box, const char* file) {
      const auto shot = orvane::journeys::screen_box(
          box, j.app().home().parent_path() / (j.app().home().filename().string() + file));
      if (!shot) return -1;
      int green = 0;
      for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
        green += shot->pixels[i] < 40 && shot->pixels[i + 1] > 215 && shot->pixels[i + 2] < 40;
      }
      return green;
    };
    const orvane::testkit::ScreenBox beside{left, panel->y + 20, panel->x - left, 100};
    if (beside.width > 10) {
      EXPECT_GT(green_in(beside, "-beside.png"), 0) << "the xterm did not come up beside the panel";
    }
    int green = -1;
    EXPECT_TRUE(wait_for(
        [&] {
          green = green_in(*panel, "-panel.png");
          return green == 0;
        },
        10s))
        << green << " pixels of the raised xterm over the Captures panel";
  });

  j.step("after a restart the deleted capture stays gone from disk and from the library", [&] {
    const std::size_t kept = orvane::testkit::saved_capture_pictures(j.app().home()).size();
    j.stop();
    j.start();
    std::vector<std::string> listed;
    ASSERT_TRUE(wait_for(
        [&] {
          listed = hud_listed_after(j, "Rename ");
          return listed.size() == kept;
        },
        60s))
        << listed.size() << " listed\n" << j.accessible_tree();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), gone), listed.end())
        << "the deleted capture came back";
    EXPECT_EQ(orvane::testkit::saved_capture_pictures(j.app().home()).size(), kept);
  });
}

}  // namespace
