// The microphone as a small pipeline handing out interleaved 32-bit float stereo buffers at
// 48 kHz on an appsink: the device of the configured display name (compared byte for byte),
// else the system default; a test tone when ORVANE_RECORD_MIC_TESTSRC is set.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::audio_capture {

// A running capture; released, its pipeline goes to NULL. Pulled only by its owner thread.
class MicrophoneCapture {
 public:
  ~MicrophoneCapture();
  MicrophoneCapture(const MicrophoneCapture&) = delete;
  MicrophoneCapture& operator=(const MicrophoneCapture&) = delete;

  enum class Pull : std::uint8_t { samples, none, unreadable };
  // One buffer within `wait`: its bytes go to `out`.
  Pull pull(std::chrono::milliseconds wait, std::vector<std::uint8_t>& out);
  bool ended() const;
  const std::optional<std::string>& display_name() const { return display_name_; }

 private:
  friend Result<std::unique_ptr<MicrophoneCapture>> open_microphone_capture(
      const std::optional<std::string>& device);
  MicrophoneCapture() = default;
  void* pipeline_ = nullptr;  // GstElement*
  void* appsink_ = nullptr;
  std::optional<std::string> display_name_;
};

// Already playing. Errors carry their causes ("...: ...").
Result<std::unique_ptr<MicrophoneCapture>> open_microphone_capture(
    const std::optional<std::string>& device);

// Whether a recording may use the microphone: this system keeps no privacy consent for it,
// so access is never denied.
bool microphone_access_granted();

// The level of one buffer pulled within `wait`; none when nothing (readable) came.
std::optional<float> pull_microphone_level(MicrophoneCapture& capture,
                                           std::chrono::milliseconds wait);

}  // namespace orvane::audio_capture
