// The live sound levels the front end polls ("get_audio_levels"): while no recording runs a
// meter thread measures the microphone and the system audio as the sound choices ask, and
// stops by itself 1.2 s after the last poll; while a recording runs its channel threads keep
// the levels.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

// The Hub area of the meter thread.
struct AudioMeterState {
  explicit AudioMeterState(hub::Hub& hub);
  ~AudioMeterState();
  AudioMeterState(const AudioMeterState&) = delete;
  AudioMeterState& operator=(const AudioMeterState&) = delete;

  std::mutex control;
  std::chrono::steady_clock::time_point last_poll{};
  bool running = false;
  bool closing = false;
  std::thread thread;
};

// Notes the poll and starts the meter thread unless it runs.
void start_audio_meter(hub::Hub& hub);
// (microphone, system audio), each 0 unless measured less than 0.4 s ago.
std::pair<float, float> audio_levels(hub::Hub& hub);
// Whether the meter thread is running (for tests).
bool audio_meter_running(hub::Hub& hub);

}  // namespace orvane::recording
