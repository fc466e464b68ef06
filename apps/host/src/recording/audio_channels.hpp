// The sound of a recording, one WAV file per source beside the recording material: the
// system audio (stem.sys.wav) and the microphone (stem.mic.wav). Each channel is written by
// a thread of its own for the whole recording; it follows the sound switches live, pads
// silence when the file lags the recording's running time, drops sound that runs more than
// half a second ahead, writes silence while paused and publishes its level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "captures/channel_wav.hpp"
#include "captures/store.hpp"
#include "orvane/base/result.hpp"
#include "recording/audio_settings.hpp"

namespace orvane::audio_capture {
class AudioLevels;
class HostAudio;
class HostAudioSubscription;
}  // namespace orvane::audio_capture

namespace orvane::recording {

using AudioChannelKind = captures::AudioChannelKind;
// "sys" / "mic"; "System" / "Microphone" in log lines.
std::string_view file_tag(AudioChannelKind kind);
std::string_view log_name(AudioChannelKind kind);
// stem.mp4 → stem.sys.wav; a name without an extension gets ".sys.wav" appended.
std::filesystem::path channel_path(const std::filesystem::path& material, AudioChannelKind kind);

struct ChannelRecording {
  std::filesystem::path path;
  double start_secs = 0;  // on the recording pipeline's running clock
  AudioChannelKind kind = AudioChannelKind::system;
};

// Nanoseconds of the recording's running time; none while it has no clock yet.
using RunningTime = std::function<std::optional<std::uint64_t>()>;
RunningTime pipeline_running_time(void* gst_pipeline);  // takes its own reference

// One channel file, owned by its thread.
class AudioChannel {
 public:
  AudioChannel(RunningTime running_time, AudioChannelKind kind,
               const std::filesystem::path& material);
  AudioChannelKind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  bool is_open() const { return writer_.has_value(); }
  bool failed() const { return failed_; }

  // Creates the file once, stamping its start with the running time (0 when unknown).
  void open();
  // Appends as they are (whole frames).
  void write(const std::uint8_t* bytes, std::size_t size);
  void write_silence(std::size_t bytes);
  // Silence up to the running time when the file lags it by 20 ms or more.
  void pad();
  // Sound that a capture delivers all at once, `bytes` in all, after the channel padded a
  // lag: what the capture held meanwhile (its sound server, or its thread, was held up)
  // belongs where the silence went, not after it. As much of the padding as the sound would
  // put the file ahead of the running time is taken back before the sound is written.
  void take_back_padding_for(std::size_t bytes);
  // The running-ahead rule: written only while the file is at most 0.5 s ahead.
  void write_in_time(const std::uint8_t* bytes, std::size_t size);
  void write_silence_in_time(std::size_t bytes);
  std::uint64_t written_end_ns() const;
  // Finalises the file; none when it was never opened, or deleted because it holds nothing.
  std::optional<ChannelRecording> finish();

 private:
  bool ahead_of_time() const;
  RunningTime running_time_;
  AudioChannelKind kind_;
  std::filesystem::path path_;
  std::optional<captures::ChannelWavWriter> writer_;
  std::uint64_t start_ns_ = 0;
  std::uint64_t padded_bytes_ = 0;  // the silence padded at the file's end, after any sound
  bool failed_ = false;
};

// The switches in force for one recording, shared by the session and both channel threads.
class AudioSwitches {
 public:
  AudioSwitches(std::optional<std::string> device, bool system_audio, bool microphone);
  // Flags first; the device (and its generation) only when it changed.
  void apply(const RecordingAudioConfig& config, bool microphone_resolved);
  bool system_audio() const { return system_audio_.load(); }
  bool microphone() const { return microphone_.load(); }
  // The device and the generation it belongs to.
  std::pair<std::optional<std::string>, std::uint64_t> device() const;

 private:
  mutable std::mutex mu_;
  std::optional<std::string> device_;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> system_audio_;
  std::atomic<bool> microphone_;
};

struct ChannelThreadArgs {
  std::shared_ptr<AudioSwitches> switches;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> stop;
  audio_capture::AudioLevels* levels = nullptr;
};

// A channel thread; join() hands back what it recorded.
class ChannelWorker {
 public:
  ChannelWorker() = default;
  ChannelWorker(ChannelWorker&&) noexcept = default;
  ChannelWorker& operator=(ChannelWorker&&) noexcept = default;
  ~ChannelWorker();
  // The thread must have been told to stop.
  std::optional<ChannelRecording> join();

 private:
  friend Result<ChannelWorker> spawn_system_audio_channel(
      AudioChannel, audio_capture::HostAudio&, ChannelThreadArgs,
      std::unique_ptr<audio_capture::HostAudioSubscription>);
  friend Result<ChannelWorker> spawn_microphone_channel(AudioChannel, ChannelThreadArgs);
  std::shared_ptr<std::optional<ChannelRecording>> result_;
  std::thread thread_;
};

// "orvane-recording-audio". `early` is the subscription made at start, if any.
Result<ChannelWorker> spawn_system_audio_channel(
    AudioChannel channel, audio_capture::HostAudio& host, ChannelThreadArgs args,
    std::unique_ptr<audio_capture::HostAudioSubscription> early);
// "orvane-recording-mic".
Result<ChannelWorker> spawn_microphone_channel(AudioChannel channel, ChannelThreadArgs args);

// "500ms", "1s", "2s", ... "16s".
std::string short_duration(std::chrono::milliseconds d);

}  // namespace orvane::recording
