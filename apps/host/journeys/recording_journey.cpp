// Screen recording from the Settings page: the operator turns the experiment on, records
// the display for a moment, stops, and the library holds an MP4 that ffprobe reads as one
// H.264 stream with frames in it; all the while the Settings window answers the window
// manager's pings at once, also while the recording starts and stops. A recording the program's crash interrupted is a capture
// of the library after the next start, listed on the Settings page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::decoded_frames;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::journeys::video_streams;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

// The recordings saved under the fresh home, one path a line.
std::string saved_recordings(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".mp4" && p.string().find("/.pending/") == std::string::npos &&
        p.string().find("/captures/") != std::string::npos)
      out += p.string() + "\n";
  }
  return out;
}

double monotonic_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The pings of a wm_ping.py run sent within [from, to] (monotonic milliseconds) that waited
// 50 ms or more, one a line; and how many pings of the span were answered.
struct PingSpan {
  std::string slow;
  int answered = 0;
};
PingSpan pings_between(const std::string& probe, double from, double to) {
  PingSpan out;
  std::istringstream in(probe);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    const bool late = line.rfind("late ", 0) == 0;
    std::string skip;
    if (late) words >> skip;
    double sent = 0, waited = 0;
    if (!(words >> sent >> waited) || sent < from || sent > to) continue;
    if (!late) ++out.answered;
    if (late || waited >= 50) out.slow += line + "\n";
  }
  return out;
}

TEST(Journey, AScreenRecordingIsStartedAndStoppedOnTheSettingsPage) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});

  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });

  // The window manager's pings, as a window manager sends them, to the Settings window.
  std::vector<std::string> settings;
  ASSERT_TRUE(wait_for([&] { return !(settings = j.app().windows("Orvane Settings", true)).empty(); },
                       30s));
  const fs::path ping_out = j.app().home().parent_path() /
                            (j.app().home().filename().string() + "-wm-ping.txt");
  orvane::testkit::Background probe(
      j.on_display("exec python3 " +
                   orvane::testkit::shell_quoted(std::string(ORVANE_JOURNEY_TOOLS) + "/wm_ping.py") +
                   " " + settings.front()),
      ping_out);
  ASSERT_TRUE(wait_for([&] { return !probe.out().empty(); }, 30s)) << "the window never answered";

  double started_from = 0, started_to = 0;
  j.step("the operator starts a recording of the display", [&] {
    started_from = monotonic_ms();
    start_recording_until(j, R"(([3-9]\d|\d{3,}))");
    started_to = monotonic_ms();
  });

  double stopped_from = 0, stopped_to = 0;
  j.step("the operator stops it and the capture is saved", [&] {
    stopped_from = monotonic_ms();
    ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
    const auto saved = j.matching(R"(Saved .*\.mp4)");
    ASSERT_TRUE(saved.ok()) << saved.out << "\n" << j.accessible_tree();
    stopped_to = monotonic_ms();
  });

  j.step("the Settings window answered every ping within 50 ms around Start and Stop", [&] {
    const std::string pings = probe.out();
    const PingSpan start = pings_between(pings, started_from, started_to);
    const PingSpan stop = pings_between(pings, stopped_from, stopped_to);
    EXPECT_GT(start.answered, 0) << pings;
    EXPECT_GT(stop.answered, 0) << pings;
    EXPECT_EQ(start.slow, "") << "around Start";
    EXPECT_EQ(stop.slow, "") << "around Stop";
  });

  j.step("the saved file is one H.264 stream that plays", [&] {
    std::string files;
    ASSERT_TRUE(wait_for([&] { return !(files = saved_recordings(j.app().home())).empty(); }, 20s));
    const std::string file = files.substr(0, files.find('\n'));
    EXPECT_EQ(video_streams(file), "h264,video\n") << file;
    EXPECT_GT(decoded_frames(file), 0) << file;
  });
}

// The material files a recording is writing, under the fresh home's pending folder.
std::string pending_recordings(const fs::path& home) {
  std::string out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".mp4" && p.string().find("/.pending/") != std::string::npos)
      out += p.string() + "\n";
  }
  return out;
}

TEST(Journey, AScreenRecordingKilledMidwayLeavesAReadableFile) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}, {"ORVANE_RECORD_FRAGMENT_MS", "500"}});

  j.step("the operator starts a recording of the display on the Settings page", [&] {
    ASSERT_TRUE(j.press("check box:Screen recording experiment").ok()) << j.accessible_tree();
    start_recording_until(j, R"(([6-9]\d|\d{3,}))");
  });

  j.step("the program is killed while it records, and the file so far plays", [&] {
    // The encoder holds the first frames back for a while: the kill comes once fragments
    // are on disk.
    std::string file;
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string files = pending_recordings(j.app().home());
          file = files.substr(0, files.find('\n'));
          std::error_code ec;
          return !file.empty() && fs::file_size(file, ec) >= 256 * 1024 && !ec;
        },
        60s));
    ASSERT_EQ(::kill(j.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return j.app().exited().has_value(); }, 10s));
    EXPECT_EQ(video_streams(file), "h264,video\n") << file;
    EXPECT_GT(decoded_frames(file), 0) << file;
  });

  j.step("at the next start the interrupted recording is a capture of the library that plays",
         [&] {
           j.start();
           std::string files;
           ASSERT_TRUE(
               wait_for([&] { return !(files = saved_recordings(j.app().home())).empty(); }, 60s))
               << j.log_tail(40);
           const std::string file = files.substr(0, files.find('\n'));
           EXPECT_EQ(video_streams(file), "h264,video\n") << file;
           EXPECT_GT(decoded_frames(file), 0) << file;
           EXPECT_EQ(pending_recordings(j.app().home()), "");
           EXPECT_TRUE(wait_for(
               [&] {
                 return j.app().log().find("a recording that the program's end interrupted was "
                                           "saved as capture") != std::string::npos;
               },
               10s));
           // The capture library on the Settings page lists it, the only capture there.
           std::string listed;
           EXPECT_TRUE(wait_for(
               [&] {
                 listed = j.names("Rename ").out;
                 return std::count(listed.begin(), listed.end(), '\n') == 1 &&
                        listed.rfind("Rename ", 0) == 0;
               },
               30s))
               << listed << j.accessible_tree();
         });
}

}  // namespace
