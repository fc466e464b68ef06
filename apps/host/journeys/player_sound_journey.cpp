// The recording player with sound, the way its user reaches it: a screen recording made with
// the system audio on is opened from the captures HUD and plays, its system channel's WAV
// played by the web view as a stream of the sound server beside the moving position, and
// muted once the channel is switched off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The player's channel switch (the Settings page has a box of that name too).
const std::string kChannel = "panel:Channels > check box:System audio";

bool has_file_ending(const fs::path& root, const std::string& tail) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

double position_of(Journey& j) {
  const auto read = j.value("slider:Position");
  if (!read.ok()) return -1;
  return std::atof(chomp(read.out).c_str());
}

// The playback streams of the sound server, as pactl lists them.
std::string sound_streams(const orvane::testkit::PulseServer& sound) {
  return orvane::testkit::run_command("pactl --server=" + shell_quoted(sound.server()) +
                                      " list sink-inputs 2>&1")
      .out;
}

// Whether the web view plays a stream of the channel files' shape (32-bit float, 48 kHz,
// stereo) that is running and, as asked, muted or not.
bool plays_channel_stream(const std::string& streams, bool muted) {
  for (std::size_t at = streams.find("Sink Input #"); at != std::string::npos;) {
    const std::size_t next = streams.find("Sink Input #", at + 1);
    const std::string one = streams.substr(at, next == std::string::npos ? next : next - at);
    if (one.find("WebKitWebProcess") != std::string::npos &&
        one.find("float32le 2ch 48000Hz") != std::string::npos &&
        one.find("Corked: no") != std::string::npos &&
        one.find(muted ? "Mute: yes" : "Mute: no") != std::string::npos)
      return true;
    at = next;
  }
  return false;
}

TEST(Journey, ARecordingWithSoundPlaysItsChannelInThePlayerAndMutesItWithTheChannelOff) {
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"},
               {"ORVANE_RECORD_SYS_TESTSRC", "1"},
               {"ORVANE_RECORD_MIC_TESTSRC", ""}});
  const fs::path data = j.app().data();
  const fs::path heard = j.app().home() / "heard.raw";

  j.step("the operator records the display with the system audio on", [&] {
    turn_screen_recording_on(j);
    const std::string box = "check box:Record system audio";
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s)) << box;
    start_recording_until(j, R"((2[4-9]\d|[3-9]\d\d|\d{4,}))");
    ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return has_file_ending(data, ".sys.wav"); }, 60s));
  });

  j.step("Open on the captures HUD shows the recording with its System audio channel", [&] {
    ASSERT_TRUE(wait_for([&] { return !j.app().windows("Orvane HUD", true).empty(); }, 60s));
    std::string title;
    ASSERT_TRUE(wait_for(
        [&] {
          const std::string group = chomp(j.names("Actions for ").out);
          title = group.substr(0, group.find('\n'));
          return !title.empty();
        },
        120s))
        << j.accessible_tree();
    title = title.substr(std::string("Actions for ").size());
    ASSERT_TRUE(j.press("push button:Open " + title).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(kChannel).out) == "on"; }, 60s))
        << j.accessible_tree();
  });

  j.step("Play moves the position along and plays the channel's sound", [&] {
    const double before = position_of(j);
    ASSERT_GE(before, 0) << j.accessible_tree();
    double after = before;
    const auto play = j.extents("push button:Play");
    ASSERT_TRUE(play) << j.accessible_tree();
    ASSERT_TRUE(j.click_at(play->x + play->width / 2, play->y + play->height / 2).ok());
    ASSERT_TRUE(wait_for([&] { return (after = position_of(j)) > before + 1.0; }, 30s))
        << "the position stays at " << after << "; the player says "
        << j.matching(".*cannot be played.*").out << "\n"
        << j.accessible_tree();
    std::string streams;
    EXPECT_TRUE(
        wait_for([&] { return plays_channel_stream(streams = sound_streams(sound), false); }, 10s))
        << streams;
    if (j.enabled("push button:Pause").ok()) (void)j.press("push button:Pause");
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 30s));
  });

  j.step("with System audio off the channel's sound plays muted", [&] {
    ASSERT_TRUE(j.press(kChannel).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(kChannel).out) == "off"; }, 20s));
    ASSERT_TRUE(j.set_value("slider:Position", 0).ok()) << j.accessible_tree();
    const double before = position_of(j);
    double after = before;
    ASSERT_TRUE(j.press("push button:Play").ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return (after = position_of(j)) > before + 1.0; }, 30s))
        << "the position stays at " << after;
    std::string streams;
    EXPECT_TRUE(
        wait_for([&] { return plays_channel_stream(streams = sound_streams(sound), true); }, 10s))
        << streams;
  });
}

}  // namespace
