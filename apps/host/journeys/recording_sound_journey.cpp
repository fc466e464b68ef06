// Screen recording with sound, from the Settings page, over the test sound sources: a take
// without sound is its MP4 at once; with the microphone and the system audio switched on, a
// recording paused for two seconds leaves the recording material and one WAV per channel,
// each as long as the time map from its start; a program killed mid-recording leaves the
// material and both WAVs readable.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::journeys::decoded_frames;
using orvane::journeys::start_recording_until;
using orvane::journeys::turn_screen_recording_on;
using orvane::journeys::files_ending;
using orvane::journeys::video_streams;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

std::string sound_file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t sound_u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Checks the 56-byte channel header; the seconds of sound it holds.
double sound_wav_seconds(const fs::path& wav, bool finished) {
  const std::string b = sound_file_bytes(wav);
  EXPECT_GE(b.size(), 56u) << wav;
  if (b.size() < 56) return 0;
  EXPECT_EQ(b.substr(0, 4), "RIFF") << wav;
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ") << wav;
  EXPECT_EQ(b.substr(36, 4), "fact") << wav;
  EXPECT_EQ(b.substr(48, 4), "data") << wav;
  EXPECT_EQ(sound_u32_at(b, 24), 48000u) << wav;
  const std::uint64_t data = (b.size() - 56) / 8 * 8;
  if (finished) {
    EXPECT_EQ(sound_u32_at(b, 52), data) << wav;
  } else {
    EXPECT_EQ(sound_u32_at(b, 52), 0xFFFFFFFFu) << wav;  // the sizes were never written
  }
  return static_cast<double>(data) / 384000;
}

TEST(Journey, ARecordingWithSoundLeavesAWavPerChannelBesideTheVideoAlsoWhenKilled) {
  // Nothing reaches the machine's own sound server: the program's device lists ask this one.
  orvane::testkit::PulseServer sound;
  ASSERT_TRUE(sound.ready());
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  j.start({}, {{"ORVANE_RECORD_FPS", "30"},
               {"ORVANE_RECORD_SYS_TESTSRC", "1"},
               {"ORVANE_RECORD_MIC_TESTSRC", ""}});
  const fs::path data = j.app().data();

  j.step("the operator turns screen recording on", [&] { turn_screen_recording_on(j); });

  const auto record_until_frames = [&] { start_recording_until(j, R"(([3-9]\d|\d{3,}))"); };

  j.step("a take without sound is its MP4 in the library", [&] {
    record_until_frames();
    ASSERT_TRUE(j.press("push button:Stop recording").ok());
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();
    // A take with pointer tracks is exported into its MP4 after the save.
    std::vector<fs::path> saved;
    ASSERT_TRUE(orvane::journeys::wait_for_export(data, [&] {
      saved.clear();
      for (const auto& p : files_ending(data, ".mp4"))
        if (p.parent_path().filename() != ".pending" && p.parent_path().filename() != ".sources" &&
            !p.filename().string().starts_with("."))
          saved.push_back(p);
      return saved.size() == 1;
    })) << saved.size();
    EXPECT_EQ(video_streams(saved.front()), "h264,video\n");
    EXPECT_TRUE(files_ending(data, ".wav").empty());
  });

  j.step("the operator switches the microphone and the system audio on", [&] {
    for (const char* box : {"check box:Record the microphone", "check box:Record system audio"}) {
      ASSERT_TRUE(j.press(box).ok()) << j.accessible_tree();
      ASSERT_TRUE(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s)) << box;
    }
  });

  j.step("a recording paused for two seconds keeps both channels beside the video", [&] {
    record_until_frames();
    ASSERT_TRUE(j.press("push button:Pause recording").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Paused Display \d+[^:]*: .*)").ok()) << j.accessible_tree();
    const auto paused_at = std::chrono::steady_clock::now();
    // The pause itself is what is recorded: two seconds of it.
    ASSERT_TRUE(wait_for([&] { return std::chrono::steady_clock::now() - paused_at >= 2s; }, 5s));
    ASSERT_TRUE(j.press("push button:Resume recording").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.matching(R"(Recording Display \d+[^:]*: .*)").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.press("push button:Stop recording").ok());
    ASSERT_TRUE(orvane::journeys::recording_saved(j).ok()) << j.accessible_tree();

    const auto sys = files_ending(data, ".sys.wav", ".sources");
    const auto mic = files_ending(data, ".mic.wav", ".sources");
    ASSERT_EQ(sys.size(), 1u);
    ASSERT_EQ(mic.size(), 1u);
    const std::string id = sys.front().filename().string().substr(
        0, sys.front().filename().string().size() - std::strlen(".sys.wav"));
    ASSERT_EQ(files_ending(data, id + ".mp4", ".sources").size(), 1u);
    EXPECT_EQ(video_streams(files_ending(data, id + ".mp4", ".sources").front()),
              "h264,video\n");
    const auto sidecars = files_ending(data, id + ".annot.json");
    ASSERT_EQ(sidecars.size(), 1u);
    const auto doc = orvane::json::parse(sound_file_bytes(sidecars.front())).value();
    const auto& media = doc["media"];
    std::vector<std::string> kinds;
    for (const auto& s : media["time_map"]["segments"])
      kinds.push_back(s["kind"].get<std::string>());
    EXPECT_EQ(kinds, (std::vector<std::string>{"play", "pause", "play"}));
    const double map_end = media["time_map"]["segments"].back()["to_secs"].get<double>();
    ASSERT_EQ(media["audio_channels"].size(), 2u);
    for (const auto& channel : media["audio_channels"]) {
      const bool system = channel["kind"].get<std::string>() == "system";
      const double start = channel["start_secs"].get<double>();
      EXPECT_NEAR(sound_wav_seconds(system ? sys.front() : mic.front(), true), map_end - start, 0.3)
          << channel["kind"].get<std::string>();
    }
  });

  j.step("a program killed while recording leaves the video and both channels readable", [&] {
    record_until_frames();
    std::vector<fs::path> sys, mic;
    ASSERT_TRUE(wait_for(
        [&] {
          sys = files_ending(data, ".sys.wav", ".pending");
          mic = files_ending(data, ".mic.wav", ".pending");
          return sys.size() == 1 && mic.size() == 1 && fs::file_size(sys.front()) > 56 + 384000 &&
                 fs::file_size(mic.front()) > 56 + 384000;
        },
        30s));
    // The video reaches the disk a fragment at a time through the file sink's buffer: the
    // program dies once some of it is there.
    std::vector<fs::path> pending;
    ASSERT_TRUE(wait_for(
        [&] {
          pending = files_ending(data, ".mp4", ".pending");
          return pending.size() == 1 && decoded_frames(pending.front()) > 0;
        },
        60s));
    ASSERT_EQ(::kill(j.pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return j.app().exited().has_value(); }, 20s));
    EXPECT_GT(sound_wav_seconds(sys.front(), false), 0.9);
    EXPECT_GT(sound_wav_seconds(mic.front(), false), 0.9);
    EXPECT_EQ(video_streams(pending.front()), "h264,video\n");
    EXPECT_GT(decoded_frames(pending.front()), 0);
  });
}

}  // namespace
