// The one thread of the process that reads the accessibility bus (AT-SPI). It holds the
// process's reading connection (atspi_bus.hpp) and follows the announcements it asked for
// on a main context of its own; every service that reads the bus hands its work to this
// thread and waits for it. The thread is started on first use and runs until the process
// ends. Link orvane_platform_atspi.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/atspi/atspi_bus.hpp"

namespace orvane::platform::atspi {

class Worker {
 public:
  // The process's worker, started (and connected) on first use.
  static Worker& get();

  // Whether the bus could be reached; without it no job runs.
  bool usable() const { return usable_; }

  // Runs `job` on the worker thread with the bus (connected again first when it was lost)
  // and waits at most `wait` for it to finish. False when the bus is not usable or the job
  // did not finish in time; a late job still runs later, so it must hold (by shared
  // pointer) whatever it touches.
  bool run(std::function<void(Bus&)> job, std::chrono::milliseconds wait);

  // A reader of the worker's connection for the calling thread, each call waiting at most
  // `call_timeout_ms`: reads of several windows run side by side on their own threads, and
  // an application that does not answer holds only the thread that asked it. None when the
  // bus is not usable.
  std::unique_ptr<Bus> reader(int call_timeout_ms);

 private:
  Worker();
  // On the worker thread: the bus, connected again when it was lost.
  Bus& bus();

  void* context_ = nullptr;  // the thread's GMainContext
  Bus* bus_ = nullptr;       // replaced on the worker thread only, under view_mu_
  std::mutex view_mu_;
  bool usable_ = false;
};

}  // namespace orvane::platform::atspi
