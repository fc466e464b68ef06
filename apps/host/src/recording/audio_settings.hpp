// The recording's sound choices and the keys-track switch, as the operator sets them: the
// microphone (with its device) and system-audio switches kept in the settings row
// "recording_audio" (only the device survives a restart), and the keys switch kept in memory.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

struct RecordingAudioConfig {
  bool microphone = false;
  std::optional<std::string> mic_device_id;
  bool system_audio = false;
  bool operator==(const RecordingAudioConfig&) const = default;
};
// {"microphone", "micDeviceId" (null without one), "systemAudio"}
json::Value to_json(const RecordingAudioConfig& config);
// "microphone" and "systemAudio" required booleans, "micDeviceId" absent, null or text;
// other keys ignored. The error names the field.
Result<RecordingAudioConfig> read_recording_audio(const json::Value& v);

// The Hub area of these choices.
struct RecordingChoicesState {
  explicit RecordingChoicesState(hub::Hub& hub);
  std::mutex audio_mu;
  RecordingAudioConfig audio;
  std::mutex keys_mu;
  bool keys = false;
};

RecordingAudioConfig recording_audio(hub::Hub& hub);
// Stores the record (row first: when the row cannot be written nothing changes and nothing
// is announced), then emits "recording-audio:changed".
Status set_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config);
bool recording_keys(hub::Hub& hub);
// Stores the switch and emits "recording-keys:changed" {"enabled"}.
void set_recording_keys(hub::Hub& hub, bool enabled);

}  // namespace orvane::recording
