// A recording with both sound switches on, over test sources: a WAV per channel beside the
// recording material, aligned with the time map, silent while paused, levels while it runs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "audio_capture/audio_level.hpp"
#include "audio_capture/host_audio.hpp"
#include "captures/channel_wav.hpp"
#include "captures/store.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "recording/audio_meter.hpp"
#include "recording/audio_settings.hpp"
#include "recording/hub_recording.hpp"
#include "surface/host_drawing.hpp"

namespace orvane::recording {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<fs::path> files_ending(const fs::path& root, const std::string& tail) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= tail.size() &&
        name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
      out.push_back(e.path());
  }
  return out;
}

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The loudest frame of a stretch of a channel file, in seconds from its start.
float peak_between(const fs::path& wav, double from, double to) {
  auto where = captures::read_recording_wav(wav);
  if (!where.ok()) return -1;
  std::ifstream in(wav, std::ios::binary);
  const auto first = static_cast<std::uint64_t>(from * 48000);
  const auto last =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(to * 48000), where->length / 8);
  in.seekg(static_cast<std::streamoff>(where->offset + first * 8));
  float peak = 0;
  for (std::uint64_t i = first; i < last; ++i) {
    float lr[2];
    in.read(reinterpret_cast<char*>(lr), 8);
    peak = std::max({peak, std::fabs(lr[0]), std::fabs(lr[1])});
  }
  return peak;
}

class AudioRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("ORVANE_RECORD_FPS", "30");
    env_.set("ORVANE_RECORD_SYS_TESTSRC", "1");
    env_.set("ORVANE_RECORD_MIC_TESTSRC", "");
    auto screen = platform::MemoryScreen::with_display(64, 48);
    auto backend = screen_capture::memory_capture_backend(screen);
    source_ = backend->sources().at(0).id;
    hub_ = harness_.open(true, {}, backend);
    ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
    captures::attach_to_hub(*hub_,
                            captures::CaptureStore::open(harness_.data_dir(), "1.0").value());
  }
  void TearDown() override { (void)stop_recording(*hub_); }
  // Files of the library's ".sources" folder ending so.
  std::vector<fs::path> in_sources(const std::string& tail) {
    std::vector<fs::path> out;
    for (auto& p : files_ending(harness_.data_dir(), tail))
      if (p.parent_path().filename() == ".sources") out.push_back(p);
    return out;
  }
  std::vector<fs::path> pending_wavs() {
    std::vector<fs::path> out;
    for (auto& p : files_ending(harness_.data_dir(), ".wav"))
      if (p.parent_path().filename() == ".pending") out.push_back(p);
    return out;
  }

  testkit::EnvScope env_;
  hub::testing::HubHarness harness_;
  std::shared_ptr<hub::Hub> hub_;
  std::string source_;
};

TEST_F(AudioRecording, BothChannelsAreWrittenBesideTheMaterialAndFollowThePause) {
  ASSERT_TRUE(set_recording_audio(*hub_, {true, std::nullopt, true}).ok());
  auto started = hub_start_recording(*hub_, source_, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error_text();
  ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 15; }, 30s));
  const auto pending = files_ending(harness_.data_dir(), ".sys.wav");
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_EQ(files_ending(harness_.data_dir(), ".mic.wav").size(), 1u);
  // Levels come from the recording's own channels while it runs.
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto [mic, sys] = audio_levels(*hub_);
        return mic > 0.5F && sys > 0.5F;
      },
      10s));

  // Paused for one second of sound: silence in both files, levels 0.
  ASSERT_TRUE(pause_recording(*hub_).ok());
  const auto at_pause = size_or_zero(pending.front());
  ASSERT_TRUE(testkit::wait_for(
      [&] { return size_or_zero(pending.front()) >= at_pause + 384000 + 8192; }, 20s));
  EXPECT_EQ(audio_levels(*hub_).second, 0.0F);
  ASSERT_TRUE(resume_recording(*hub_).ok());
  const auto before = recording_status(*hub_)->frames;
  ASSERT_TRUE(
      testkit::wait_for([&] { return recording_status(*hub_)->frames >= before + 15; }, 30s));

  auto saved = stop_recording(*hub_);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  const std::string id = (*saved)["id"].get<std::string>();
  const auto sidecars = files_ending(harness_.data_dir(), id + ".annot.json");
  ASSERT_EQ(sidecars.size(), 1u);
  std::ifstream in(sidecars.front());
  const auto doc = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
  const auto& media = doc["media"];
  const double map_end = media["time_map"]["segments"].back()["to_secs"].get<double>();
  std::vector<std::string> kinds;
  for (const auto& s : media["time_map"]["segments"]) kinds.push_back(s["kind"].get<std::string>());
  EXPECT_EQ(kinds, (std::vector<std::string>{"play", "pause", "play"}));
  const double pause_from = media["time_map"]["segments"][1]["from_secs"].get<double>();
  const double pause_to = media["time_map"]["segments"][1]["to_secs"].get<double>();

  ASSERT_TRUE(media["audio_channels"].is_array());
  ASSERT_EQ(media["audio_channels"].size(), 2u);
  for (const auto& channel : media["audio_channels"]) {
    const std::string kind = channel["kind"].get<std::string>();
    const double start = channel["start_secs"].get<double>();
    SCOPED_TRACE(kind);
    // Both opened as the recording started, before its first frame.
    EXPECT_LE(start, 0.05);
    const std::string tag = kind == "system" ? ".sys.wav" : ".mic.wav";
    const auto kept = in_sources(id + tag);
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream f(kept.front(), std::ios::binary);
    std::string head(56, '\0');
    f.read(head.data(), 56);
    EXPECT_EQ(head.substr(0, 4), "RIFF");
    EXPECT_EQ(head.substr(48, 4), "data");
    auto where = captures::read_recording_wav(kept.front());
    ASSERT_TRUE(where.ok()) << where.error_text();
    EXPECT_EQ(where->offset, 56u);
    const double secs = static_cast<double>(where->length) / 384000;
    EXPECT_NEAR(secs, map_end - start, 0.3);
    // Sound before and after the pause, silence inside it.
    const auto in_file = [&](double capture_secs) { return capture_secs - start; };
    EXPECT_GT(peak_between(kept.front(), in_file(pause_from) - 0.3, in_file(pause_from) - 0.1),
              0.1F);
    EXPECT_EQ(peak_between(kept.front(), in_file(pause_from) + 0.2, in_file(pause_to) - 0.2), 0.0F);
    EXPECT_GT(peak_between(kept.front(), in_file(pause_to) + 0.2, in_file(pause_to) + 0.4), 0.1F);
  }
  // Nothing of the channels is left in the pending folder.
  EXPECT_TRUE(pending_wavs().empty());
}

TEST_F(AudioRecording, AChannelSwitchedOnMidwayStartsThenAndAnUnusedOneLeavesNoFile) {
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, false}).ok());
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 30; }, 30s));
  EXPECT_TRUE(files_ending(harness_.data_dir(), ".wav").empty());
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, true}).ok());
  ASSERT_TRUE(testkit::wait_for(
      [&] { return files_ending(harness_.data_dir(), ".sys.wav").size() == 1; }, 10s));
  const auto pending = files_ending(harness_.data_dir(), ".sys.wav").front();
  ASSERT_TRUE(testkit::wait_for([&] { return size_or_zero(pending) > 56 + 48000 * 8 / 2; }, 20s));
  auto saved = stop_recording(*hub_);
  ASSERT_TRUE(saved.ok());
  const std::string id = (*saved)["id"].get<std::string>();
  EXPECT_EQ(in_sources(id + ".sys.wav").size(), 1u);
  EXPECT_TRUE(in_sources(id + ".mic.wav").empty());
  const auto sidecars = files_ending(harness_.data_dir(), id + ".annot.json");
  ASSERT_EQ(sidecars.size(), 1u);
  std::ifstream in(sidecars.front());
  const auto doc = json::parse(std::string(std::istreambuf_iterator<char>(in), {})).value();
  const auto& channels = doc["media"]["audio_channels"];
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0]["kind"].get<std::string>(), "system");
  // Switched on a second or more after the first frame.
  EXPECT_GT(channels[0]["start_secs"].get<double>(), 0.9);
  // The audio track holds the start and the change.
  const auto& events = doc["tracks"]["audio"]["events"];
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back()["system_audio"].get<bool>(), true);
}

TEST_F(AudioRecording, TheMeterRunsWhilePolledAndStopsByItself) {
  ASSERT_TRUE(set_recording_audio(*hub_, {true, std::nullopt, true}).ok());
  std::pair<float, float> levels;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        start_audio_meter(*hub_);
        levels = audio_levels(*hub_);
        return levels.first > 0.5F && levels.second > 0.5F;
      },
      10s));
  EXPECT_TRUE(audio_meter_running(*hub_));
  // No poll for 1.2 s: the meter ends, and the levels age to 0.
  ASSERT_TRUE(testkit::wait_for([&] { return !audio_meter_running(*hub_); }, 10s));
  ASSERT_TRUE(
      testkit::wait_for([&] { return audio_levels(*hub_) == std::make_pair(0.0F, 0.0F); }, 5s));
  // Switching system audio on also warmed its capture up; with that ended, none is held.
  end_system_audio_warm_up(*hub_);
  EXPECT_FALSE(audio_capture::host_audio(*hub_).capturing());
}

TEST_F(AudioRecording, SystemAudioWarmsUpBetweenRecordingsOnly) {
  hub_->area<RecordingChoicesState>().warm_keep = 2s;
  // Switched on with no recording: the capture opens, then closes by itself.
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, true}).ok());
  EXPECT_TRUE(system_audio_warming(*hub_));
  ASSERT_TRUE(testkit::wait_for([&] { return !system_audio_warming(*hub_); }, 10s));
  ASSERT_TRUE(
      testkit::wait_for([&] { return !audio_capture::host_audio(*hub_).capturing(); }, 10s));

  hub_->area<RecordingChoicesState>().warm_keep = 60s;
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, true}).ok());
  // A second save replaces the first warm-up: still one capture.
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, true}).ok());
  EXPECT_TRUE(system_audio_warming(*hub_));
  EXPECT_TRUE(audio_capture::host_audio(*hub_).capturing());
  // A recording ends the warm-up; switching on during it starts none; its stop starts one.
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  EXPECT_FALSE(system_audio_warming(*hub_));
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, true}).ok());
  EXPECT_FALSE(system_audio_warming(*hub_));
  ASSERT_TRUE(stop_recording(*hub_).ok());
  EXPECT_TRUE(system_audio_warming(*hub_));
  // Switched off: the warm-up ends.
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::nullopt, false}).ok());
  EXPECT_FALSE(system_audio_warming(*hub_));
  ASSERT_TRUE(
      testkit::wait_for([&] { return !audio_capture::host_audio(*hub_).capturing(); }, 10s));
}

TEST_F(AudioRecording, AnAgentsSoundRequestAppliesToItsRecordingOnly) {
  ASSERT_TRUE(set_recording_audio(*hub_, {false, std::string("mic-1"), false}).ok());
  struct Case {
    const char* name;
    std::optional<AgentMediaRequest> request;
    bool save_midway;  // the operator saves the stored choices during the recording
    RecordingAudioConfig during;
    bool sys_file;
  };
  const Case cases[] = {
      {"no request", std::nullopt, false, {false, "mic-1", false}, false},
      {"both off counts as none",
       AgentMediaRequest{false, false},
       false,
       {false, "mic-1", false},
       false},
      {"system audio", AgentMediaRequest{false, true}, false, {false, "mic-1", true}, true},
      {"microphone", AgentMediaRequest{true, false}, false, {true, "mic-1", false}, false},
      {"dropped by the operator's save",
       AgentMediaRequest{true, true},
       true,
       {false, "mic-1", false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = hub_start_recording(*hub_, source_, std::nullopt, c.request);
    ASSERT_TRUE(started.ok()) << started.error_text();
    // Long enough for a channel to hold sound.
    ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 15; }, 30s));
    if (c.sys_file) {
      ASSERT_TRUE(testkit::wait_for(
          [&] {
            for (const auto& w : files_ending(harness_.data_dir(), ".sys.wav"))
              if (w.parent_path().filename() == ".pending" && size_or_zero(w) > 56 + 48000 * 8 / 4)
                return true;
            return false;
          },
          20s));
    }
    if (c.save_midway) {
      ASSERT_TRUE(set_recording_audio(*hub_, {false, std::string("mic-1"), false}).ok());
    }
    EXPECT_EQ(recording_audio(*hub_), c.during);
    auto saved = stop_recording(*hub_);
    ASSERT_TRUE(saved.ok()) << saved.error_text();
    // Afterwards the stored choices alone.
    EXPECT_EQ(recording_audio(*hub_), (RecordingAudioConfig{false, "mic-1", false}));
    EXPECT_EQ(in_sources((*saved)["id"].get<std::string>() + ".sys.wav").size(),
              c.sys_file ? 1u : 0u);
  }
  // A start that fails clears the request it had just stored.
  EXPECT_FALSE(
      hub_start_recording(*hub_, "display:9999", std::nullopt, AgentMediaRequest{true, true}).ok());
  EXPECT_EQ(recording_audio(*hub_), (RecordingAudioConfig{false, "mic-1", false}));
}

TEST_F(AudioRecording, TheRecordingStartsWithTheHostDrawingsPointer) {
  hub_->area<surface::HostDrawing>().set_pointer_style("laser");
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  {
    auto& st = hub_->area<RecordingState>();
    std::lock_guard lock(st.mu);
    ASSERT_TRUE(st.session);
    EXPECT_EQ(st.session->pointer_kind(), "laser");
  }
  ASSERT_TRUE(stop_recording(*hub_).ok());
}

}  // namespace
}  // namespace orvane::recording
