// The window-work queue: window jobs posted from any thread run on the main thread in the
// order they were posted, one at a time. The thread "orvane-window-work" takes each job off
// the queue, holds it back in 16 ms steps (at most 64) while a web view is being built,
// and hands it to the main thread without waiting for it; it touches no window itself.
#pragma once

#include <functional>
#include <memory>

#include "orvane/base/result.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::platform::shell {
class Shell;
}

namespace orvane::surface {

inline constexpr std::string_view kQueueGone = "the window-work queue is gone";

class WindowWork {
 public:
  using Job = std::function<void()>;
  // A job and the name it holds the main loop under.
  struct Named {
    base::stall::JobName name;
    Job run;
  };
  // `creating` tells whether a web view is being built now.
  WindowWork(std::shared_ptr<platform::shell::Shell> shell, std::function<bool()> creating);
  ~WindowWork();

  // Queues the job; fails with "the window-work queue is gone" once the queue is closed,
  // releasing the job unrun.
  Status post(base::stall::JobName name, Job job);
  // Closes the queue and ends the thread; jobs not yet handed over are dropped.
  void stop();

 private:
  std::shared_ptr<platform::shell::Shell> shell_;
  std::function<bool()> creating_;
  std::shared_ptr<base::Queue<Named>> queue_ = std::make_shared<base::Queue<Named>>();
  base::OwnedThread thread_;
};

}  // namespace orvane::surface
