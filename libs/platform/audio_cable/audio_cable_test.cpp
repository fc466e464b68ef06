#include "platform/audio_cable/audio_cable.hpp"

#include <gtest/gtest.h>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

const AudioEndpoint kCableIn{"vb_in", "CABLE Input (VB-Audio Virtual Cable)"};
const AudioEndpoint kCableOut{"vb_out", "CABLE Output (VB-Audio Virtual Cable)"};
const AudioEndpoint kLineIn{"line", "Line 1 (Virtual Audio Cable)"};
const AudioEndpoint kSpeakers{"speakers", "Built-in Audio Analog Stereo"};
const AudioEndpoint kMic{"mic", "Built-in Audio Analog Stereo Mic"};

TEST(AudioCable, KnownCablesByTheirEndpointNames) {
  struct Case {
    const char* what;
    std::vector<AudioEndpoint> playback, recording;
    std::optional<std::string> render, capture;
  } cases[] = {
      {"none", {kSpeakers}, {kMic}, std::nullopt, std::nullopt},
      {"row 1",
       {kSpeakers, kCableIn},
       {kMic, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
      {"lower case inside a longer name",
       {{"x", "my cable input (vb-audio virtual cable) #2"}},
       {{"y", "Capture: cable output (vb-audio virtual cable)"}},
       "x",
       "Capture: cable output (vb-audio virtual cable)"},
      {"only the playback side", {kCableIn}, {kMic}, std::nullopt, std::nullopt},
      {"a later row still matches",
       {kCableIn, kLineIn},
       {kLineIn},
       "line",
       "Line 1 (Virtual Audio Cable)"},
      {"the first row wins",
       {kLineIn, kCableIn},
       {kLineIn, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
      {"a null sink with a source recording its monitor",
       {kSpeakers, {"orvane_cable", "Orvane cable", true, ""}},
       {kMic, {"orvane_mic", "Orvane microphone", false, "orvane_cable.monitor"}},
       "orvane_cable",
       "Orvane microphone"},
      {"a source recording another device's monitor",
       {{"orvane_cable", "Orvane cable", true, ""}},
       {{"orvane_mic", "Orvane microphone", false, "speakers.monitor"}},
       std::nullopt,
       std::nullopt},
      {"a null sink nothing records",
       {{"orvane_cable", "Orvane cable", true, ""}},
       {kMic},
       std::nullopt,
       std::nullopt},
      {"a known cable before a null sink",
       {{"orvane_cable", "Orvane cable", true, ""}, kCableIn},
       {{"orvane_mic", "Orvane microphone", false, "orvane_cable.monitor"}, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
  };
  for (const auto& c : cases) {
    auto endpoints = memory_audio_endpoints(c.playback, c.recording);
    const auto cable = probe_audio_cable(*endpoints);
    ASSERT_EQ(cable.has_value(), c.render.has_value()) << c.what;
    if (!cable) continue;
    EXPECT_EQ(cable->render_id, *c.render) << c.what;
    EXPECT_EQ(cable->capture_name, *c.capture) << c.what;
  }
}

// With no sound server running the real lookup finds nothing, and says so at once.
TEST(AudioCable, NoSoundServerMeansNoCable) {
  testkit::TempDir runtime{"orvane-pulse-runtime"};
  testkit::EnvScope env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("PULSE_SERVER", "unix:" + (runtime.path() / "none").string());
  auto endpoints = pulse_audio_endpoints();
  EXPECT_TRUE(endpoints->list(AudioFlow::playback).empty());
  EXPECT_TRUE(endpoints->list(AudioFlow::recording).empty());
  EXPECT_EQ(probe_audio_cable(*endpoints), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
