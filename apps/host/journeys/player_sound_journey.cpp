// The recording player with sound, the way its user reaches it: twenty seconds of the display
// recorded at 60 frames a second with the system test tone on, while a window of moving noise
// is on screen, the controls HUD counting the time. The material's first frame is at 0. Opened
// from the captures HUD, the recording plays: the position moves along, the picture changes, a
// seek lands where it was asked, and its system channel's WAV reaches the sound server's
// output, played by the web view as a stream beside the video; once the channel is switched
// off that stream plays muted and the output is silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::changed_pixels;
using orvane::journeys::screen_box;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::testkit::Background;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The player's channel switch (the Settings page has a box of that name too).
const std::string kChannel = "panel:Channels > check box:System audio";

// The file below `root` whose name ends in `tail`; empty when none.
fs::path file_ending(const fs::path& root, const std::string& tail) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      return it->path();
  }
  return {};
}

bool has_file_ending(const fs::path& root, const std::string& tail) {
  return !file_ending(root, tail).empty();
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

// The loudest of the next two seconds of sound on the sound server's output (its monitor), in
// dB as ffmpeg's volumedetect measures it (-91 for digital silence); nullopt when nothing was
// read.
std::optional<double> loudest_output(const orvane::testkit::PulseServer& sound,
                                     const fs::path& file) {
  // Two seconds of 16-bit stereo at 44.1 kHz.
  const auto heard = run_command(
      "timeout 30 parec --server=" + shell_quoted(sound.server()) +
      " -d orvane_test_out.monitor --raw --format=s16le --rate=44100 --channels=2 | head -c "
      "352800 > " +
      shell_quoted(file.string()));
  std::error_code ec;
  if (fs::file_size(file, ec) < 352800 || ec) return std::nullopt;
  const std::string measured =
      run_command("ffmpeg -hide_banner -nostats -f s16le -ar 44100 -ac 2 -i " +
                  shell_quoted(file.string()) + " -af volumedetect -f null - 2>&1")
          .out;
  const std::string marker = "max_volume: ";
  const auto at = measured.find(marker);
  if (at == std::string::npos) return std::nullopt;
  return std::atof(measured.c_str() + at + marker.size());
}


// Where the sound file `file` is silent, as ffmpeg's silencedetect finds it, and its length.
std::string silences_of(const fs::path& file) {
  const std::string out =
      run_command("ffmpeg -hide_banner -nostats -i " + shell_quoted(file.string()) +
                  " -af silencedetect=noise=-60dB:d=0.5 -f null - 2>&1")
          .out;
  std::string kept;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    if (line.find("silence_") != std::string::npos || line.find("Duration") != std::string::npos)
      kept += line + "\n";
    at = end + 1;
  }
  return file.string() + ":\n" + kept;
}

// What ffprobe reads of the first video stream of `file`: `entry` (start_time, r_frame_rate).
std::string video_entry(const fs::path& file, const std::string& entry) {
  return chomp(run_command("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                           " -of csv=p=0 " + shell_quoted(file.string()) + " 2>&1")
                   .out);
}

// The seconds the controls HUD counts for the running recording ("Recording m:ss"); its text
// is left in `shown`.
std::optional<int> hud_seconds(Journey& j, std::string& shown) {
  shown = chomp(j.text("panel:Recording > status bar:").out);
  int minutes = 0, seconds = 0;
  char tail = 0;
  if (std::sscanf(shown.c_str(), "Recording %d:%2d%c", &minutes, &seconds, &tail) != 2 ||
      shown.size() < std::string("Recording 0:00").size() ||
      shown[shown.size() - 3] != ':' || seconds > 59 || minutes < 0)
    return std::nullopt;
  return minutes * 60 + seconds;
}

// Open on the captures HUD's first recording: the player is ready to play, with the
// recording's System audio channel on.
void open_the_recording_in_the_player(Journey& j) {
  orvane::journeys::open_first_capture_in_player(j);
  ASSERT_TRUE(wait_for([&] { return chomp(j.checked(kChannel).out) == "on"; }, 60s))
      << j.accessible_tree();
}

// A click on Play: the position moves on by more than a second. `at_rest`, when given, runs
// once the position it starts from is read, just before the click.
void play_until_the_position_moves(Journey& j, const std::function<void(double)>& at_rest = {}) {
    const double before = position_of(j);
    ASSERT_GE(before, 0) << j.accessible_tree();
    double after = before;
    const auto play = j.extents("push button:Play");
    ASSERT_TRUE(play) << j.accessible_tree();
    if (at_rest) at_rest(before);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(j.click_at(play->x + play->width / 2, play->y + play->height / 2).ok());
    ASSERT_TRUE(wait_for([&] { return (after = position_of(j)) > before + 1.0; }, 30s))
        << "the position stays at " << after << "; the player says "
        << j.matching(".*cannot be played.*").out << "\n"
        << j.accessible_tree();
}

TEST(Journey, TwentySecondsAt60FpsOverMovingNoisePlayInThePlayerLoudAndSilentWithSystemAudioOff) {
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "60"},
               {"ORVANE_RECORD_SYS_TESTSRC", "1"},
               {"ORVANE_RECORD_MIC_TESTSRC", ""}});
  const fs::path home = j.app().home();
  const fs::path data = j.app().data();
  const fs::path side = home.parent_path() / (home.filename().string() + "-player");
  const fs::path heard = side.string() + "-heard.raw";
  const fs::path shot = side.string() + "-shot.png";

  fs::path material;
  j.step("the operator records twenty seconds of moving noise with the system audio on", [&] {
    turn_screen_recording_on(j);
    const std::string box = "check box:Record system audio";
    ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s)) << box;
    // Another application's window of moving noise, on screen while the take runs.
    Background noise(j.on_display("exec gst-launch-1.0 -q videotestsrc pattern=snow ! "
                                  "video/x-raw,width=480,height=360,framerate=30/1 ! ximagesink"),
                     side.string() + "-noise.txt");
    ASSERT_TRUE(wait_for(
        [&] {
          return !chomp(run_command(j.on_display("xdotool search --onlyvisible --name gst 2>&1"))
                            .out)
                      .empty();
        },
        30s))
        << noise.out();
    start_recording_until(j, R"(\d+)");
    // The controls HUD counts the recording's time, m:ss. It shows 0:00 until the first
    // second is counted, later on a busy machine; a reading of the whole accessible tree
    // there can take longer than the nine seconds from 0:01 to 0:09, so the HUD's own status
    // is read.
    std::string early;
    std::optional<int> counted;
    ASSERT_TRUE(wait_for([&] { return (counted = hud_seconds(j, early)) && *counted >= 1; }, 30s))
        << "the HUD reads " << early << "\n"
        << j.accessible_tree();
    ASSERT_TRUE(wait_for(
        [&] { return j.matching(R"(Recording Display \d+[^:]*: (2\d|[3-9]\d)(\.\d+)? s, .*)").ok(); },
        120s))
        << j.accessible_tree();
    std::string later;
    const auto count = hud_seconds(j, later);
    ASSERT_TRUE(count && *count >= 19 && *count > *counted)
        << "the HUD reads " << later << " after " << early << "\n"
        << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Stop recording").ok()) << j.accessible_tree();
    // On two busy cores the encoder may take a while to work through the frames it holds.
    ASSERT_TRUE(wait_for([&] { return orvane::journeys::recording_saved(j).ok(); }, 60s))
        << j.accessible_tree();
    ASSERT_TRUE(wait_for([&] { return has_file_ending(data, ".sys.wav"); }, 60s));
  });

  j.step("the recording's material is 60 frames a second and starts at 0", [&] {
    // The material is kept beside the capture once its MP4 is exported.
    ASSERT_TRUE(wait_for(
        [&] {
          std::error_code ec;
          for (fs::recursive_directory_iterator it(data, ec), end; !ec && it != end;
               it.increment(ec))
            if (it->path().extension() == ".mp4" &&
                it->path().parent_path().filename() == ".sources")
              material = it->path();
          return !material.empty();
        },
        60s))
        << j.log_tail(30);
    EXPECT_EQ(video_entry(material, "r_frame_rate"), "60/1") << material;
    const std::string start = video_entry(material, "start_time");
    EXPECT_NEAR(std::atof(start.c_str()), 0.0, 0.0005) << start << " " << material;
  });

  j.step("Open on the captures HUD shows the recording with its System audio channel", [&] {
    open_the_recording_in_the_player(j);
  });

  j.step("Play moves the position along, the picture changes and the sound is heard", [&] {
    // The shown picture at the position the player rests at, and once playing has moved it on
    // by more than a second. On two busy cores each reading of the player takes seconds, so
    // the picture is read apart from the readings that tell where the player is, and no more
    // readings are made while it plays than it needs: a twenty-second take would otherwise
    // end before the sound is listened to.
    const auto picture = j.extents("Recording player > Recording");
    ASSERT_TRUE(picture && picture->width > 0 && picture->height > 0) << j.accessible_tree();
    std::optional<orvane::pixels::RgbaPicture> first;
    double first_at = -1;
    play_until_the_position_moves(j, [&](double at) {
      first_at = at;
      first = screen_box(*picture, shot);
      ASSERT_TRUE(first);
    });
    if (::testing::Test::HasFatalFailure()) return;
    // The output is listened to from the moment the position moves: on two busy cores the
    // readings that follow take seconds each, and a take listened to only after them may
    // have played to its end. The web view's stream carries the tone to the output once its
    // buffers are filled.
    auto listening = std::async(std::launch::async, [&sound, &heard] {
      std::optional<double> loudest;
      const auto until = std::chrono::steady_clock::now() + 12s;
      do {
        const auto now = loudest_output(sound, heard);
        if (now && (!loudest || *now > *loudest)) loudest = now;
      } while (!(loudest && *loudest > -40.0) && std::chrono::steady_clock::now() < until);
      return loudest;
    });
    const auto second = screen_box(*picture, shot);
    ASSERT_TRUE(second);
    EXPECT_GT(changed_pixels(*first, *second), picture->width * picture->height / 100)
        << "the picture stays the same from " << first_at << " s on";
    std::string streams;
    EXPECT_TRUE(
        wait_for([&] { return plays_channel_stream(streams = sound_streams(sound), false); }, 10s))
        << streams;
    const std::optional<double> loudest = listening.get();
    EXPECT_TRUE(loudest && *loudest > -40.0)
        << "the output is silent (" << loudest.value_or(0) << " dB) at "
        << position_of(j) << " s\n"
        << sound_streams(sound) << "\nthe channel's file: "
        << silences_of(file_ending(data, ".sys.wav"));
    if (j.enabled("push button:Pause").ok()) (void)j.press("push button:Pause");
    ASSERT_TRUE(wait_for([&] { return j.enabled("push button:Play").ok(); }, 30s));
  });

  j.step("a seek lands where it was asked", [&] {
    ASSERT_TRUE(j.set_value("slider:Position", 12).ok()) << j.accessible_tree();
    double at = -1;
    EXPECT_TRUE(wait_for([&] { return std::abs((at = position_of(j)) - 12) < 0.3; }, 20s))
        << "the position is " << at;
  });

  j.step("with System audio off the channel's sound plays muted and the output is silent", [&] {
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
    const auto loudest = loudest_output(sound, heard);
    ASSERT_TRUE(loudest) << "nothing read from the sound server's output";
    EXPECT_LT(*loudest, -80.0) << "the output is not silent at " << position_of(j) << " s";
    std::error_code ec;
    fs::remove(heard, ec);
    fs::remove(shot, ec);
  });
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
    open_the_recording_in_the_player(j);
  });

  j.step("Play moves the position along and plays the channel's sound", [&] {
    play_until_the_position_moves(j);
    if (::testing::Test::HasFatalFailure()) return;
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
