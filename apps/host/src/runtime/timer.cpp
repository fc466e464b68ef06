#include "runtime/timer.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio/steady_timer.hpp>

#include "orvane/base/thread.hpp"
#include "runtime/runtime.hpp"

namespace orvane::runtime {

struct Timer::State : std::enable_shared_from_this<Timer::State> {
  State(std::shared_ptr<Runtime> rt, std::function<void()> j,
        std::optional<std::chrono::milliseconds> p)
      : runtime(std::move(rt)), timer(runtime->io()), job(std::move(j)), period(p) {}

  // Arms the wait; `mu` is held.
  void arm_locked(std::chrono::milliseconds delay) {
    timer.expires_after(delay);
    timer.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      self->fire(ec);
    });
  }

  void fire(const boost::system::error_code& ec) {
    std::function<void()> spent;  // let go of outside the lock
    {
      std::lock_guard lock(mu);
      if (ec || cancelled) {
        if (cancelled) spent = release_locked();
        return;
      }
      running = std::this_thread::get_id();
    }
    // Contained: an escaping exception ends this run only, reported as a panic.
    base::run_contained(job);
    {
      std::lock_guard lock(mu);
      if (period && !cancelled) {
        running.reset();
        done.notify_all();
        arm_locked(*period);
        return;
      }
      // The last run: the job is let go of before the run counts as ended, so a stop()
      // waiting for it returns only once nothing the job holds is left.
      cancelled = true;
      spent = std::move(job);
    }
    spent = nullptr;
    std::lock_guard lock(mu);
    running.reset();
    done.notify_all();
  }

  // Hands over the job (and what it holds) once nothing more will run, for the caller to
  // let go of after unlocking `mu`: its captures may take locks of their own.
  std::function<void()> release_locked() {
    if (running) return {};
    return std::move(job);
  }

  std::shared_ptr<Runtime> runtime;  // kept alive while anything is scheduled on it
  boost::asio::steady_timer timer;
  std::function<void()> job;
  const std::optional<std::chrono::milliseconds> period;
  std::mutex mu;
  std::condition_variable done;
  bool cancelled = false;
  std::optional<std::thread::id> running;
};

Timer::Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}

Timer Timer::after(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds delay,
                   std::function<void()> job) {
  auto state = std::make_shared<State>(runtime, std::move(job), std::nullopt);
  std::lock_guard lock(state->mu);
  state->arm_locked(delay);
  return Timer(state);
}

Timer Timer::every(const std::shared_ptr<Runtime>& runtime, std::chrono::milliseconds first,
                   std::chrono::milliseconds period, std::function<void()> job) {
  auto state = std::make_shared<State>(runtime, std::move(job), period);
  std::lock_guard lock(state->mu);
  state->arm_locked(first);
  return Timer(state);
}

Timer::Timer(Timer&& other) noexcept = default;

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

Timer::~Timer() {
  stop();
}

bool Timer::active() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return !state_->cancelled || state_->running.has_value();
}

void Timer::cancel() {
  if (!state_) return;
  std::function<void()> spent;
  std::lock_guard lock(state_->mu);
  state_->cancelled = true;
  state_->timer.cancel();
  spent = state_->release_locked();
}

void Timer::stop() {
  if (!state_) return;
  cancel();
  std::function<void()> spent;
  std::unique_lock lock(state_->mu);
  if (state_->running == std::this_thread::get_id()) return;
  state_->done.wait(lock, [&] { return !state_->running.has_value(); });
  spent = state_->release_locked();
}

}  // namespace orvane::runtime
