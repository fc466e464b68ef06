#include "runtime/blocking.hpp"


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/base/thread.hpp"
#include "runtime/time_slice.hpp"

namespace orvane::runtime {

std::string blocking_panicked_text(std::string_view job, std::string_view message) {
  std::string t = "the blocking task ";
  t += job;
  t += " panicked";
  if (!message.empty()) {
    t += ": ";
    t += message;
  }
  return t;
}

std::string blocking_cancelled_text(std::string_view job) {
  std::string t = "the blocking task ";
  t += job;
  t += " was cancelled";
  return t;
}

namespace {

// A job shorter than this tells nothing of what its name does: a quick read or write on a
// core for all of its length is no reason to hold the next one back.
constexpr std::chrono::milliseconds kJudgedFrom{1};

std::size_t default_computing_at_once() {
  const std::size_t cores = base::usable_cores();
  // At least two: on a machine of two or three cores one computing job at a time held the
  // program's own interactive work (a scrolling capture's looks at its area, its outline
  // coming up) behind an encode of seconds.
  return std::max<std::size_t>(cores / 2, 2);
}

// The pool whose job the calling thread is running, if any.
thread_local const void* t_job_of = nullptr;

}  // namespace

struct BlockingPool::State {
  struct Job {
    std::string name;
    std::function<void()> work;
    BlockingPool::Done done;
    bool from_job = false;  // handed to the pool by one of its running jobs: never held
  };

  // An idle thread, waiting to be woken for a job or to go once idle for long enough.
  struct Idler {
    std::condition_variable cv;
    bool woken = false;
  };

  Options options;
  mutable std::mutex mu;
  // The idle threads, the one that went idle last at the back. A job wakes that one: under a
  // trickle of jobs the same thread takes each, and the others go once idle for long enough,
  // where waking each in turn would keep a pool that grew under load from ever shrinking.
  std::vector<Idler*> idlers;
  std::condition_variable ended;  // a thread ended
  std::deque<Job> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t running = 0;
  std::size_t started = 0;    // for the threads' numbers
  std::size_t computing = 0;  // running jobs whose names compute
  std::set<std::string, std::less<>> computing_names;
  bool stopping = false;
  // Every thread the pool started and not yet joined, with whether its body has returned.
  struct Held {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Held> held;

  // Runs the job and answers whether it computed, from the thread's figures `before` it, or
  // nothing when it was too short to tell.
  std::optional<bool> run_job(Job& job, base::CoreTime before, base::CoreTime& after);
  static void thread_body(const std::shared_ptr<State>& state);

  bool computes_locked(const Job& job) const { return computing_names.contains(job.name); }
  // The first queued job that may run now: a computing one waits while enough others run.
  std::deque<Job>::iterator next_locked() {
    const bool room = computing < options.computing_at_once;
    return std::find_if(queue.begin(), queue.end(),
                        [&](const Job& j) { return room || j.from_job || !computes_locked(j); });
  }

  // Wakes the thread that went idle last (a job came, or room for a held one), or every one
  // (the pool stops, or held jobs may all run).
  void wake_one_locked() {
    if (idlers.empty()) return;
    Idler* w = idlers.back();
    idlers.pop_back();
    w->woken = true;
    w->cv.notify_one();
  }
  void wake_all_locked() {
    for (Idler* w : idlers) {
      w->woken = true;
      w->cv.notify_one();
    }
    idlers.clear();
  }

  void join_ended_locked(std::vector<std::thread>& out) {
    for (auto it = held.begin(); it != held.end();) {
      if (it->done->load()) {
        out.push_back(std::move(it->thread));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
  }
};

std::optional<bool> BlockingPool::State::run_job(Job& job, base::CoreTime before,
                                                 base::CoreTime& after) {
  Status outcome;
  const auto began = std::chrono::steady_clock::now();
  t_job_of = this;
  try {
    job.work();
  } catch (...) {
    base::PanicInfo info;
    info.thread_name = base::current_thread_name();
    info.message = base::exception_message(std::current_exception());
    base::report_panic(info);
    outcome = fail(blocking_panicked_text(job.name, info.message));
  }
  t_job_of = nullptr;
  after = base::core_time_of_this_thread();
  const auto length = std::chrono::steady_clock::now() - began;
  job.work = nullptr;  // what the job held goes before its answer
  if (job.done) base::run_contained([&] { job.done(std::move(outcome)); });
  if (length < kJudgedFrom || before.ran < 0 || after.ran < 0) return std::nullopt;
  // Queued for a core counts as on one: on a busy machine work still reads as work.
  std::int64_t wanted = after.ran - before.ran;
  if (before.queued >= 0 && after.queued >= 0) wanted += after.queued - before.queued;
  return wanted * 2 > std::chrono::duration_cast<std::chrono::nanoseconds>(length).count();
}

namespace {
// The pool the calling thread belongs to, if any.
thread_local const void* t_pool = nullptr;
}  // namespace

void BlockingPool::State::thread_body(const std::shared_ptr<State>& state) {
  auto& s = *state;
  t_pool = state.get();
  // Jobs compute: the usual turns, whatever thread started this one.
  use_usual_time_slices();
  // Read before a job is taken, so that a job starts as soon as it is taken.
  base::CoreTime figures = base::core_time_of_this_thread();
  State::Idler me;
  std::unique_lock lock(s.mu);
  for (;;) {
    auto next = s.next_locked();
    if (next == s.queue.end() && !s.stopping) {
      ++s.idle;
      me.woken = false;
      s.idlers.push_back(&me);
      const auto until = std::chrono::steady_clock::now() + s.options.idle_keep;
      while (!me.woken) {
        if (me.cv.wait_until(lock, until) == std::cv_status::timeout && !me.woken) break;
      }
      --s.idle;
      if (!me.woken) {
        // Idle for long enough: this thread goes, unless a job came as it timed out.
        std::erase(s.idlers, &me);
        next = s.next_locked();
        if (next == s.queue.end() || s.stopping) break;
      } else {
        // Woken: the job may have gone to a thread that came free first.
        continue;
      }
    }
    if (next == s.queue.end()) break;  // stopping
    Job job = std::move(*next);
    s.queue.erase(next);
    const bool counted = s.computes_locked(job);
    if (counted) ++s.computing;
    ++s.running;
    lock.unlock();
    // The figures after a job are those before the next one.
    const std::optional<bool> computed = s.run_job(job, figures, figures);
    lock.lock();
    --s.running;
    if (counted) {
      --s.computing;
      s.wake_one_locked();  // room for a computing job held back
    }
    if (computed && *computed) {
      s.computing_names.insert(job.name);
    } else if (computed && s.computing_names.erase(job.name) != 0) {
      s.wake_all_locked();  // its jobs held back may all run
    }
  }
  --s.threads;
  s.ended.notify_all();
}

std::shared_ptr<BlockingPool> BlockingPool::start(Options options) {
  std::shared_ptr<BlockingPool> pool(new BlockingPool());
  pool->state_ = std::make_shared<State>();
  options.max_threads = std::max<std::size_t>(options.max_threads, 1);
  if (options.computing_at_once == 0) options.computing_at_once = default_computing_at_once();
  pool->state_->options = std::move(options);
  return pool;
}

BlockingPool::~BlockingPool() {
  stop();
}

void BlockingPool::submit(std::string name, std::function<void()> job, Done done) {
  State& s = *state_;
  std::vector<std::thread> ended;
  std::optional<std::string> refused;
  {
    std::unique_lock lock(s.mu);
    s.join_ended_locked(ended);
    if (s.stopping) {
      refused = blocking_cancelled_text(name);
    } else {
      s.queue.push_back(
          State::Job{std::move(name), std::move(job), std::move(done), t_job_of == &s});
      // One more thread when every thread is taken by a job already queued or running.
      if (s.idle < s.queue.size() && s.threads < s.options.max_threads) {
        auto flag = std::make_shared<std::atomic<bool>>(false);
        try {
          std::thread t = base::spawn_named(s.options.name + "-" + std::to_string(++s.started),
                                            [state = state_, flag] {
                                              State::thread_body(state);
                                              flag->store(true);
                                            });
          ++s.threads;
          s.held.push_back(State::Held{std::move(t), flag});
        } catch (const std::system_error& e) {
          if (s.threads == 0) {
            // Nothing would ever run it: answer now rather than leave it queued.
            State::Job lost = std::move(s.queue.back());
            s.queue.pop_back();
            done = std::move(lost.done);
            refused = blocking_panicked_text(
                lost.name, std::string("no thread could be started (") + e.what() + ")");
          }
        }
      }
      if (!refused) s.wake_one_locked();
    }
  }
  for (auto& t : ended) t.join();
  if (refused && done) done(fail(*refused));
}

BlockingPool::Counts BlockingPool::counts() const {
  std::lock_guard lock(state_->mu);
  return Counts{state_->threads, state_->running, state_->queue.size(), state_->computing};
}

std::size_t BlockingPool::max_threads() const {
  return state_->options.max_threads;
}

std::size_t BlockingPool::computing_at_once() const {
  return state_->options.computing_at_once;
}

void BlockingPool::stop(std::chrono::milliseconds grace) {
  if (!state_) return;
  State& s = *state_;
  std::deque<State::Job> dropped;
  std::vector<State::Held> held;
  {
    std::unique_lock lock(s.mu);
    s.stopping = true;
    dropped.swap(s.queue);
    s.wake_all_locked();
  }
  for (auto& job : dropped) {
    if (job.done) base::run_contained([&] { job.done(fail(blocking_cancelled_text(job.name))); });
  }
  dropped.clear();
  {
    std::unique_lock lock(s.mu);
    // A job stopping its own pool does not wait for itself.
    const std::size_t own = t_pool == state_.get() ? 1 : 0;
    s.ended.wait_for(lock, grace, [&] { return s.threads <= own; });
    held.swap(s.held);
  }
  const auto me = std::this_thread::get_id();
  for (auto& h : held) {
    if (!h.thread.joinable()) continue;
    // A thread of its own stopping it, or one still in a job after the grace: it ends by
    // itself, holding the state it runs on, and the reaper joins it.
    if (h.thread.get_id() == me || !h.done->load()) {
      base::join_when_ended(std::move(h.thread));
    } else {
      h.thread.join();
    }
  }
}

std::shared_ptr<LatestJob> LatestJob::create(std::shared_ptr<BlockingPool> pool,
                                             std::string name, std::function<void()> job) {
  return std::shared_ptr<LatestJob>(new LatestJob(std::move(pool), std::move(name), std::move(job)));
}

LatestJob::LatestJob(std::shared_ptr<BlockingPool> pool, std::string name,
                     std::function<void()> job)
    : pool_(pool), pooled_(pool != nullptr), name_(std::move(name)), job_(std::move(job)) {}

void LatestJob::ask() {
  if (!pooled_) {
    job_();
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (handed_) {
      again_ = true;
      return;
    }
    handed_ = true;
  }
  auto pool = pool_.lock();
  auto self = shared_from_this();
  auto started = std::make_shared<std::atomic<bool>>(false);
  const auto not_run = [self, started](Status outcome) {
    if (outcome.ok() || started->load()) return;
    // Never run (the pool has stopped): the next ask hands it over again.
    std::lock_guard lock(self->mu_);
    self->handed_ = false;
    self->again_ = false;
  };
  if (!pool) return not_run(fail(blocking_cancelled_text(name_)));
  pool->submit(
      name_,
      [self, started] {
        started->store(true);
        self->run();
      },
      not_run);
}

void LatestJob::run() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      again_ = false;
    }
    try {
      job_();
    } catch (...) {
      // Thrown (the pool reports it): the next ask hands the job over again.
      std::lock_guard lock(mu_);
      handed_ = false;
      again_ = false;
      throw;
    }
    std::lock_guard lock(mu_);
    if (!again_) {
      handed_ = false;
      return;
    }
  }
}

}  // namespace orvane::runtime
