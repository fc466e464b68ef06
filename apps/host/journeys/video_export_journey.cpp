// A screen recording with the system sound switched on, from the Settings page over the
// test sound source: once stopped, its export writes the capture's MP4 beside the kept
// material, with H.264 video and AAC sound, and no failure marker. The take holds a click;
// framed on a solid ground in the player and saved, its MP4 shows the click's press arcs at
// the click's time, which are gone once Show clicks is switched off and saved again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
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
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;
namespace json = orvane::json;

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

// The pixels of two frames of one size that differ by more than the encoder's noise.
int strongly_changed(const orvane::pixels::RgbaPicture& a, const orvane::pixels::RgbaPicture& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int n = 0;
  for (std::size_t i = 0; i + 3 < a.pixels.size(); i += 4) {
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
    if (d > 90) ++n;
  }
  return n;
}

std::pair<int, int> video_size(const fs::path& video) {
  int w = 0, h = 0;
  const auto r = run_command(
      "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " +
      shell_quoted(video.string()) + " 2>/dev/null");
  if (std::sscanf(r.out.c_str(), "%dx%d", &w, &h) != 2) return {0, 0};
  return {w, h};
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
    // A click on the desktop, away from the program's windows, then a moment to see it end.
    const auto click = orvane::journeys::click_on_empty_screen(j);
    ASSERT_TRUE(click.ok()) << click.out;
    std::this_thread::sleep_for(1s);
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

  fs::path video;
  double click_at = -1;
  j.step("the take's mouse events hold the click", [&] {
    const auto sidecars = files_named(data, ".annot.json");
    ASSERT_EQ(sidecars.size(), 1u);
    const auto doc = json::parse(orvane::testkit::file_text(sidecars.front()));
    ASSERT_TRUE(doc.ok());
    for (const auto& e : (*doc)["tracks"]["mouse_events"]["events"])
      if (e["kind"] == "down" && click_at < 0) click_at = e["at_secs"].get<double>();
    ASSERT_GT(click_at, 0) << (*doc)["tracks"].dump();
    const std::string id = sidecars.front().parent_path().filename().string();
    video = sidecars.front().parent_path() / (id + ".mp4");
    ASSERT_TRUE(fs::exists(video));
  });

  const fs::path png = data / "frame.png";
  const auto saved_again = [&](fs::file_time_type before) {
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled("push button:Save").out) == "on"; }, 30s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Saved; .+)").ok()) << j.accessible_tree();
    ASSERT_TRUE(orvane::journeys::wait_for_export(data, [&] {
      std::error_code ec;
      const auto now = fs::last_write_time(video, ec);
      return !ec && now != before && files_named(data, ".part").empty() &&
             files_named(data, ".overlay.bin").empty();
    })) << j.log_tail(40);
  };
  std::optional<orvane::pixels::RgbaPicture> marked, unmarked;
  j.step("framed on a solid ground in the player, the MP4 shows the click at its time", [&] {
    const auto [w0, h0] = video_size(video);
    orvane::journeys::open_first_capture_in_player(j);
    ASSERT_TRUE(wait_for([&] { return j.press("toggle button:Choose framing").ok(); }, 60s))
        << j.accessible_tree();
    const std::string solid = "panel:Framing builder > toggle button:Solid colour";
    ASSERT_TRUE(wait_for([&] { return j.enabled(solid).ok(); }, 60s)) << j.accessible_tree();
    ASSERT_TRUE(j.press(solid).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(solid).out) == "on"; }, 20s))
        << j.accessible_tree();
    saved_again(fs::last_write_time(video));
    const auto [w1, h1] = video_size(video);
    EXPECT_GT(w1, w0) << "the framing puts a margin around the picture";
    marked = orvane::journeys::video_frame_at(video, click_at + 0.15, png);
    ASSERT_TRUE(marked);
  });

  j.step("with Show clicks off, saved again, the click's frame no longer shows it", [&] {
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked("check box:Show clicks").out) == "on"; }, 20s))
        << j.accessible_tree();
    ASSERT_TRUE(j.press("check box:Show clicks").ok()) << j.accessible_tree();
    ASSERT_TRUE(
        wait_for([&] { return chomp(j.checked("check box:Show clicks").out) == "off"; }, 20s));
    saved_again(fs::last_write_time(video));
    unmarked = orvane::journeys::video_frame_at(video, click_at + 0.15, png);
    ASSERT_TRUE(unmarked);
    // The press arcs around the pointer: far more than the encoder's noise between two
    // encodes of the same frame.
    EXPECT_GT(strongly_changed(*marked, *unmarked), 40);
  });
}

}  // namespace
