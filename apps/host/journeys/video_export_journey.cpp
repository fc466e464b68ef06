// A screen recording with the system sound switched on, from the Settings page over the
// test sound source: once stopped, its export writes the capture's MP4 beside the kept
// material, with H.264 video and AAC sound, and no failure marker.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/pulse_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::journeys::video_streams;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

std::vector<fs::path> files_named(const fs::path& root, const std::string& tail) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      out.push_back(it->path());
  }
  return out;
}

TEST(Journey, ARecordingWithSoundIsExportedIntoItsMp4) {
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}, {"ORVANE_RECORD_SYS_TESTSRC", "1"}});
  const fs::path data = j.app().data();

  j.step("the operator turns screen recording and the system audio on", [&] {
    turn_screen_recording_on(j);
    const char* box = "check box:Record system audio";
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s));
  });

  j.step("the stopped recording is exported into its MP4 with video and sound", [&] {
    start_recording_until(j, R"(([3-9]\d|\d{3,}))");
    ASSERT_TRUE(j.press("push button:Stop recording").ok());
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    std::vector<fs::path> sys;
    ASSERT_TRUE(wait_for([&] { return (sys = files_named(data, ".sys.wav")).size() == 1; }, 30s));
    const std::string stem = sys.front().filename().string();
    const std::string id = stem.substr(0, stem.size() - std::string(".sys.wav").size());
    fs::path video;
    ASSERT_TRUE(orvane::journeys::wait_for_export(data, [&] {
      for (const auto& p : files_named(data, id + ".mp4"))
        if (p.parent_path().filename() == id) video = p;
      return !video.empty();
    })) << j.log_tail(40);
    EXPECT_EQ(video_streams(video), "h264,video\naac,audio\n");
    EXPECT_TRUE(files_named(data, id + ".failed").empty());
    EXPECT_TRUE(files_named(data, ".part").empty());
  });
}

}  // namespace
