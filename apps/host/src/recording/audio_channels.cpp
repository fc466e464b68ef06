#include "recording/audio_channels.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "audio_capture/audio_level.hpp"
#include "audio_capture/host_audio.hpp"
#include "audio_capture/microphone.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::recording {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAudioLog = "orvane::recording::audio";
constexpr std::uint64_t kRate = 48000;
constexpr std::size_t kFrameBytes = 8;
constexpr std::size_t kSilencePiece = 9600;  // 25 ms
constexpr std::uint64_t kPadAfterNs = 20'000'000;
constexpr std::uint64_t kAheadNs = 500'000'000;
constexpr auto kRound = std::chrono::milliseconds(50);
// The most sound a channel takes from its capture at once: a second.
constexpr std::size_t kBurstBytes = kRate * kFrameBytes;
// After the host capture ended by itself, the channel asks for a new one this much later.
constexpr auto kResubscribeAfter = std::chrono::seconds(1);

const std::array<std::uint8_t, kSilencePiece>& silence_piece() {
  static const std::array<std::uint8_t, kSilencePiece> zeros{};
  return zeros;
}

}  // namespace

std::string_view file_tag(AudioChannelKind kind) {
  return kind == AudioChannelKind::system ? "sys" : "mic";
}

std::string_view log_name(AudioChannelKind kind) {
  return kind == AudioChannelKind::system ? "System" : "Microphone";
}

fs::path channel_path(const fs::path& material, AudioChannelKind kind) {
  const std::string tag(file_tag(kind));
  if (!material.has_extension()) return fs::path(material.string() + "." + tag + ".wav");
  fs::path p = material;
  p.replace_extension(tag + ".wav");
  return p;
}

RunningTime pipeline_running_time(void* gst_pipeline) {
  auto* element = GST_ELEMENT(gst_object_ref(gst_pipeline));
  std::shared_ptr<GstElement> held(element, [](GstElement* e) { gst_object_unref(e); });
  return [held]() -> std::optional<std::uint64_t> {
    GstClock* clock = gst_element_get_clock(held.get());
    if (!clock) return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(held.get());
    // A base time of 0: the pipeline has not started its running time yet.
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base) || base == 0 ||
        now < base)
      return std::nullopt;
    return now - base;
  };
}

// ---- one channel ----

AudioChannel::AudioChannel(RunningTime running_time, AudioChannelKind kind,
                           const fs::path& material)
    : running_time_(std::move(running_time)), kind_(kind), path_(channel_path(material, kind)) {}

void AudioChannel::open() {
  if (failed_ || writer_) return;
  const std::uint64_t r = running_time_().value_or(0);
  auto created = captures::ChannelWavWriter::create(path_);
  if (!created.ok()) {
    log::error(kAudioLog, "recording audio channel {} failed to create {}: {}", log_name(kind_),
               path_.string(), created.error_text());
    failed_ = true;
    return;
  }
  log::info(kAudioLog, "recording audio channel {} opened {:.2f}s in", log_name(kind_),
            static_cast<double>(r) / 1e9);
  writer_.emplace(std::move(*created));
  start_ns_ = r;
}

void AudioChannel::write(const std::uint8_t* bytes, std::size_t size) {
  if (!writer_ || failed_ || size == 0) return;
  padded_bytes_ = 0;
  if (auto st = writer_->append(bytes, size); !st.ok()) {
    log::error(kAudioLog, "recording audio channel {}: write failed, channel ends here: {}",
               log_name(kind_), st.error_text());
    failed_ = true;
  }
}

void AudioChannel::write_silence(std::size_t bytes) {
  while (bytes > 0 && writer_ && !failed_) {
    const std::size_t n = std::min(bytes, kSilencePiece);
    write(silence_piece().data(), n);
    bytes -= n;
  }
}

std::uint64_t AudioChannel::written_end_ns() const {
  if (!writer_) return start_ns_;
  const std::uint64_t frames = writer_->data_bytes() / kFrameBytes;
  return start_ns_ + static_cast<std::uint64_t>(static_cast<unsigned __int128>(frames) *
                                                1'000'000'000ULL / kRate);
}

void AudioChannel::pad() {
  if (!writer_ || failed_) return;
  const auto r = running_time_();
  const std::uint64_t e = written_end_ns();
  if (!r || *r < e) return;
  const std::uint64_t lag = *r - e;
  if (lag < kPadAfterNs) return;
  const std::uint64_t frames =
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(lag) * kRate / 1'000'000'000ULL);
  const std::uint64_t padded = padded_bytes_;
  write_silence(static_cast<std::size_t>(frames * kFrameBytes));
  if (writer_ && !failed_) padded_bytes_ = padded + frames * kFrameBytes;
}

void AudioChannel::take_back_padding_for(std::size_t bytes) {
  const std::uint64_t padded = std::exchange(padded_bytes_, 0);
  if (padded == 0 || !writer_ || failed_) return;
  const auto r = running_time_();
  if (!r) return;
  const std::uint64_t end =
      written_end_ns() +
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes / kFrameBytes) *
                                 1'000'000'000ULL / kRate);
  if (end <= *r) return;  // the sound keeps time after the silence: the lag was a gap
  const std::uint64_t ahead_frames = static_cast<std::uint64_t>(
      static_cast<unsigned __int128>(end - *r) * kRate / 1'000'000'000ULL);
  if (auto st = writer_->drop_tail(std::min(ahead_frames * kFrameBytes, padded)); !st.ok()) {
    log::error(kAudioLog, "recording audio channel {}: write failed, channel ends here: {}",
               log_name(kind_), st.error_text());
    failed_ = true;
  }
}

bool AudioChannel::ahead_of_time() const {
  return running_time_().value_or(0) + kAheadNs < written_end_ns();
}

void AudioChannel::write_in_time(const std::uint8_t* bytes, std::size_t size) {
  if (!writer_ || ahead_of_time()) return;
  write(bytes, size - size % kFrameBytes);
}

void AudioChannel::write_silence_in_time(std::size_t bytes) {
  if (!writer_ || ahead_of_time()) return;
  write_silence(bytes - bytes % kFrameBytes);
}

std::optional<ChannelRecording> AudioChannel::finish() {
  if (!writer_) return std::nullopt;
  const std::uint64_t data = writer_->data_bytes();
  if (auto st = writer_->finish(); !st.ok())
    log::warn(kAudioLog, "recording audio channel {} not cleanly finalized: {}", log_name(kind_),
              st.error_text());
  writer_.reset();
  if (data > 0) return ChannelRecording{path_, static_cast<double>(start_ns_) / 1e9, kind_};
  std::error_code ec;
  fs::remove(path_, ec);
  return std::nullopt;
}

// ---- switches ----

AudioSwitches::AudioSwitches(std::optional<std::string> device, bool system_audio, bool microphone)
    : device_(std::move(device)), system_audio_(system_audio), microphone_(microphone) {}

void AudioSwitches::apply(const RecordingAudioConfig& config, bool microphone_resolved) {
  system_audio_.store(config.system_audio);
  microphone_.store(microphone_resolved);
  std::lock_guard lock(mu_);
  if (device_ != config.mic_device_id) {
    device_ = config.mic_device_id;
    generation_.fetch_add(1);
  }
}

std::pair<std::optional<std::string>, std::uint64_t> AudioSwitches::device() const {
  std::lock_guard lock(mu_);
  return {device_, generation_.load()};
}

// ---- threads ----

namespace {

// Writes sound a capture delivered at once, in order, after taking back the padding it
// replaces; while the recording is paused, silence of each piece's length in its place.
// `store_level` keeps each piece's level for the meter (0 while paused).
template <class StoreLevel>
void write_delivered(AudioChannel& channel, const std::vector<std::span<const std::uint8_t>>& pieces,
                     const std::atomic<bool>& paused, StoreLevel store_level) {
  std::size_t bytes = 0;
  for (const auto& piece : pieces) bytes += piece.size();
  channel.take_back_padding_for(bytes);
  for (const auto& piece : pieces) {
    if (paused.load()) {
      store_level(0.0F);
      channel.write_silence_in_time(piece.size());
    } else {
      store_level(audio_capture::audio_level_of_bytes(piece.data(), piece.size()));
      channel.write_in_time(piece.data(), piece.size());
    }
  }
}

void run_system_audio_channel(AudioChannel& channel, audio_capture::HostAudio& host,
                              const ChannelThreadArgs& args,
                              std::shared_ptr<audio_capture::HostAudioSubscription> sub) {
  using Clock = std::chrono::steady_clock;
  if (sub) {
    // Sound from before the recording's clock runs is not the recording's.
    while (sub->receive(std::chrono::milliseconds(0))) {
    }
  }
  std::optional<Clock::time_point> resubscribe_at;
  while (!args.stop->load()) {
    if (!args.switches->system_audio()) {
      sub.reset();
      std::this_thread::sleep_for(kRound);
      channel.pad();
      continue;
    }
    if (!sub && (!resubscribe_at || Clock::now() >= *resubscribe_at)) {
      sub = host.subscribe();
      resubscribe_at.reset();
    }
    channel.open();
    if (!sub) {
      std::this_thread::sleep_for(kRound);
      channel.pad();
      continue;
    }
    bool closed = false;
    auto chunk = sub->receive(kRound, &closed);
    if (!chunk) {
      if (closed) {
        sub.reset();
        resubscribe_at = Clock::now() + kResubscribeAfter;
      }
      channel.pad();
      continue;
    }
    // What the capture holds already comes with it, and the whole of it decides how much of
    // a padding it takes back.
    std::vector<audio_capture::Chunk> burst{std::move(*chunk)};
    std::vector<std::span<const std::uint8_t>> pieces{*burst.front()};
    std::size_t burst_bytes = burst.front()->size();
    while (burst_bytes < kBurstBytes) {
      auto more = sub->receive(std::chrono::milliseconds(0));
      if (!more) break;
      burst_bytes += (*more)->size();
      pieces.emplace_back(**more);
      burst.push_back(std::move(*more));
    }
    write_delivered(channel, pieces, *args.paused,
                    [&](float level) { args.levels->store_system(level); });
  }
  // The take ended: the sound the capture delivered before it is the take's, and the file
  // reaches the take's end, which a thread held up on a busy machine had not written yet.
  if (sub && args.switches->system_audio()) {
    std::vector<audio_capture::Chunk> rest;
    std::vector<std::span<const std::uint8_t>> pieces;
    while (auto more = sub->receive(std::chrono::milliseconds(0))) {
      pieces.emplace_back(**more);
      rest.push_back(std::move(*more));
    }
    if (!pieces.empty()) {
      write_delivered(channel, pieces, *args.paused,
                      [&](float level) { args.levels->store_system(level); });
    }
  }
  channel.pad();
}

void capture_microphone(AudioChannel& channel, const ChannelThreadArgs& args) {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<audio_capture::MicrophoneCapture> capture;
  std::optional<std::uint64_t> last_generation;
  std::uint64_t capture_generation = 0;
  auto back_off = std::chrono::milliseconds(500);
  std::optional<Clock::time_point> deadline;
  std::vector<std::uint8_t> bytes;
  while (!args.stop->load()) {
    auto [device, generation] = args.switches->device();
    if (capture && capture->ended()) {
      log::warn(kAudioLog, "recording: microphone capture ended; reopening");
      capture.reset();
      last_generation.reset();
    }
    if (!args.switches->microphone()) {
      capture.reset();
      back_off = std::chrono::milliseconds(500);
      deadline.reset();
      std::this_thread::sleep_for(kRound);
      channel.pad();
      continue;
    }
    channel.open();
    const bool changed = last_generation != generation;
    // A capture of an earlier device stays in use while a switch to another is pending.
    if (!capture || capture_generation != generation) {
      if (changed) back_off = std::chrono::milliseconds(500);
      if (changed || !deadline || Clock::now() >= *deadline) {
        auto opened = audio_capture::open_microphone_capture(device);
        if (opened.ok()) {
          capture = std::move(*opened);
          capture_generation = generation;
          back_off = std::chrono::milliseconds(500);
          deadline.reset();
        } else {
          log::warn(kAudioLog, "recording: microphone capture failed (retrying in {}): {}",
                    short_duration(back_off), opened.error_text());
          deadline = Clock::now() + back_off;
          back_off = std::min(2 * back_off, std::chrono::milliseconds(16000));
        }
      }
      if (!capture) {
        std::this_thread::sleep_for(kRound);
        channel.pad();
        last_generation = generation;
        continue;
      }
    }
    switch (capture->pull(kRound, bytes)) {
      case audio_capture::MicrophoneCapture::Pull::samples: {
        // As for the system audio: the buffers the capture holds already come with this one.
        std::vector<std::vector<std::uint8_t>> burst{bytes};
        std::size_t burst_bytes = bytes.size();
        while (burst_bytes < kBurstBytes && capture->pull(std::chrono::milliseconds(0), bytes) ==
                                                audio_capture::MicrophoneCapture::Pull::samples) {
          burst_bytes += bytes.size();
          burst.push_back(bytes);
        }
        write_delivered(channel, {burst.begin(), burst.end()}, *args.paused,
                        [&](float level) { args.levels->store_microphone(level); });
        break;
      }
      case audio_capture::MicrophoneCapture::Pull::none:
      case audio_capture::MicrophoneCapture::Pull::unreadable:
        channel.pad();
        break;
    }
    last_generation = generation;
  }
  // As for the system audio: what the capture holds is written, and the file padded to the
  // take's end.
  if (capture && args.switches->microphone()) {
    std::vector<std::vector<std::uint8_t>> rest;
    while (capture->pull(std::chrono::milliseconds(0), bytes) ==
           audio_capture::MicrophoneCapture::Pull::samples) {
      rest.push_back(bytes);
    }
    if (!rest.empty()) {
      write_delivered(channel, {rest.begin(), rest.end()}, *args.paused,
                      [&](float level) { args.levels->store_microphone(level); });
    }
  }
  channel.pad();
}

}  // namespace

std::string short_duration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

ChannelWorker::~ChannelWorker() {
  if (thread_.joinable()) thread_.join();
}

std::optional<ChannelRecording> ChannelWorker::join() {
  if (!thread_.joinable()) return std::nullopt;
  thread_.join();
  return result_ ? std::move(*result_) : std::nullopt;
}

Result<ChannelWorker> spawn_system_audio_channel(
    AudioChannel channel, audio_capture::HostAudio& host, ChannelThreadArgs args,
    std::unique_ptr<audio_capture::HostAudioSubscription> early) {
  ChannelWorker w;
  w.result_ = std::make_shared<std::optional<ChannelRecording>>();
  try {
    w.thread_ = base::spawn_named(
        "orvane-recording-audio",
        [result = w.result_, channel = std::make_shared<AudioChannel>(std::move(channel)), &host,
         args,
         early =
             std::shared_ptr<audio_capture::HostAudioSubscription>(std::move(early))]() mutable {
          run_system_audio_channel(*channel, host, args, std::move(early));
          *result = channel->finish();
        });
  } catch (const std::exception& e) {
    return fail(std::string("spawning the system audio channel: ") + e.what());
  }
  return w;
}

Result<ChannelWorker> spawn_microphone_channel(AudioChannel channel, ChannelThreadArgs args) {
  ChannelWorker w;
  w.result_ = std::make_shared<std::optional<ChannelRecording>>();
  try {
    w.thread_ = base::spawn_named(
        "orvane-recording-mic",
        [result = w.result_, channel = std::make_shared<AudioChannel>(std::move(channel)), args] {
          capture_microphone(*channel, args);
          *result = channel->finish();
        });
  } catch (const std::exception& e) {
    return fail(std::string("spawning the microphone channel: ") + e.what());
  }
  return w;
}

}  // namespace orvane::recording
