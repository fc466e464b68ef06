// The captures HUD of a fresh, signed-out home: twelve regions taken with the crop window are
// listed there; Delete on one puts it aside (its manifest is stamped) with an Undo inside the
// screen, and Undo brings it back (the stamp is gone); one deleted and left is gone from disk
// once the Undo time has passed, and stays gone after a restart; "Upload <name>" from its
// menu says that nobody is signed in. With
// thirteen captures listed, the program and its web processes cost next to nothing while
// nothing happens, and an xterm raised over the panel's top rows does not cover any of it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

// The key of the whole tree's processor time, threads that ended included.
const std::string kTotal = "(all)";

// What a thread of the tree has run so far, as the scheduler counts it: its time on a core, in
// nanoseconds, and the number of times it was put on one (each wake-up is one).
struct Runs {
  double ns = 0;
  long long times = 0;
};

// The processor time, in seconds, that each thread of the process `root` and of every
// process below it (the web engine's) has used so far, by "process/thread" name (threads of
// one name added up), and under kTotal that of the whole tree; into `runs`, when given, what
// each thread has run by the scheduler's finer count, by "process pid/thread tid" (threads
// come and go under one name: the web engine's helpers, unnamed threads).
std::map<std::string, double> cpu_seconds_of_tree(pid_t root,
                                                  std::map<std::string, Runs>* runs = nullptr) {
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // A /proc stat line's name, and its fields after the name (state first).
  const auto read_stat = [](const fs::path& file, std::string& name) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return fields;
    name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
  };
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string name;
    const auto fields = read_stat(entry.path() / "stat", name);
    if (fields.size() < 2) continue;
    parent[static_cast<pid_t>(std::stol(id))] = static_cast<pid_t>(std::stol(fields[1]));
    names[static_cast<pid_t>(std::stol(id))] = name;
  }
  std::map<std::string, double> used;
  for (const auto& [pid, up] : parent) {
    bool ours = false;
    for (pid_t p = pid; p > 1 && !ours; p = parent.count(p) ? parent[p] : 0) ours = p == root;
    if (!ours) continue;
    // The process's own line counts its threads that have ended too.
    std::string process;
    const auto own = read_stat(fs::path("/proc") / std::to_string(pid) / "stat", process);
    if (own.size() >= 13) {
      const double seconds = (std::stod(own[11]) + std::stod(own[12])) / tick;
      used[kTotal] += seconds;
      used[process + " " + std::to_string(pid) + " (the whole process)"] += seconds;
    }
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
      std::string thread;
      const auto fields = read_stat(task.path() / "stat", thread);
      // utime and stime: the 14th and 15th fields of the line, the 12th and 13th after the name.
      if (fields.size() < 13) continue;
      used[names[pid] + "/" + thread] += (std::stod(fields[11]) + std::stod(fields[12])) / tick;
      if (runs == nullptr) continue;
      std::ifstream sched(task.path() / "schedstat");
      double ns = 0, waited = 0;
      long long times = 0;
      if (sched >> ns >> waited >> times) {
        (*runs)[names[pid] + " " + std::to_string(pid) + "/" + thread + " " +
                task.path().filename().string()] = Runs{ns, times};
      }
    }
  }
  return used;
}

double total_of(const std::map<std::string, double>& used) {
  const auto total = used.find(kTotal);
  return total == used.end() ? 0 : total->second;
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

  std::string gone;
  j.step("a capture deleted and left is gone from disk once the Undo time has passed", [&] {
    gone = hud_listed_after(j, "Actions for ").back();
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
    // engine runs seconds later) ends: idle begins once the last ten seconds took under 0.3%
    // of a core, read every two seconds.
    (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
    std::vector<double> readings{total_of(cpu_seconds_of_tree(j.pid()))};
    const auto settling = std::chrono::steady_clock::now();
    EXPECT_TRUE(wait_for(
        [&] {
          std::this_thread::sleep_for(2s);
          readings.push_back(total_of(cpu_seconds_of_tree(j.pid())));
          return readings.size() > 5 && readings.back() - readings[readings.size() - 6] < 0.03;
        },
        120s, 0ms))
        << "the program kept busy after its captures";
    std::cout << "the work after the captures settled in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - settling).count()
              << " s\n";
    std::map<std::string, Runs> runs_before, runs_after;
    const auto before = cpu_seconds_of_tree(j.pid(), &runs_before);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(30s);
    const auto after = cpu_seconds_of_tree(j.pid(), &runs_after);
    // The stall watch is the journey's own instrument (it runs only when a test turns it
    // on): its scans are not the program's.
    const auto watch = [](const std::map<std::string, double>& m) {
      const auto at = m.find("orvane/stall-watch");
      return at == m.end() ? 0.0 : at->second;
    };
    const double used = total_of(after) - total_of(before) - (watch(after) - watch(before));
    // The threads that used any, the busiest first.
    std::vector<std::pair<double, std::string>> busy;
    for (const auto& [name, seconds] : after) {
      if (name == kTotal) continue;
      const auto was = before.find(name);
      const double spent = seconds - (was == before.end() ? 0 : was->second);
      if (spent > 0) busy.emplace_back(spent, name);
    }
    for (const auto& [name, seconds] : before) {
      if (name != kTotal && after.find(name) == after.end()) busy.emplace_back(0, name + " (ended)");
    }
    std::sort(busy.rbegin(), busy.rend());
    std::string threads;
    for (const auto& [spent, name] : busy) threads += "\n  " + name + ": " + std::to_string(spent) + " s";
    // The scheduler's finer count of the threads that ran, and how often each woke (a thread
    // that ended in the meantime is left out; its process's whole time above counts it).
    std::vector<std::tuple<double, long long, std::string>> ran;
    for (const auto& [name, r] : runs_after) {
      const auto was = runs_before.find(name);
      const Runs then = was == runs_before.end() ? Runs{} : was->second;
      if (r.times > then.times) ran.emplace_back((r.ns - then.ns) / 1e6, r.times - then.times, name);
    }
    std::sort(ran.rbegin(), ran.rend());
    threads += "\n the threads that ran (ms on a core, times woken):";
    for (const auto& [ms, times, name] : ran) {
      threads += "\n  " + name + ": " + std::to_string(ms) + " ms, " + std::to_string(times);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const double share = used / seconds;
    std::cout << "idle with 13 captures on the panel: " << used << " s of processor time in "
              << seconds << " s (" << share * 100 << "% of a core)" << threads << "\n";
    EXPECT_LT(share, 0.005) << used << " s in " << seconds << " s";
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
