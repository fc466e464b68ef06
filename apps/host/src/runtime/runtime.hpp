// The one asynchronous runtime of the program: a Boost.Asio io_context run by a small pool
// of named worker threads. Async commands, servers, peer links and uploads run on it.
//
// The workers ask the scheduler for short turns on a busy core (runtime/time_slice.hpp), so
// that they answer at once beside blocking work that computes.
//
// The workers are watched by the stall watch (orvane/base/stall_watch.hpp): a job that holds
// one for too long is logged under its name. Blocking work goes to `blocking()`.
//
// Jobs posted here run on some worker; an exception escaping a job is reported as a panic
// of that worker and the worker goes on with the next job. Coroutines are spawned on
// `io()` with boost::asio::co_spawn (include runtime/asio.hpp for that).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace orvane::base {
class JobThreads;
}

namespace orvane::runtime {

class BlockingPool;

class Runtime {
 public:
  // Starts `threads` workers (at least one) named "<name>-<n>".
  static std::shared_ptr<Runtime> start(std::size_t threads, std::string name = "orvane-rt");
  // Stops the workers and waits for them; jobs not yet started are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `job` on a worker. Once the runtime is stopping the job is dropped and the answer
  // is false.
  bool post(std::function<void()> job);
  // The same for a job the stall watch names (a command's, a route's name).
  bool post(std::string_view name, std::function<void()> job);
  boost::asio::io_context& io();
  // Whether the calling thread is one of the workers.
  bool on_worker() const;
  std::size_t threads() const;
  // The pool for blocking work (runtime/blocking.hpp); it stops with the runtime.
  BlockingPool& blocking();
  std::shared_ptr<BlockingPool> blocking_pool();
  // Stops and joins the workers (a worker calling it is left to end by itself); safe to
  // call more than once.
  void stop();

 private:
  struct State;
  Runtime();
  std::shared_ptr<State> state_;
};

// Hands work on from where something ended (a fetch's end, say): called on one of the
// runtime's workers, the job is posted to the runtime; called on any other thread, it runs
// on a thread "orvane-follow-up" of `threads`, so the calling thread (a carrier's, a
// callback's) never waits for it. When no thread can be started it runs at once.
void spawn_follow_up(Runtime& runtime, base::JobThreads& threads, std::function<void()> job);

}  // namespace orvane::runtime
