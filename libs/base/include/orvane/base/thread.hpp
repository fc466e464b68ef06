// Named threads and the report of a job that ends abnormally.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "orvane/base/sync.hpp"

namespace orvane::base {

// What is known of a job that ended with an escaping exception (or a fatal signal).
struct PanicInfo {
  std::string thread_name;  // "<unnamed>" when the thread has no name
  std::string message;      // "a panic carrying no message" when nothing was said
  std::string location;     // "file:line:column", or empty
};

using PanicHandler = std::function<void(const PanicInfo&)>;

// Installs the process-wide handler and answers the one it replaced.
PanicHandler set_panic_handler(PanicHandler handler);
// Calls the installed handler; without one, writes the report to standard error.
void report_panic(const PanicInfo& info);
// The default report: "thread '<name>' panicked at <location>:\n<message>".
std::string panic_text(const PanicInfo& info);

// The full name of the calling thread as given to spawn_named or set_thread_name;
// empty when it has none.
const std::string& current_thread_name();

// The cores the calling thread may run on (its affinity, as taskset or a container's cpuset
// sets it), at least 1: what work split across threads should be sized from, where the
// machine's core count may be several times more.
unsigned usable_cores();
// Names the calling thread: the full name is kept, the OS gets its first 15 bytes.
void set_thread_name(std::string_view name);

// What an escaped exception says: its what(), a thrown text, or empty when it says nothing.
std::string exception_message(std::exception_ptr ep);

// What a thread has had of the cores so far, in nanoseconds: its time on one, and its time
// ready to run but queued for one (-1 when the kernel does not say).
struct CoreTime {
  std::int64_t ran = -1;
  std::int64_t queued = -1;
};
// Thread `tid` of this process: its time on a core from its CPU clock `cpu_clock`, its time
// queued from the scheduler's figures for it.
CoreTime core_time_of(pid_t tid, clockid_t cpu_clock);
// The calling thread's.
CoreTime core_time_of_this_thread();
// Process `pid`'s, over all its threads, from the scheduler's figures; -1s when they cannot
// be read (the process is gone, or not ours to read).
CoreTime core_time_of_process(pid_t pid);

// Runs `body` with every exception caught and reported as a panic of this thread.
// Answers false when the body ended abnormally.
bool run_contained(const std::function<void()>& body);

// Starts a thread under `name` whose body is contained: an exception escaping it is
// reported through the panic handler and ends only that thread.
std::thread spawn_named(std::string name, std::function<void()> body);

// A named thread owned by its holder. Its body gets a token that is cancelled when the
// thread is to end; stop() cancels it and joins the thread, and so do the destructor and
// a move-assignment over a running thread. Whatever else wakes the body (closing a queue
// it waits on) is done by the holder before stop(). Never stopped from its own thread.
class OwnedThread {
 public:
  OwnedThread() = default;
  OwnedThread(std::string name, std::function<void(const CancelToken&)> body);
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&& other) noexcept;
  ~OwnedThread();
  OwnedThread(const OwnedThread&) = delete;
  OwnedThread& operator=(const OwnedThread&) = delete;

  bool running() const { return thread_.joinable(); }
  const CancelToken& token() const { return stop_; }
  // Cancels the token and waits for the body to return; from the body itself (its last
  // owner let go on this thread) it cannot wait and the thread ends when the body returns.
  void stop();
  // Cancels the token and hands the thread to the reaper, which joins it once the body has
  // returned: never waits.
  void let_go();

 private:
  CancelToken stop_;
  std::thread thread_;
};

// Joins `thread` once it has ended, on the process's reaper thread. For a thread whose last
// owner lets go of it on that thread itself: it cannot wait for its own end.
void join_when_ended(std::thread thread);

// One-shot jobs, each on a named thread of its own, owned by the group. Starting a job joins
// those that have ended; join_all() and the destructor wait for every job still running.
// A job that ends its own group is handed to the reaper rather than waited for.
class JobThreads {
 public:
  JobThreads() = default;
  ~JobThreads();
  JobThreads(const JobThreads&) = delete;
  JobThreads& operator=(const JobThreads&) = delete;

  // Starts `body` (contained, as with spawn_named) on a thread named `name`. Throws
  // std::system_error when no thread can be started.
  void start(std::string name, std::function<void()> body);
  // Waits for every job started so far.
  void join_all();
  // How many jobs have not been joined yet (ended ones included until the next start).
  std::size_t held() const;

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> ended;
    std::thread thread;
  };
  mutable std::mutex mu_;
  std::vector<Job> jobs_;
};

// As spawn_named, with a stack of the given size in bytes. The thread is detached
// unless `joinable` is set, in which case join it with join_thread.
struct NativeThread {
  unsigned long handle = 0;
  bool joinable = false;
};
NativeThread spawn_named_with_stack(std::string name, std::size_t stack_bytes,
                                    std::function<void()> body);
void join_thread(NativeThread& thread);

}  // namespace orvane::base
