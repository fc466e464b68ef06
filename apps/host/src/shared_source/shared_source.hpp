// Capture sources shared by several consumers: at most one capture stream per source id,
// whose frames go by shared reference to every subscriber through the subscriber's own
// small queue and delivery thread. The stream runs at the highest frame rate and largest
// size any subscriber asks for, gives frames only when the source changed while every
// subscriber asks for changes only, and is restarted in place when that demand changes. A
// subscriber that joins a running stream of changes is handed its latest frame at once. Its
// frames of a display without alpha are BGRx (ScreenFrame::Layout::Bgrx): a subscriber
// that needs an alpha sets it where it copies or converts the picture.
//
//   SharedSourceRegistry registry(backend);
//   auto sub = subscribe_shared_source(registry, "display:1", {.fps = 30},
//       [](const SharedFrame& f) { ...; return true; });
//   sub.value()->retune(std::pair{1280u, 720u}, 15);
//   sub.value().reset();   // unsubscribes; returns once its delivery thread has ended
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/capture_backend.hpp"

namespace orvane::shared_source {

using screen_capture::CaptureBackend;
using screen_capture::CaptureError;
using screen_capture::CaptureResult;
using screen_capture::ScreenFrame;
// What a subscriber asks of the capture: windows left out, largest output size, frame
// rate, NV12 and pointer flags. Only the first subscriber's windows and flags are used.
using StreamRequest = screen_capture::CaptureOptions;
using OutputSize = std::pair<std::uint32_t, std::uint32_t>;
using SharedFrame = std::shared_ptr<const ScreenFrame>;
// Called on the subscriber's delivery thread; false ends that thread.
using Deliver = std::function<bool(const SharedFrame&)>;
// Called once after the subscriber's last frame when the source's capture ended by itself (its
// window was closed, its display went away): on the delivery thread, or before the subscribe
// returns when the source ended that soon. Never after the subscription was let go of.
using SourceEnded = std::function<void()>;

inline constexpr std::size_t kQueuedFramesPerConsumer = 8;

// The frame rate (at least 1) and largest output size (none: full size) of a worker, and
// whether it gives frames only when the source changed.
struct Arbitrated {
  std::uint32_t fps = 1;
  std::optional<OutputSize> max_output;
  bool changes_only = false;
  bool operator==(const Arbitrated&) const = default;
};
std::string describe(const Arbitrated& a);

struct ConsumerDemand {
  std::uint32_t fps = 1;
  std::optional<OutputSize> max_output;
  bool changes_only = false;
};
// The demand of a consumer list: the largest rate; full size when any consumer (or none)
// asks for it, else the largest width and, separately, the largest height; changes only
// when every consumer asks for them.
Arbitrated arbitrate(const std::vector<ConsumerDemand>& consumers);

class FrameQueue;
struct RegistryState;

// Holds one worker per source id. Subscriptions keep what they need of it alive.
class SharedSourceRegistry {
 public:
  explicit SharedSourceRegistry(std::shared_ptr<CaptureBackend> backend);
  ~SharedSourceRegistry();
  SharedSourceRegistry(const SharedSourceRegistry&) = delete;
  SharedSourceRegistry& operator=(const SharedSourceRegistry&) = delete;

  const std::shared_ptr<CaptureBackend>& backend() const;
  // Whether a worker is held for the source (also one whose capture ended on its own).
  bool running(std::string_view source_id) const;
  // The parameters of the source's worker; none without one.
  std::optional<Arbitrated> arbitrated(std::string_view source_id) const;

  const std::shared_ptr<RegistryState>& state() const { return state_; }

 private:
  std::shared_ptr<RegistryState> state_;
};

// A subscriber's hold on a shared worker; dropping it unsubscribes.
class SharedSubscription {
 public:
  ~SharedSubscription();
  SharedSubscription(const SharedSubscription&) = delete;
  SharedSubscription& operator=(const SharedSubscription&) = delete;

  // Asks for another largest size and rate (0 counts as 1) and answers the worker's
  // parameters afterwards; none when the worker or this consumer is gone.
  std::optional<Arbitrated> retune(std::optional<OutputSize> max_output, std::uint32_t fps);
  const std::string& source_id() const { return source_id_; }
  std::uint64_t consumer_id() const { return consumer_id_; }

  SharedSubscription(std::string source_id, std::shared_ptr<RegistryState> registry,
                     std::shared_ptr<FrameQueue> queue, std::uint64_t consumer_id,
                     std::thread delivery);

 private:
  std::string source_id_;
  std::shared_ptr<RegistryState> registry_;
  std::shared_ptr<FrameQueue> queue_;
  std::uint64_t consumer_id_;
  std::thread delivery_;
};

// Subscribes to the source, starting its capture when no worker runs it: the
// subscription, or the capture start's error (a thread that cannot start: Failed).
CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_shared_source(
    const SharedSourceRegistry& registry, const std::string& source_id,
    StreamRequest request, Deliver deliver, SourceEnded ended = {});

}  // namespace orvane::shared_source
