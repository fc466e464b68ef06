#include "recording/commands.hpp"

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/armed.hpp"
#include "recording/audio_meter.hpp"
#include "recording/audio_settings.hpp"
#include "recording/hub_recording.hpp"
#include "recording/vcam_source.hpp"
#include "recording/webcam_overlay.hpp"
#include "surface/neighbours.hpp"

namespace orvane::recording {

namespace {

void refresh_controls_hud() {
  if (auto panels_of = surface::slots::hud_panels.get()) {
    if (auto panels = panels_of()) panels->refresh_controls_hud();
  }
}

}  // namespace

void install_recording_commands(commands::Bodies& b) {
  using commands::Answer;
  using commands::Args;
  auto hub_of = [](const Args& a) -> hub::Hub& { return a.shared<hub::Hub>("hub"); };
  auto done = [](const Status& st) -> Answer {
    if (!st.ok()) return st.error();
    return json::Value(nullptr);
  };
  auto speed_or_null = [](const std::optional<double>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
  };
  // Starting, stopping, pausing and resuming wait on the pipeline (a start builds it and
  // grabs a poster, a stop waits for the end of the stream and saves the capture): they
  // run on a blocking worker, never on the thread that delivers page calls.
  b.async("start_recording", [hub_of](Args a, commands::Finish finish) {
    auto status = hub_start_recording(hub_of(a), a.get<std::string>("sourceId"), std::nullopt);
    if (!status.ok()) return finish(status.error());
    finish(to_json(*status));
  });
  b.async("stop_recording", [hub_of](Args a, commands::Finish finish) {
    finish(stop_recording(hub_of(a)));
  });
  // Pausing and resuming refresh the controls HUD whatever the outcome.
  b.async("pause_recording", [hub_of, done](Args a, commands::Finish finish) {
    Status st = pause_recording(hub_of(a));
    refresh_controls_hud();
    finish(done(st));
  });
  b.async("resume_recording", [hub_of, done](Args a, commands::Finish finish) {
    Status st = resume_recording(hub_of(a));
    refresh_controls_hud();
    finish(done(st));
  });
  b.sync("get_recording_status", [hub_of](const Args& a) -> Answer {
    auto status = recording_status(hub_of(a));
    return status ? to_json(*status) : json::Value(nullptr);
  });
  // The take stopped last, while no other runs: why it ended by itself ("message"), whether
  // it is being saved ("saving") and the capture it was saved as ("captureId"); null when
  // there is none of these.
  b.sync("get_recording_stop", [hub_of](const Args& a) -> Answer {
    auto why = recording_stopped_because(hub_of(a));
    const LastTake last = recording_last_take(hub_of(a));
    if (!why && !last.saving && !last.capture_id) return json::Value(nullptr);
    json::Value out = json::Value::object();
    out["message"] = why ? json::Value(*why) : json::Value(nullptr);
    out["saving"] = last.saving;
    out["captureId"] = last.capture_id ? json::Value(*last.capture_id) : json::Value(nullptr);
    return out;
  });
  b.sync("get_recording_timelapse", [hub_of, speed_or_null](const Args& a) -> Answer {
    return speed_or_null(recording_timelapse(hub_of(a)));
  });
  b.sync("set_recording_timelapse", [hub_of](const Args& a) -> Answer {
    set_recording_timelapse(hub_of(a), a.get<std::optional<double>>("speed"));
    return json::Value(nullptr);
  });
  b.sync("toggle_recording_timelapse", [hub_of, speed_or_null](const Args& a) -> Answer {
    return speed_or_null(toggle_recording_timelapse(hub_of(a), a.get<double>("speed")));
  });
  b.sync("get_recording_audio",
         [hub_of](const Args& a) -> Answer { return to_json(recording_audio(hub_of(a))); });
  b.sync("get_audio_levels", [hub_of](const Args& a) -> Answer {
    hub::Hub& hub = hub_of(a);
    start_audio_meter(hub);
    const auto [microphone, system] = audio_levels(hub);
    return json::Value{{"microphone", microphone}, {"systemAudio", system}};
  });
  b.sync("get_webcam_overlay", [hub_of](const Args& a) -> Answer {
    return to_json(webcam_overlay_effective(hub_of(a)));
  });
  // The preview may open the webcam and waits for the watcher before it: the blocking pool.
  b.async("get_webcam_overlay_preview", [hub_of](Args a, commands::Finish finish) {
    finish(webcam_preview_answer(
        watch_webcam_preview(hub_of(a), a.get<std::optional<std::uint32_t>>("wantPx"))));
  });
  b.sync("get_vcam_source",
         [hub_of](const Args& a) -> Answer { return to_json(vcam_source(hub_of(a))); });
  b.sync("set_vcam_source", [hub_of, done](const Args& a) -> Answer {
    return done(set_vcam_source(hub_of(a), a.get<std::optional<std::string>>("deviceId")));
  });
  b.sync("get_recording_keys", [hub_of](const Args& a) -> Answer {
    return json::Value{{"enabled", recording_keys(hub_of(a))}};
  });
  b.sync("set_recording_keys", [hub_of](const Args& a) -> Answer {
    const auto& config = a.get<json::Value>("config");
    if (!config.is_object() || !config.contains("enabled") || !config["enabled"].is_boolean())
      return fail("missing field `enabled`");
    set_recording_keys(hub_of(a), config["enabled"].get<bool>());
    refresh_controls_hud();
    return json::Value(nullptr);
  });
  // Listing devices starts the media framework and asks the sound server and the cameras'
  // drivers, which takes a few hundred milliseconds: these run on the blocking pool.
  b.async("list_webcam_devices", [](commands::Args, commands::Finish done) {
    done(Answer(platform::to_json(platform::list_camera_devices())));
  });
  b.async("list_vcam_source_cameras", [](commands::Args, commands::Finish done) {
    done(Answer(
        platform::to_json(platform::exclude_own_virtual_camera(platform::list_camera_devices()))));
  });
  b.async("list_microphones", [](commands::Args, commands::Finish done) {
    done(Answer(platform::to_json(platform::list_microphone_devices())));
  });
}

}  // namespace orvane::recording
