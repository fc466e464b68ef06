#include "audio_capture/audio_level.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvane::audio_capture {
namespace {

TEST(AudioLevel, DecibelScaleTable) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float level;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0.0F},
      {"silence", std::vector<float>(960, 0.0F), 0.0F},
      {"full-scale square", {1, -1, 1, -1, -1, 1, 1, -1}, 1.0F},
      {"-60 dBFS", {0.001F, -0.001F, 0.001F, -0.001F}, 0.0F},
      {"-30 dBFS", {0.031622777F, -0.031622777F}, 0.5F},
      {"below -60 dBFS", {0.0005F, -0.0005F}, 0.0F},
      {"above full scale", {2, -2}, 1.0F},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(audio_level(c.samples.data(), c.samples.size()), c.level, 1e-5) << c.name;
    EXPECT_NEAR(audio_level_of_bytes(c.samples.data(), c.samples.size() * 4 + 3), c.level, 1e-5)
        << c.name << " (bytes, a partial sample ignored)";
  }
}

TEST(AudioLevels, ReportedOnlyWhileFresh) {
  AudioLevels levels;
  const auto t0 = AudioLevels::Clock::now();
  EXPECT_EQ(levels.read(t0), std::make_pair(0.0F, 0.0F));  // never measured
  levels.store_microphone(0.7F, t0);
  levels.store_system(0.3F, t0 + std::chrono::milliseconds(100));
  EXPECT_EQ(levels.read(t0 + std::chrono::milliseconds(399)), std::make_pair(0.7F, 0.3F));
  EXPECT_EQ(levels.read(t0 + std::chrono::milliseconds(400)), std::make_pair(0.0F, 0.3F));
  EXPECT_EQ(levels.read(t0 + std::chrono::milliseconds(500)), std::make_pair(0.0F, 0.0F));
}

}  // namespace
}  // namespace orvane::audio_capture
