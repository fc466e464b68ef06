// Two takes of the display from the Settings page with the program pinned to two cores, as a
// small computer runs it: one with a pen drawing made live over the display, one with the
// webcam overlay on the test camera. The webcam costs the take almost none of its frames,
// and each finished MP4, decoded, holds the frames the take counted less those it reported
// dropped, at the take's frame rate.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The program's default frame rate for a take of the screen.
constexpr int kFps = 60;
constexpr auto kTake = 10s;

// A take as the program counted it: the frames its status counted last on the Settings page,
// the frames it counted in all (its log's last word on the take), and those its capture's
// manifest says were dropped.
struct Counted {
  long shown = 0;
  std::string status;
  long frames = 0;
  long dropped = 0;
};

std::optional<long> shown_frames(Journey& j, std::string& text) {
  const auto seen = j.matching(R"(Recording .+: [0-9.]+ s, \d+ frames.*)");
  if (!seen.ok()) return std::nullopt;
  static const std::regex frames(R"(: [0-9.]+ s, (\d+) frames)");
  std::smatch m;
  const std::string read = chomp(seen.out);
  if (!std::regex_search(read, m, frames)) return std::nullopt;
  text = read;
  return std::atol(m[1].str().c_str());
}

// The frames the last take counted, from the program's log; -1 before it says.
long logged_frames(Journey& j) {
  static const std::regex line(R"(recording \S+: (\d+) frames counted)");
  long last = -1;
  const std::string log = j.app().log();
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    last = std::atol((*it)[1].str().c_str());
  return last;
}

// The dropped frames a capture's manifest reports; 0 when it reports none.
long manifest_dropped(const fs::path& video) {
  const std::string text = orvane::testkit::file_text(video.parent_path() / "manifest.json");
  static const std::regex count(R"re("dropped_frames"\s*:\s*\{[^}]*"count"\s*:\s*(\d+))re");
  std::smatch m;
  return std::regex_search(text, m, count) ? std::atol(m[1].str().c_str()) : 0;
}

// The capture MP4s in the library (<id>/<id>.mp4), which an export writes once it finished.
std::vector<fs::path> saved_videos(const fs::path& data) {
  std::vector<fs::path> out;
  for (const auto& p : orvane::journeys::files_ending(data, ".mp4"))
    if (p.stem() == p.parent_path().filename()) out.push_back(p);
  return out;
}

// A file as ffprobe decodes it: its frames, and its stream's frame rate ("60/1").
struct Decoded {
  long frames = 0;
  std::string rate;
};
Decoded decode(const fs::path& video) {
  Decoded d;
  d.frames = orvane::journeys::decoded_frames(video);
  d.rate = chomp(run_command("ffprobe -v error -select_streams v:0 -show_entries "
                             "stream=r_frame_rate -of csv=p=0 " +
                             shell_quoted(video.string()) + " 2>/dev/null")
                     .out);
  return d;
}

// A real pointer click in the middle of a control the page shows.
bool click(Journey& j, const std::string& name) {
  std::optional<orvane::testkit::ScreenBox> box;
  if (!wait_for([&] { return (box = j.extents(name)).has_value(); }, 20s)) return false;
  return j.click_at(box->x + box->width / 2, box->y + box->height / 2).ok();
}

// The program started with every thread it runs, and every process it starts, on two cores.
void start_on_two_cores(Journey& j, orvane::testkit::ProgramInstance::Env env) {
  cpu_set_t mine;
  CPU_ZERO(&mine);
  ASSERT_EQ(::sched_getaffinity(0, sizeof mine, &mine), 0);
  cpu_set_t two;
  CPU_ZERO(&two);
  // The last two: benchmarks run by hand are pinned to the first ones.
  for (int cpu = CPU_SETSIZE - 1, n = 0; cpu >= 0 && n < 2; --cpu)
    if (CPU_ISSET(cpu, &mine)) CPU_SET(cpu, &two), ++n;
  // The program inherits the pinning; the journey itself goes back to its own cores.
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  j.start({}, std::move(env));
  ASSERT_EQ(::sched_setaffinity(0, sizeof mine, &mine), 0);
}

TEST(Journey, TakesWithALiveDrawingAndWithTheWebcamOnTwoCoresKeepTheirFramesInTheirFiles) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  start_on_two_cores(j, {{"ORVANE_RECORD_CAM_TESTSRC", "Journey Camera"}});
  const fs::path data = j.app().data();
  orvane::journeys::turn_screen_recording_on(j);

  // One take from the Settings page, `during` run while it records; the status as the page
  // showed it last, and the take's finished MP4.
  const auto take = [&](const auto& during, Counted& counted, fs::path& video) {
    const auto before = saved_videos(data);
    const std::size_t takes = orvane::journeys::times_logged(j, "frames counted, ");
    const auto started = std::chrono::steady_clock::now();
    orvane::journeys::start_recording_until(j, R"(\d+)");
    during();
    // Read at least once: on two busy cores the drawing alone may take the take's length.
    do {
      std::string text;
      if (auto shown = shown_frames(j, text)) counted.shown = *shown, counted.status = text;
      std::this_thread::sleep_for(500ms);
    } while (std::chrono::steady_clock::now() < started + kTake);
    ASSERT_TRUE(click(j, "push button:Stop recording")) << j.accessible_tree();
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return orvane::journeys::times_logged(j, "frames counted, ") > takes; }, 60s));
    counted.frames = logged_frames(j);
    ASSERT_TRUE(orvane::journeys::wait_for_export(data, [&] {
      for (const auto& v : saved_videos(data))
        if (std::find(before.begin(), before.end(), v) == before.end()) video = v;
      return !video.empty();
    })) << j.log_tail(60);
    counted.dropped = manifest_dropped(video);
  };
  const auto holds_its_frames = [&](const Counted& counted, const fs::path& video) {
    const Decoded d = decode(video);
    std::fprintf(stderr,
                 "status \"%s\"; the take counted %ld frames, its manifest %ld dropped; the "
                 "file: %ld frames at %s\n",
                 counted.status.c_str(), counted.frames, counted.dropped, d.frames, d.rate.c_str());
    // What the page showed is what the take had counted by then.
    EXPECT_GT(counted.shown, 0) << counted.status;
    EXPECT_LE(counted.shown, counted.frames) << counted.status;
    const long kept = counted.frames - counted.dropped;
    EXPECT_GT(kept, kFps * 5);
    EXPECT_NEAR(d.frames, kept, kept * 0.02) << j.log_tail(60);
    EXPECT_EQ(d.rate, std::to_string(kFps) + "/1");
  };

  j.step("a take with a pen drawing made over the display keeps its frames in its file", [&] {
    ASSERT_TRUE(wait_for([&] { return j.tray_shown(); }, 30s));
    Counted counted;
    fs::path video;
    take(
        [&] {
          ASSERT_TRUE(j.tray_click("Draw").ok());
          ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "on"; }, 20s));
          ASSERT_TRUE(wait_for(
              [&] {
                (void)j.press("toggle button:Pen");
                return chomp(j.checked("toggle button:Pen").out) == "on";
              },
              20s));
          ASSERT_TRUE(j.drag(300, 300, 1500, 800, 40).ok());
          ASSERT_TRUE(j.drag(300, 800, 1500, 300, 40).ok());
          ASSERT_TRUE(j.tray_click("Draw").ok());
          ASSERT_TRUE(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s));
        },
        counted, video);
    holds_its_frames(counted, video);
  });

  j.step("a take with the webcam overlay loses almost no frames and keeps them in its file", [&] {
    const std::string box = "check box:Show the webcam in recordings";
    ASSERT_TRUE(click(j, box)) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s));
    Counted counted;
    fs::path video;
    take([] {}, counted, video);
    EXPECT_LE(counted.dropped, counted.frames * 0.05) << counted.status;
    holds_its_frames(counted, video);
    EXPECT_EQ(orvane::journeys::files_ending(data, ".cam0.mp4", ".sources").size(), 1u);
  });
}

}  // namespace
