#include "platform/audio_cable/audio_cable.hpp"

#include <gtest/gtest.h>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

TEST(AudioCable, TheFirstNullSinkIsTheCable) {
  const AudioSinkInfo speakers{"alsa_output.pci.analog-stereo", "Built-in Audio",
                               "module-alsa-card.c", "", "alsa_output.pci.analog-stereo.monitor"};
  const AudioSinkInfo cable{"orvane_cable", "Orvane cable", "module-null-sink.c", "",
                            "orvane_cable.monitor"};
  const AudioSinkInfo wired{"wired", "PipeWire null sink", "PipeWire", "support.null-audio-sink",
                            ""};
  struct Case {
    std::vector<AudioSinkInfo> sinks;
    std::optional<std::string> render, capture;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{speakers}, std::nullopt, std::nullopt},
      {{speakers, cable, wired}, "orvane_cable", "orvane_cable.monitor"},
      {{wired, cable}, "wired", "wired.monitor"},
  };
  for (const auto& c : cases) {
    auto outputs = memory_audio_outputs(c.sinks);
    const auto got = find_virtual_audio_cable(*outputs);
    ASSERT_EQ(got.has_value(), c.render.has_value());
    if (!got) continue;
    EXPECT_EQ(got->render_id, *c.render);
    EXPECT_EQ(got->capture_name, *c.capture);
  }
}

// With no sound server running the real lookup finds nothing, and says so at once.
TEST(AudioCable, NoSoundServerMeansNoCable) {
  testkit::TempDir runtime{"orvane-pulse-runtime"};
  testkit::EnvScope env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("PULSE_SERVER", "unix:" + (runtime.path() / "none").string());
  EXPECT_TRUE(pulse_audio_outputs()->sinks().empty());
}

}  // namespace
}  // namespace orvane::platform
