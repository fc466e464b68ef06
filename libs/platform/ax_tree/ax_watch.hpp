// The tree watch: tells the tree cache when a watched source's windows may have changed,
// from the applications' own change announcements, instead of reading them on a timer.
// One thread, "ax-watch", turns the watched sources into windows whenever the cache hands
// it a new list, groups the windows by process and follows each process's announcements;
// a group is followed anew only when its windows changed or were not all found. Every
// announcement marks each watched source that holds a window of its group.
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
#include <vector>

#include "orvane/base/thread.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::platform::ax {

// Following one process's announcements, for as long as the object lives.
class AxChangeFollow {
 public:
  virtual ~AxChangeFollow() = default;
};

struct AxFollowed {
  std::unique_ptr<AxChangeFollow> follow;  // none: nothing of the process could be followed
  bool complete = true;                    // every window was found on the bus
};

class AxChangeFeed {
 public:
  virtual ~AxChangeFeed() = default;
  // Follows the change announcements of `windows` (all of process `process`): `changed` may
  // run any number of times, from any thread. None when there is no bus to follow.
  virtual std::optional<AxFollowed> follow(std::uint32_t process, const std::vector<AxWindow>& windows,
                                           std::function<void()> changed) = 0;
};

// The desktop's accessibility bus: a process's announcements are those of its application
// on the bus (all of its windows at once). Link orvane_platform_ax_tree.
std::shared_ptr<AxChangeFeed> atspi_change_feed();

// Follows set by the caller: a process may refuse, a window may be missing; fire() plays an
// announcement of a process.
class MemoryAxChangeFeed : public AxChangeFeed {
 public:
  std::optional<AxFollowed> follow(std::uint32_t process, const std::vector<AxWindow>& windows,
                                   std::function<void()> changed) override;
  void refuse(std::uint32_t process);
  void set_missing(std::uint32_t window, bool missing);
  void set_bus(bool up);
  // Runs the callbacks of the live follows of the process.
  void fire(std::uint32_t process);
  // "<process>:<window>,<window>..." of every follow made, in order.
  std::vector<std::string> follows() const;
  std::size_t live() const;

 private:
  struct Live;
  mutable std::mutex mu_;
  std::set<std::uint32_t> refused_;
  std::set<std::uint32_t> missing_;
  bool bus_ = true;
  std::vector<std::string> follows_;
  std::vector<std::weak_ptr<Live>> live_;
};

class AxTreeWatch {
 public:
  using Mark = std::function<void(const std::string& source)>;
  static constexpr auto kRetryWait = std::chrono::milliseconds(1500);
  static constexpr int kRetryLimit = 4;

  AxTreeWatch(AxSystem system, std::shared_ptr<AxChangeFeed> feed, Mark mark,
              std::chrono::milliseconds retry_wait = kRetryWait);
  ~AxTreeWatch();  // stops following everything and ends the thread
  AxTreeWatch(const AxTreeWatch&) = delete;
  AxTreeWatch& operator=(const AxTreeWatch&) = delete;

  // Replaces the watched sources; starts "ax-watch" on the first call.
  void set_sources(std::vector<std::string> sources);
  // The passes made so far (for tests).
  std::uint64_t passes() const;

 private:
  struct Group {
    std::vector<std::uint32_t> windows;  // sorted
    std::unique_ptr<AxChangeFollow> follow;
    bool complete = false;
  };
  void loop(const base::CancelToken& stop);
  bool pass(std::map<std::uint32_t, Group>& current);

  AxSystem system_;
  std::shared_ptr<AxChangeFeed> feed_;
  Mark mark_;
  std::chrono::milliseconds retry_wait_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<std::vector<std::string>> sources_;
  std::uint64_t changes_ = 0;
  std::uint64_t passes_ = 0;
  bool stopping_ = false;
  base::OwnedThread thread_;
};

// Connects a cache to a watch: the cache's watched sources become the watch's, and the
// watch's marks reach the cache. The watch must outlive the cache's use of it.
void attach_tree_watch(AxTreeCache& cache, const std::shared_ptr<AxTreeWatch>& watch);

}  // namespace orvane::platform::ax
