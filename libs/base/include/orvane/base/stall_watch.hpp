// The stall watch: threads that must never wait (the runtime's workers, the GTK main loop)
// mark the job they run, and one watching thread logs a warning when a single job has held
// its thread for longer than the limit (250 ms). The warning names the job and the thread
// and says whether the job waited (its thread barely ran: it blocked on something) or ran
// (its thread was on a core, or ready and queued for one, for much of the time: slow work or
// a starved machine). Only a wait is a fault of the program's design. A thread that waits on
// another process for much of its work (the main loop on the display server) names it: a
// wait while that process was itself queued for a core for half the time or more is told
// apart as the starved peer's, which a busy machine makes and the program cannot help.
//
// Marking a job costs two atomic increments, a clock read and a short lock; the watching
// thread looks at the marks every 50 ms and reads a thread's time on a core and in the run
// queue only for a job it sees running. The watch is on in debug builds and when the environment
// variable ORVANE_STALL_WATCH is "1" (the test kit sets it for every program it starts); elsewhere
// every call is a test of one flag.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::base::stall {

inline constexpr std::chrono::milliseconds kStallLimit{250};
inline constexpr std::string_view kStallLog = "orvane::stall";
// The words of a warning that tell the kinds apart.
inline constexpr std::string_view kWaited = "and waited";
inline constexpr std::string_view kRan = "and ran";
inline constexpr std::string_view kWaitedForStarvedPeer = "and waited for a starved";

// Whether the watch is on in this process.
bool enabled();
// Turns the watch on or off and sets its limit; for tests of the watch itself.
void configure_for_tests(bool on, std::chrono::milliseconds limit = kStallLimit);

// Watches the calling thread until unwatch_this_thread; a thread must be unwatched before
// it ends. Warnings name it `label`, or its thread name without one. Nothing when the
// watch is off.
void watch_this_thread(std::string_view label = {});
void unwatch_this_thread();
// The process the calling thread waits on for much of its work, `label` in the warnings
// ("display server"); its time on a core and queued for one is told beside the thread's. On
// a thread that is not watched, nothing.
void waits_on_process(pid_t pid, std::string_view label);

// Marks the calling thread busy with `job` until the matching idle(). On a thread that is
// not watched, nothing.
void busy(std::string_view job);
void idle();

// A job's span on the calling thread. Inside a span already open it renames the job for
// its own length and keeps the span's start, so the whole time counts.
class JobScope {
 public:
  explicit JobScope(std::string_view job);
  ~JobScope();
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  bool opened_ = false;
  bool renamed_ = false;
  std::string previous_;
};

// The name of a job handed to another thread, known when the program is built: made from a
// string literal only, so that it lives as long as the program and costs the post nothing.
class JobName {
 public:
  consteval JobName(const char* text) : text_(text) {}  // NOLINT: made from literals
  const char* text() const { return text_; }

 private:
  const char* text_;
};

}  // namespace orvane::base::stall
