#include "recording/audio_settings.hpp"

#include "audio_capture/host_audio.hpp"
#include "audio_capture/microphone.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kAudioRow = "recording_audio";
constexpr std::string_view kWarmUpLog = "orvane::hub::recording";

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

SystemAudioWarmUp::SystemAudioWarmUp(hub::Hub& hub, std::chrono::milliseconds keep) {
  std::shared_ptr<audio_capture::HostAudioSubscription> capture =
      audio_capture::start_host_audio_capture(hub);
  try {
    thread_ = base::spawn_named("orvane-audio-warm", [this, capture, keep]() mutable {
      {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, keep, [this] { return stop_; });
      }
      capture.reset();
      std::lock_guard lock(mu_);
      ended_ = true;
    });
  } catch (const std::exception& e) {
    log::warn(kWarmUpLog, "system-audio warm-up thread failed to spawn: {}", e.what());
  }
}

SystemAudioWarmUp::~SystemAudioWarmUp() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool SystemAudioWarmUp::warming() const {
  std::lock_guard lock(mu_);
  return thread_.joinable() && !ended_;
}

RecordingAudioConfig recording_audio(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  RecordingAudioConfig c;
  {
    std::lock_guard lock(st.audio_mu);
    c = st.audio;
  }
  std::lock_guard lock(st.agent_mu);
  if (st.agent) {
    c.microphone = c.microphone || st.agent->microphone;
    c.system_audio = c.system_audio || st.agent->system_audio;
  }
  return c;
}

void set_agent_media_request(hub::Hub& hub, std::optional<AgentMediaRequest> request) {
  if (request && !request->microphone && !request->system_audio && !request->webcam)
    request.reset();
  auto& st = hub.area<RecordingChoicesState>();
  std::lock_guard lock(st.agent_mu);
  st.agent = request;
}

std::optional<AgentMediaRequest> take_agent_media_request(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  std::lock_guard lock(st.agent_mu);
  return std::exchange(st.agent, std::nullopt);
}

void warm_up_system_audio(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  auto fresh = std::make_unique<SystemAudioWarmUp>(hub, st.warm_keep);
  if (!fresh->started()) return;
  std::unique_ptr<SystemAudioWarmUp> older;
  {
    std::lock_guard lock(st.warm_mu);
    older = std::exchange(st.warm, std::move(fresh));
  }
  // The older one ends (and is joined) outside the lock.
}

void end_system_audio_warm_up(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  std::unique_ptr<SystemAudioWarmUp> ended;
  std::lock_guard lock(st.warm_mu);
  ended = std::move(st.warm);
}

bool system_audio_warming(hub::Hub& hub) {
  auto& st = hub.area<RecordingChoicesState>();
  std::lock_guard lock(st.warm_mu);
  return st.warm && st.warm->warming();
}

Status set_recording_audio(hub::Hub& hub, const RecordingAudioConfig& config) {
  auto& st = hub.area<RecordingChoicesState>();
  if (auto written = hub.write_setting(kAudioRow, json::write(to_json(config))); !written.ok())
    return written;
  {
    // The operator's choice replaces an agent's sound switches for the rest of its recording;
    // the agent's camera stays.
    std::lock_guard lock(st.agent_mu);
    if (st.agent) {
      st.agent->microphone = false;
      st.agent->system_audio = false;
      if (!st.agent->webcam) st.agent.reset();
    }
  }
  {
    std::lock_guard lock(st.audio_mu);
    st.audio = config;
  }
  // A running recording follows the new switches from now on; without one, switching
  // system audio on warms its capture up.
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
