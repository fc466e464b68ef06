#include "audio_capture/audio_level.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::audio_capture {

namespace {

float level_of_mean(double sum, std::size_t count) {
  if (count == 0) return 0;
  const double mean = sum / static_cast<double>(count);
  if (!(mean > 0)) return 0;
  const double level = (20.0 * std::log10(std::sqrt(mean)) + 60.0) / 60.0;
  return static_cast<float>(std::min(std::max(level, 0.0), 1.0));
}

}  // namespace

float audio_level(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return level_of_mean(sum, count);
}

float audio_level_of_bytes(const void* bytes, std::size_t byte_count) {
  const std::size_t n = byte_count / sizeof(float);
  const auto* p = static_cast<const unsigned char*>(bytes);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    float x;
    std::memcpy(&x, p + i * sizeof(float), sizeof(float));
    sum += static_cast<double>(x) * x;
  }
  return level_of_mean(sum, n);
}

void AudioLevels::store_microphone(float level, Clock::time_point now) {
  std::lock_guard lock(mu_);
  mic_ = {level, now};
}

void AudioLevels::store_system(float level, Clock::time_point now) {
  std::lock_guard lock(mu_);
  sys_ = {level, now};
}

std::pair<float, float> AudioLevels::read(Clock::time_point now) const {
  constexpr auto kFresh = std::chrono::milliseconds(400);
  const auto fresh = [&](const Level& l) {
    return l.at && now >= *l.at && now - *l.at < kFresh ? l.value : 0.0F;
  };
  std::lock_guard lock(mu_);
  return {fresh(mic_), fresh(sys_)};
}

}  // namespace orvane::audio_capture
