// The recording's sound choices and the keys-track switch, as the operator sets them: the
// microphone (with its device) and system-audio switches kept in the settings row
// "recording_audio" (only the device survives a restart), and the keys switch kept in memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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

// The camera an agent asked for with its recording, each field optional: laid over the
// stored webcam overlay (which it switches on) while that recording runs.
struct AgentWebcamRequest {
  std::optional<std::string> device;  // the camera's display name
  std::optional<std::string> corner;  // a webcam corner
  std::optional<std::string> shape;   // "rectangle", "rounded" or "circle"
  std::optional<float> size;          // fraction of the frame width
  bool operator==(const AgentWebcamRequest&) const = default;
};

// The camera and sound an agent asked for with its recording: it applies to that recording
// only.
struct AgentMediaRequest {
  bool microphone = false;
  bool system_audio = false;
  std::optional<AgentWebcamRequest> webcam;
};

// Keeps the computer's sound capture open between recordings for up to `keep`, so that the
// next recording's system channel starts without the device's opening gap. Ends early when
// stopped or destroyed; its thread is joined by the destructor.
class SystemAudioWarmUp {
 public:
  SystemAudioWarmUp(hub::Hub& hub, std::chrono::milliseconds keep);
  ~SystemAudioWarmUp();
  SystemAudioWarmUp(const SystemAudioWarmUp&) = delete;
  SystemAudioWarmUp& operator=(const SystemAudioWarmUp&) = delete;
  bool started() const { return thread_.joinable(); }
  // Whether the capture is still held.
  bool warming() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool ended_ = false;
  std::thread thread_;
};

// The Hub area of these choices.
struct RecordingChoicesState {
  explicit RecordingChoicesState(hub::Hub& hub);
  std::mutex audio_mu;
  RecordingAudioConfig audio;
  std::mutex agent_mu;
  std::optional<AgentMediaRequest> agent;
  std::mutex warm_mu;
  std::unique_ptr<SystemAudioWarmUp> warm;
  // How long a warm-up holds the capture (60 s; tests shorten it).
  std::chrono::milliseconds warm_keep{60000};
  std::mutex keys_mu;
  bool keys = false;
};

// The effective choices: the stored record with the agent's sound switches added.
RecordingAudioConfig recording_audio(hub::Hub& hub);
// A request with no camera and neither switch on counts as none.
void set_agent_media_request(hub::Hub& hub, std::optional<AgentMediaRequest> request);
std::optional<AgentMediaRequest> take_agent_media_request(hub::Hub& hub);
// Starts a warm-up, replacing (and ending) any current one.
void warm_up_system_audio(hub::Hub& hub);
void end_system_audio_warm_up(hub::Hub& hub);
// Whether a warm-up holds the computer's sound capture now.
bool system_audio_warming(hub::Hub& hub);
// Stores the record (row first: when the row cannot be written nothing changes and nothing
// is announced), drops an agent's sound switches, tells a running recording, starts or ends
// the system-audio warm-up, then emits "recording-audio:changed".
Status set_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config);
bool recording_keys(hub::Hub& hub);
// Stores the switch and emits "recording-keys:changed" {"enabled"}.
void set_recording_keys(hub::Hub& hub, bool enabled);

}  // namespace orvane::recording
