#include "recording/audio_settings.hpp"

#include "audio_capture/microphone.hpp"
#include "recording/hub_recording.hpp"

#include "hub/hub.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kAudioRow = "recording_audio";

}  // namespace

json::Value to_json(const RecordingAudioConfig& c) {
  json::Value v = json::Value::object();
  v["microphone"] = c.microphone;
  v["micDeviceId"] = c.mic_device_id ? json::Value(*c.mic_device_id) : json::Value(nullptr);
  v["systemAudio"] = c.system_audio;
  return v;
}

Result<RecordingAudioConfig> read_recording_audio(const json::Value& v) {
  if (!v.is_object()) return fail("invalid type: expected struct RecordingAudioConfig");
  RecordingAudioConfig c;
  for (const char* key : {"microphone", "systemAudio"}) {
    const auto it = v.find(key);
    if (it == v.end()) return fail(std::string("missing field `") + key + "`");
    if (!it->is_boolean())
      return fail(std::string("invalid type for `") + key + "`, expected a boolean");
  }
  c.microphone = v["microphone"].get<bool>();
  c.system_audio = v["systemAudio"].get<bool>();
  if (const auto it = v.find("micDeviceId"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid type for `micDeviceId`, expected a string");
    c.mic_device_id = it->get<std::string>();
  }
  return c;
}

RecordingChoicesState::RecordingChoicesState(hub::Hub& hub) {
  // Only the device survives a restart; both switches start off.
  if (auto row = hub.read_setting(kAudioRow)) {
    if (auto parsed = json::parse(*row); parsed.ok()) {
      if (auto c = read_recording_audio(*parsed); c.ok()) audio.mic_device_id = c->mic_device_id;
    }
  }
}

RecordingAudioConfig recording_audio(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  std::lock_guard lock(st.audio_mu);
  return st.audio;
}

Status set_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config) {
  auto& st = hub.area<RecordingChoicesState>();
  if (auto written = hub.write_setting(kAudioRow, json::write(to_json(config))); !written.ok())
    return written;
  {
    std::lock_guard lock(st.audio_mu);
    st.audio = config;
  }
  // A running recording follows the new switches from now on.
  apply_recording_audio(hub, config,
                        config.microphone && audio_capture::microphone_access_granted());
  hub.emit_if_ready("recording-audio:changed", to_json(config));
  return {};
}

bool recording_keys(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  std::lock_guard lock(st.keys_mu);
  return st.keys;
}

void set_recording_keys(hub::Hub& hub, bool enabled) {
  auto& st = hub.area<RecordingChoicesState>();
  {
    std::lock_guard lock(st.keys_mu);
    st.keys = enabled;
  }
  apply_recording_keys(hub, enabled);
  hub.emit_if_ready("recording-keys:changed", json::Value{{"enabled", enabled}});
}

}  // namespace orvane::recording
