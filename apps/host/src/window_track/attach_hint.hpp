// The attach-hint worker: follows the accessibility announcements of the processes that
// own bound windows, so that a change there kicks the attach tracker at once (and, where
// the content changed, marks the source's accessibility tree stale) instead of waiting for
// its next tick. One thread, "attach-hint", started by the first targets; an incomplete
// pass (a window not found, an element not resolved, a process that accepts no followers)
// is retried after 1.5 s, at most four times in a row.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ax_tree/ax_watch.hpp"
#include "window_track/attach.hpp"

namespace orvane::window_track {

using AttachTargetGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct AttachHintActions {
  std::function<void()> kick;             // something may have moved
  std::function<void()> content_changed;  // content inside a bound window may have moved
  std::function<void(const std::string& source)> mark_stale;
};

class AttachHintWorker {
 public:
  using ServicesLookup = std::function<std::shared_ptr<const TrackServices>()>;
  AttachHintWorker(ServicesLookup services, std::shared_ptr<platform::ax::AxChangeFeed> feed,
                   ReaderFactory readers, AttachHintActions actions,
                   std::chrono::milliseconds retry_wait = std::chrono::milliseconds(1500));
  ~AttachHintWorker();
  AttachHintWorker(const AttachHintWorker&) = delete;
  AttachHintWorker& operator=(const AttachHintWorker&) = delete;

  void set_targets(const AttachTargetGroups& groups);
  // Passes made so far (for tests).
  std::uint64_t passes() const;

 private:
  struct Watch {
    std::vector<std::string> signature;
    std::unique_ptr<platform::ax::AxChangeFollow> follow;
    bool complete = false;
  };
  void loop();
  bool pass(std::map<std::uint32_t, Watch>& watches);

  ServicesLookup services_;
  std::shared_ptr<platform::ax::AxChangeFeed> feed_;
  ReaderFactory readers_;
  AttachHintActions actions_;
  std::chrono::milliseconds retry_wait_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<AttachTargetGroups> targets_;
  std::uint64_t wake_ = 0;
  std::uint64_t passes_ = 0;
  bool stopping_ = false;
  std::once_flag start_;
  std::thread thread_;
};

AttachHintWorker& attach_hints();

}  // namespace orvane::window_track
