#include "runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "orvane/base/stall_watch.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/blocking.hpp"
#include "runtime/time_slice.hpp"

namespace orvane::runtime {

struct Runtime::State {
  boost::asio::io_context io;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::vector<std::thread> workers;
  std::vector<std::thread::id> worker_ids;
  std::mutex stop_mu;
  std::atomic<bool> stopping{false};
  std::shared_ptr<BlockingPool> blocking;
};

Runtime::Runtime() : state_(std::make_shared<State>()) {}

std::shared_ptr<Runtime> Runtime::start(std::size_t threads, std::string name) {
  std::shared_ptr<Runtime> rt(new Runtime());
  State& s = *rt->state_;
  s.guard.emplace(boost::asio::make_work_guard(s.io));
  s.blocking = BlockingPool::start(BlockingPool::Options{"orvane-blocking"});
  threads = std::max<std::size_t>(threads, 1);
  for (std::size_t i = 0; i < threads; ++i) {
    // Each worker shares the state it runs: see stop() for the one that outlives its owner.
    s.workers.push_back(base::spawn_named(name + "-" + std::to_string(i + 1), [state = rt->state_] {
      State& s = *state;
      use_short_time_slices();
      base::stall::watch_this_thread();
      // A job that ends abnormally is reported by run_contained; the worker runs on.
      while (!s.stopping.load()) {
        bool finished = false;
        base::run_contained([&] {
          s.io.run();
          finished = true;
        });
        base::stall::idle();  // a job that ended abnormally left its mark
        if (finished) break;
      }
      base::stall::unwatch_this_thread();
    }));
    s.worker_ids.push_back(s.workers.back().get_id());
  }
  return rt;
}

Runtime::~Runtime() {
  stop();
}

bool Runtime::post(std::function<void()> job) {
  return post("a runtime job", std::move(job));
}

bool Runtime::post(std::string_view name, std::function<void()> job) {
  if (state_->stopping.load()) return false;
  if (!base::stall::enabled()) {
    boost::asio::post(state_->io, std::move(job));
  } else {
    boost::asio::post(state_->io, [name = std::string(name), job = std::move(job)] {
      base::stall::JobScope scope(name);
      job();
    });
  }
  return true;
}

BlockingPool& Runtime::blocking() {
  return *state_->blocking;
}

std::shared_ptr<BlockingPool> Runtime::blocking_pool() {
  return state_->blocking;
}

boost::asio::io_context& Runtime::io() {
  return state_->io;
}

bool Runtime::on_worker() const {
  const auto me = std::this_thread::get_id();
  return std::find(state_->worker_ids.begin(), state_->worker_ids.end(), me) !=
         state_->worker_ids.end();
}

std::size_t Runtime::threads() const {
  return state_->workers.size();
}

void Runtime::stop() {
  std::lock_guard lock(state_->stop_mu);
  state_->stopping.store(true);
  // Jobs still waiting for the pool are answered first; their answers go nowhere once the
  // workers are gone.
  state_->blocking->stop();
  state_->guard.reset();
  state_->io.stop();
  const auto me = std::this_thread::get_id();
  for (auto& t : state_->workers) {
    if (!t.joinable()) continue;
    // The last owner may let go on a worker (a job holding the runtime), and a thread
    // cannot join itself: that worker is joined by the reaper. It shares the state it runs,
    // so it ends safely as soon as its job returns.
    if (t.get_id() == me) {
      base::join_when_ended(std::move(t));
    } else {
      t.join();
    }
  }
}

void spawn_follow_up(Runtime& runtime, base::JobThreads& threads, std::function<void()> job) {
  if (runtime.on_worker() && runtime.post(job)) return;
  try {
    threads.start("orvane-follow-up", job);
  } catch (const std::system_error&) {
    base::run_contained(job);
  }
}

}  // namespace orvane::runtime
