// The one thread of the process that talks to the accessibility bus (AT-SPI). libatspi is
// not thread-safe and keeps process-wide state (its main context, its caches), so every
// service that reads the bus hands its work to this thread and waits for it. The thread
// is started on first use and runs until the process ends. Link orvane_platform_atspi.
#pragma once

#include <chrono>
#include <functional>

namespace orvane::platform::atspi {

class Worker {
 public:
  // The process's worker, started (and connected) on first use.
  static Worker& get();

  // Whether the bus could be reached; without it no job runs.
  bool usable() const { return usable_; }

  // Runs `job` on the worker thread and waits at most `wait` for it to finish. False when
  // the bus is not usable or the job did not finish in time; a late job still runs
  // later, so it must hold (by shared pointer) whatever it touches.
  bool run(std::function<void()> job, std::chrono::milliseconds wait);

 private:
  Worker();
  void* context_ = nullptr;  // the thread's GMainContext
  bool usable_ = false;
};

}  // namespace orvane::platform::atspi
