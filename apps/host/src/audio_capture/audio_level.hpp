// The loudness of a stretch of sound for the level meter, and the two levels (microphone,
// system audio) the meter and a running recording publish for the front end.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::audio_capture {

// 0 at −60 dBFS (RMS) and below, 1 at 0 dBFS, linear in decibels between; `count` is the
// number of 32-bit float samples, both channels together.
float audio_level(const float* samples, std::size_t count);
// The same over raw little-endian bytes (a trailing partial sample is ignored).
float audio_level_of_bytes(const void* bytes, std::size_t byte_count);

// One per Hub. A level is reported only while it is fresh (measured less than 0.4 s ago).
class AudioLevels {
 public:
  using Clock = std::chrono::steady_clock;
  void store_microphone(float level, Clock::time_point now = Clock::now());
  void store_system(float level, Clock::time_point now = Clock::now());
  // (microphone, system audio).
  std::pair<float, float> read(Clock::time_point now = Clock::now()) const;

 private:
  struct Level {
    float value = 0;
    std::optional<Clock::time_point> at;
  };
  mutable std::mutex mu_;
  Level mic_, sys_;
};

}  // namespace orvane::audio_capture
