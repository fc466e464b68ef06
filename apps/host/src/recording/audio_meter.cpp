#include "recording/audio_meter.hpp"

#include <memory>
#include <optional>
#include <string>

#include "audio_capture/audio_level.hpp"
#include "audio_capture/host_audio.hpp"
#include "audio_capture/microphone.hpp"
#include "hub/hub.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "recording/audio_settings.hpp"
#include "recording/hub_recording.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kMeterLog = "orvane::audio_meter";
constexpr auto kIdleEnd = std::chrono::milliseconds(1200);
constexpr auto kMeterRound = std::chrono::milliseconds(30);

void run_audio_meter(hub::Hub& hub, AudioMeterState& meter) {
  using Clock = std::chrono::steady_clock;
  auto& levels = hub.area<audio_capture::AudioLevels>();
  auto& host = audio_capture::host_audio(hub);
  std::unique_ptr<audio_capture::MicrophoneCapture> capture;
  std::optional<std::string> capture_device;
  std::optional<Clock::time_point> deadline;
  std::unique_ptr<audio_capture::HostAudioSubscription> sub;
  std::optional<Clock::time_point> resubscribe_at;
  while (true) {
    {
      std::lock_guard lock(meter.control);
      if (meter.closing || Clock::now() - meter.last_poll >= kIdleEnd) {
        meter.running = false;
        break;
      }
    }
    const RecordingAudioConfig config = recording_audio(hub);
    if (!is_recording(hub)) {
      const bool mic_wanted = config.microphone && audio_capture::microphone_access_granted();
      if (config.system_audio) {
        if (!sub && (!resubscribe_at || Clock::now() >= *resubscribe_at)) {
          sub = host.subscribe();
          resubscribe_at.reset();
        }
      } else {
        sub.reset();
      }
      if (mic_wanted) {
        const bool other_device = capture && capture_device != config.mic_device_id;
        if (other_device || (!capture && (!deadline || Clock::now() >= *deadline))) {
          auto opened = audio_capture::open_microphone_capture(config.mic_device_id);
          if (opened.ok()) {
            capture = std::move(*opened);
            capture_device = config.mic_device_id;
            deadline.reset();
          } else {
            log::debug(kMeterLog, "audio meter: microphone unavailable: {}", opened.error_text());
            capture.reset();
            deadline = Clock::now() + std::chrono::seconds(1);
          }
        }
      } else {
        capture.reset();
        deadline.reset();
        capture_device.reset();
      }
    } else {
      sub.reset();
      capture.reset();
      deadline.reset();
      capture_device.reset();
    }
    bool got_chunk = false;
    if (sub) {
      bool closed = false;
      if (auto chunk = sub->receive(kMeterRound, &closed)) {
        got_chunk = true;
        levels.store_system(
            audio_capture::audio_level_of_bytes((*chunk)->data(), (*chunk)->size()));
      } else if (closed) {
        sub.reset();  // the capture ended; a new one is asked for a little later
        resubscribe_at = Clock::now() + std::chrono::seconds(1);
      }
    }
    if (capture) {
      if (auto level = audio_capture::pull_microphone_level(*capture, kMeterRound)) {
        levels.store_microphone(*level);
        continue;
      }
    }
    if (!got_chunk) std::this_thread::sleep_for(kMeterRound);
  }
  capture.reset();
  sub.reset();
}

}  // namespace

AudioMeterState::AudioMeterState(hub::Hub& hub) {
  // What the meter thread uses lives longer than the meter.
  hub.area<audio_capture::AudioLevels>();
  audio_capture::host_audio(hub);
  hub.area<RecordingChoicesState>();
  hub.area<RecordingState>();
}

AudioMeterState::~AudioMeterState() {
  {
    std::lock_guard lock(control);
    closing = true;
  }
  if (thread.joinable()) thread.join();
}

void start_audio_meter(hub::Hub& hub) {
  auto& meter = hub.area<AudioMeterState>();
  std::thread ended;
  {
    std::lock_guard lock(meter.control);
    meter.last_poll = std::chrono::steady_clock::now();
    if (meter.running || meter.closing) return;
    meter.running = true;
    ended = std::move(meter.thread);  // a meter that stopped by itself
    try {
      meter.thread =
          base::spawn_named("orvane-audio-meter", [&hub, &meter] { run_audio_meter(hub, meter); });
    } catch (const std::exception& e) {
      log::warn(kMeterLog, "audio meter thread failed to spawn: {}", e.what());
      meter.running = false;
    }
  }
  if (ended.joinable()) ended.join();
}

std::pair<float, float> audio_levels(hub::Hub& hub) {
  return hub.area<audio_capture::AudioLevels>().read();
}

bool audio_meter_running(hub::Hub& hub) {
  auto& meter = hub.area<AudioMeterState>();
  std::lock_guard lock(meter.control);
  return meter.running;
}

}  // namespace orvane::recording
