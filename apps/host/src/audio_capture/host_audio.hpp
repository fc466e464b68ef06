// What the computer plays, captured once and shared. Each listener subscribes and gets
// chunks of interleaved little-endian 32-bit float stereo at 48 kHz on a queue of its own
// (32 chunks; a listener that falls behind misses chunks, the others do not). One capture
// thread runs while anyone listens: the default output's monitor of the sound server (its
// mix holds this program's own sound too), or a 440 Hz tone when ORVANE_RECORD_SYS_TESTSRC
// is set. Other sample layouts are converted to the one above.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::audio_capture {

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::size_t kFrameBytes = 8;
inline constexpr std::size_t kQueueChunks = 32;

// One shared, immutable piece of sound; whole frames only.
using Chunk = std::shared_ptr<const std::vector<std::uint8_t>>;

// How packets are laid out as the device delivers them.
enum class SampleKind : std::uint8_t { S16, S24, S24_32, S32, F32, F64 };
struct Shape {
  SampleKind sample = SampleKind::F32;
  std::uint32_t rate = kRate;
  std::uint16_t channels = 2;
  bool operator==(const Shape&) const = default;
};
inline constexpr Shape kTargetShape{};
// "S16LE", "S24LE", "S24_32LE", "S32LE", "F32LE", "F64LE".
const char* gst_format_name(SampleKind kind);
std::optional<SampleKind> sample_kind_of(std::string_view gst_format);
// "Shape { sample: S16, rate: 44100, channels: 2 }"
std::string to_string(const Shape& shape);

// A bounded queue of chunks; closed when its capture ended by itself.
class ChunkQueue {
 public:
  enum class Offer : std::uint8_t { accepted, full, gone };
  Offer offer(const Chunk& chunk);
  void close();
  // A chunk, or none after `wait` (closed: sets `*closed`).
  std::optional<Chunk> receive(std::chrono::milliseconds wait, bool* closed = nullptr);
  void detach() {
    std::lock_guard lock(mu_);
    receiver_gone_ = true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Chunk> chunks_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

class HostAudio;

// What a listener holds; dropping it unsubscribes (and, for the last listener, stops and
// joins the capture thread).
class HostAudioSubscription {
 public:
  HostAudioSubscription(HostAudioSubscription&&) = delete;
  HostAudioSubscription& operator=(HostAudioSubscription&&) = delete;
  ~HostAudioSubscription();
  struct Core;  // the registry shared by HostAudio and its subscriptions
  // A chunk within `wait`; none on a time-out or when the capture ended (`*closed` set).
  std::optional<Chunk> receive(std::chrono::milliseconds wait, bool* closed = nullptr) {
    return queue_->receive(wait, closed);
  }

 private:
  friend class HostAudio;
  HostAudioSubscription(std::shared_ptr<Core> core, std::shared_ptr<ChunkQueue> queue,
                        std::uint64_t id)
      : core_(std::move(core)), queue_(std::move(queue)), id_(id) {}
  std::shared_ptr<Core> core_;
  std::shared_ptr<ChunkQueue> queue_;
  std::uint64_t id_;
};

// One per Hub.
class HostAudio {
 public:
  HostAudio();
  ~HostAudio();
  HostAudio(const HostAudio&) = delete;
  HostAudio& operator=(const HostAudio&) = delete;

  // Never fails; a capture thread that cannot start is logged, and the next subscription
  // tries again. A capture thread that ended by itself (the device went away) closes its
  // listeners' queues; the next subscription then starts a new one once the old has ended.
  std::unique_ptr<HostAudioSubscription> subscribe();
  // Offers the chunk to every listener without waiting.
  void broadcast(const Chunk& chunk);
  // Whether a capture thread is running (or has not been joined yet).
  bool capturing() const;

 private:
  std::shared_ptr<HostAudioSubscription::Core> core_;
};

HostAudio& host_audio(hub::Hub& hub);
inline std::unique_ptr<HostAudioSubscription> start_host_audio_capture(hub::Hub& hub) {
  return host_audio(hub).subscribe();
}

// Converts chunks of one layout into the target layout through a small GStreamer pipeline.
class ShapeConverter {
 public:
  static Result<std::unique_ptr<ShapeConverter>> build(const Shape& source);
  ~ShapeConverter();
  ShapeConverter(const ShapeConverter&) = delete;
  ShapeConverter& operator=(const ShapeConverter&) = delete;
  const Shape& source() const { return source_; }
  // Pushes the bytes, then pulls what is converted: the first with a wait of up to 50 ms,
  // then whatever is ready.
  std::vector<Chunk> convert(const std::uint8_t* bytes, std::size_t size);

 private:
  ShapeConverter() = default;
  Shape source_;
  void* pipeline_ = nullptr;  // GstElement*
  void* appsrc_ = nullptr;
  void* appsink_ = nullptr;
};

}  // namespace orvane::audio_capture
