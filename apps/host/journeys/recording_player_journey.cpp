// The recording player, the way its user reaches it: a screen recording made on the Settings
// page is opened from the captures HUD into its capture window, plays there, and a trim and a
// crop typed into the player's edit fields and saved re-render the capture's MP4 shorter and
// smaller.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The capture's own MP4 ({id}/{id}.mp4 under the library), none until it is there.
std::optional<fs::path> capture_video(const fs::path& home) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".mp4" || p.string().find("/captures/") == std::string::npos) continue;
    if (p.stem() == p.parent_path().filename()) return p;
  }
  return std::nullopt;
}

// What ffprobe reads of a video: its first video stream's size and the file's duration.
struct Probe {
  int width = 0, height = 0;
  double seconds = 0;
};
Probe probe(const fs::path& file) {
  Probe out;
  const std::string q = shell_quoted(file.string());
  std::istringstream size(
      run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of "
                  "csv=p=0:s=x " +
                  q + " 2>/dev/null")
          .out);
  char x = 0;
  size >> out.width >> x >> out.height;
  out.seconds =
      std::atof(run_command("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q +
                            " 2>/dev/null")
                    .out.c_str());
  return out;
}

// The number a reading printed; -1 when it printed none.
double number_of(const orvane::testkit::CommandRun& read) {
  if (!read.ok()) return -1;
  char* end = nullptr;
  const std::string text = chomp(read.out);
  const double v = std::strtod(text.c_str(), &end);
  return end == text.c_str() ? -1 : v;
}

// Types `value` into the player's field of that name, over what it held.
void type_into(Journey& j, const std::string& name, const std::string& value) {
  const std::string field = "entry:" + name;
  ASSERT_TRUE(wait_for(
      [&] {
        if (!j.focus(field).ok()) return false;
        j.keys("ctrl+a");
        j.type(value);
        return number_of(j.text(field)) == std::atof(value.c_str());
      },
      30s))
      << name << " holds " << j.text(field).out << "\n"
      << j.accessible_tree();
}

TEST(Journey, ARecordingIsOpenedFromTheHudPlayedTrimmedCroppedAndSaved) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"}});
  const fs::path home = j.app().home();

  fs::path video;
  Probe made;
  j.step("the operator records the display for a few seconds on the Settings page", [&] {
    turn_screen_recording_on(j);
    start_recording_until(j, R"((1[2-9]\d|[2-9]\d\d|\d{4,}))");
    ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    std::optional<fs::path> found;
    ASSERT_TRUE(wait_for(
        [&] {
          if (!(found = capture_video(home))) return false;
          made = probe(*found);
          return made.width > 0 && made.seconds > 0;
        },
        120s));
    video = *found;
    EXPECT_GE(made.seconds, 3.0) << video;
  });

  std::string title;
  j.step("Open on the captures HUD shows the recording in its player", [&] {
    ASSERT_TRUE(wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 60s));
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string group = chomp(j.names("Actions for ").out);
          title = group.substr(0, group.find('\n'));
          return !title.empty();
        },
        60s))
        << j.accessible_tree();
    title = title.substr(std::string("Actions for ").size());
    ASSERT_TRUE(j.press("push button:Open " + title).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s))
        << j.accessible_tree();
  });

  j.step("Play moves the position along the recording", [&] {
    const double before = number_of(j.value("slider:Position"));
    ASSERT_GE(before, 0) << j.accessible_tree();
    // The user clicks Play.
    const auto play = j.extents("push button:Play");
    ASSERT_TRUE(play) << j.accessible_tree();
    ASSERT_TRUE(j.click_at(play->x + play->width / 2, play->y + play->height / 2).ok());
    ASSERT_TRUE(wait_for([&] { return number_of(j.value("slider:Position")) > before + 0.2; }, 60s))
        << "the position stays at " << j.value("slider:Position").out << "; the player says "
        << j.matching(".*[Ee]rror.*|.*not.*").out << "\n"
        << j.accessible_tree();
    // Played to its end or paused, the button offers playing again.
    if (j.enabled("push button:Pause").ok()) (void)j.press("push button:Pause");
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s));
  });

  j.step("a trim and a crop typed into the player and saved re-render the MP4", [&] {
    // The fields are filled once the player knows the recording's length.
    ASSERT_TRUE(wait_for([&] { return chomp(j.enabled("entry:Trim start").out) == "on"; }, 60s))
        << j.accessible_tree();
    type_into(j, "Trim start", "0.5");
    type_into(j, "Trim end", "2");
    for (const char* edge : {"Crop left", "Crop top", "Crop right", "Crop bottom"})
      type_into(j, edge, "25");
    ASSERT_TRUE(j.press("push button:Save").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Saved; .+)").ok()) << j.accessible_tree();
    // The re-rendered file takes the place of the first one: half as wide and as high (the
    // encoder may round to an even size), 1.5 s long.
    Probe now;
    ASSERT_TRUE(wait_for(
        [&] {
          now = probe(video);
          return now.width > 0 && std::abs(now.width - made.width / 2) <= 2 &&
                 std::abs(now.height - made.height / 2) <= 2;
        },
        180s))
        << "the MP4 stays " << now.width << "x" << now.height << " of " << made.width << "x"
        << made.height << "\n"
        << j.log_tail(40);
    EXPECT_NEAR(now.seconds, 1.5, 0.25) << video;
  });
}

}  // namespace
