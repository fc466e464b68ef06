// The runtime's blocking pool: threads of its own for work that blocks (file reads and
// writes, pictures and their encoding, recognition, accessibility reads), so that no such
// job ever holds one of the runtime's workers. The pool starts no thread until it is asked
// to, starts one more for a job that finds every thread busy, up to its limit (jobs beyond
// that wait in order for a thread), and lets a thread go after it has been idle for a while.
//
// A task awaits a job with `co_await run_blocking(pool, "name", job)` and is resumed on its
// own executor with the job's value; plain callback code hands a job and its answer to
// `submit_blocking`. A job that throws, or that never runs because the pool stopped first,
// answers the runtime's text for that failure instead of a value (blocking_panicked_text,
// blocking_cancelled_text); a throw is also reported as a panic of the pool's thread.
//
// Jobs that compute (encoding, recognition, hashing) share the machine's cores with the
// runtime's workers. The pool learns which jobs compute by their names: a job that was on a
// core (or ready and queued for one) for most of its length marks its name as computing, and
// one that mostly waited clears it; a job of less than a millisecond changes nothing. At
// most `computing_at_once` computing jobs run at once, half the cores the program may run on
// (at least two) by default, and the others wait in order while waiting jobs pass them: cores stay free, so
// that a worker woken by a socket finds one at once instead of waiting behind jobs that
// compute until the scheduler's next tick. A job handed to the pool by a running job is
// never held back: its parent may be waiting for it.
//
// A wait for a person or a peer does not belong here: it holds no thread at all (a timer
// or a completion handler resumes the task that waits).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orvane/base/result.hpp"

namespace orvane::runtime {

inline constexpr std::size_t kBlockingThreadLimit = 64;
inline constexpr std::chrono::milliseconds kBlockingIdleKeep{10'000};

// The runtime's texts for a blocking job that handed back no value.
std::string blocking_panicked_text(std::string_view job, std::string_view message);
std::string blocking_cancelled_text(std::string_view job);

class BlockingPool {
 public:
  struct Options {
    std::string name = "orvane-blocking";  // threads are "<name>-<n>"
    std::size_t max_threads = kBlockingThreadLimit;
    std::chrono::milliseconds idle_keep = kBlockingIdleKeep;
    std::size_t computing_at_once = 0;  // 0: half the cores the program may run on, at least 2
  };
  static std::shared_ptr<BlockingPool> start(Options options);
  static std::shared_ptr<BlockingPool> start() { return start(Options{}); }
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // How a job ended: nothing when it returned, else the runtime's text for its failure.
  using Done = std::function<void(Status)>;
  // Runs `job` on a thread of the pool, then `done` (when given) on that thread. When the pool has
  // stopped, or no thread can be started while none runs, `done` is called at once on the
  // calling thread with the text of that failure.
  void submit(std::string name, std::function<void()> job, Done done);

  struct Counts {
    std::size_t threads = 0;    // alive
    std::size_t busy = 0;       // running a job
    std::size_t queued = 0;     // waiting for a thread, or held back as computing
    std::size_t computing = 0;  // running a job whose name is known to compute
  };
  Counts counts() const;
  std::size_t max_threads() const;
  std::size_t computing_at_once() const;

  // Answers every job still queued with the cancelled text, then waits up to `grace` for
  // the running ones to end; a thread still running after that is left to end by itself.
  // Safe to call more than once and from a job (which is then not waited for).
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  struct State;
  BlockingPool() = default;
  std::shared_ptr<State> state_;
};

namespace detail {
template <class R>
struct Blocked {
  using type = Result<R>;
};
template <class R>
struct Blocked<Result<R>> {
  using type = Result<R>;
};
template <>
struct Blocked<void> {
  using type = Status;
};
}  // namespace detail

// What awaiting a job of type F gives: Result<T> for a job answering T or Result<T>,
// Status for a job answering nothing. Its error is the job's own or the runtime's text.
template <class F>
using blocked_t = typename detail::Blocked<std::invoke_result_t<F&>>::type;

// Runs `job` on `pool` and calls `done` with its outcome on the pool's thread (or at once,
// see BlockingPool::submit).
template <class F>
void submit_blocking(BlockingPool& pool, std::string name, F job,
                     std::function<void(blocked_t<F>)> done) {
  using Out = blocked_t<F>;
  auto work = std::make_shared<F>(std::move(job));
  auto out = std::make_shared<std::optional<Out>>();
  pool.submit(
      std::move(name),
      [work, out] {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
          (*work)();
          out->emplace();
        } else {
          out->emplace((*work)());
        }
      },
      [out, done = std::move(done)](Status st) {
        if (!st.ok()) {
          done(Out(st.error()));
        } else {
          done(std::move(**out));
        }
      });
}

// A job that shows the latest state of something (a page refreshed from what the program
// holds now), asked for by code that must not wait for it. `ask` hands it to the pool, or,
// while it runs or waits there, has it run once more after that run: a burst of asks makes
// at most two runs, and the last run starts after the last ask. Without a pool it runs at
// once on the asking thread.
class LatestJob : public std::enable_shared_from_this<LatestJob> {
 public:
  static std::shared_ptr<LatestJob> create(std::shared_ptr<BlockingPool> pool, std::string name,
                                           std::function<void()> job);
  void ask();

 private:
  LatestJob(std::shared_ptr<BlockingPool> pool, std::string name, std::function<void()> job);
  void run();

  std::weak_ptr<BlockingPool> pool_;
  const bool pooled_;
  const std::string name_;
  const std::function<void()> job_;
  std::mutex mu_;
  bool handed_ = false;  // on the pool, waiting or running
  bool again_ = false;   // asked for while handed
};

// Awaits `job` run on `pool`; the awaiting task resumes on its own executor.
template <class F>
boost::asio::awaitable<blocked_t<F>> run_blocking(BlockingPool& pool, std::string name, F job) {
  using Out = blocked_t<F>;
  // Not a coroutine itself: the operation it starts is what the task awaits.
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(Out)>(
      [&pool, name = std::move(name), job = std::move(job)](auto handler) mutable {
        using H = decltype(handler);
        auto held = std::make_shared<H>(std::move(handler));
        submit_blocking(pool, std::move(name), std::move(job), [held](Out value) {
          auto ex = boost::asio::get_associated_executor(*held);
          boost::asio::post(ex, [held, value = std::move(value)]() mutable {
            std::move (*held)(std::move(value));
          });
        });
      },
      boost::asio::use_awaitable);
}

}  // namespace orvane::runtime
