// Delays and periodic work on the runtime: a job run once after a delay, or again and again
// with a pause between the end of one run and the start of the next, on the runtime's
// workers. No thread sleeps for it.
//
// A Timer owns what it schedules: cancel() drops the runs still to come, stop() (and the
// destructor) also waits for a run in progress to end, unless called from that run.
// A job that must not keep its owner alive holds it weakly.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace orvane::runtime {

class Runtime;

class Timer {
 public:
  // An empty timer: nothing scheduled.
  Timer() = default;
  // Runs `job` once, `delay` from now.
  static Timer after(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds delay,
                     std::function<void()> job);
  // Runs `job` after `first`, then `period` after each run ends.
  static Timer every(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds first,
                     std::chrono::milliseconds period, std::function<void()> job);

  Timer(Timer&&) noexcept;
  // Stops what this timer had scheduled, then takes the other's.
  Timer& operator=(Timer&&) noexcept;
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // Whether runs are still to come (or one is in progress).
  bool active() const;
  // Drops the runs still to come; a run in progress ends on its own.
  void cancel();
  // Drops the runs still to come and waits for a run in progress, unless called from it.
  // Call it holding no lock the job takes.
  void stop();

 private:
  struct State;
  explicit Timer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace orvane::runtime
