// The attach tracker: one thread, "attach-track", that reads the poses of every bound
// target (a whole window or an element inside one) at an adaptive rate and sends each
// change to the source's overlay page ("overlay:attach-poses") and to in-process
// subscribers. 16 ms ticks while something moves (until 350 ms after the last change, kick
// or wheel scroll over a bound window), 250 ms otherwise, 1 s with nothing bound.
//
// Binders: the overlay page binds under its source's text, a client session under a
// number of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "orvane/base/sync.hpp"
#include "window_track/attach.hpp"

namespace orvane::window_track {

using AttachBinder = std::variant<std::string, std::uint64_t>;

struct AttachPosesUpdate {
  std::string source;
  std::vector<AttachPose> poses;
  std::vector<std::string> gone;
};

// {"poses": [...], "gone": [...]}
json::Value attach_poses_payload(const std::vector<AttachPose>& poses, const std::vector<std::string>& gone);

// The bound sources with their ids, one group per source, sorted by source.
using AttachGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct AttachTrackHooks {
  // Reads the poses of a source's ids.
  std::function<AttachPoseRead(const std::string& source, const std::vector<std::string>& ids, PoseReadTiming)>
      read;
  // Hands the bound groups to the hint worker.
  std::function<void(const AttachGroups& groups)> hint_targets;
  // Watches wheel scrolls while something is bound: the handle keeps the watch.
  std::function<std::shared_ptr<void>(std::function<void(double x, double y)> on_scroll)> watch_scrolls;
};

class AttachTracker {
 public:
  using ServicesLookup = std::function<std::shared_ptr<const TrackServices>()>;
  AttachTracker(ServicesLookup services, AttachTrackHooks hooks);
  ~AttachTracker();
  AttachTracker(const AttachTracker&) = delete;
  AttachTracker& operator=(const AttachTracker&) = delete;

  // Sets (or, with no ids, clears) a binder's binding; the same binding again changes
  // nothing. The first effective change starts the thread.
  void bind(const AttachBinder& binder, const std::string& source, const std::vector<std::string>& ids);
  void unbind(const AttachBinder& binder);
  // Something may have moved (only a clear-to-set change wakes the tracker).
  void kick();
  // Content inside a bound window may have moved without the window.
  void content_changed();
  void note_scroll(double x, double y);
  void notify();
  base::BroadcastReceiver<AttachPosesUpdate> subscribe();

 private:
  std::uint64_t wait(std::uint64_t last, std::chrono::steady_clock::time_point start,
                     std::chrono::milliseconds timeout);
  void loop();

  ServicesLookup services_;
  AttachTrackHooks hooks_;
  std::mutex bind_mu_;
  std::map<AttachBinder, std::pair<std::string, std::vector<std::string>>> bindings_;
  std::atomic<std::uint64_t> binding_generation_{0};
  std::mutex wake_mu_;
  std::condition_variable wake_cv_;
  std::uint64_t wake_ = 0;
  bool stopping_ = false;
  std::mutex scroll_mu_;
  std::optional<std::pair<double, double>> scroll_;
  std::atomic<bool> kicked_{false};
  std::atomic<bool> content_changed_{false};
  base::Broadcast<AttachPosesUpdate> updates_{64};
  std::once_flag start_;
  std::thread thread_;
};

// The program's tracker (poses through attach_poses(), hints through attach_hints()).
AttachTracker& attach_tracker();
// The same once made and until it goes at exit; null otherwise (for callbacks from other
// threads).
AttachTracker* program_attach_tracker();
// Installs how the program's tracker watches wheel scrolls (before its first binding).
void install_scroll_watch(
    std::function<std::shared_ptr<void>(std::function<void(double x, double y)> on_scroll)> watch);

}  // namespace orvane::window_track
