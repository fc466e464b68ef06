#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "orvane/base/thread.hpp"
#include "runtime/asio.hpp"

namespace orvane::runtime {
namespace {

using namespace std::chrono_literals;

// A gate the jobs of a test wait at until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

bool wait_for(const std::function<bool()>& cond, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

// The pool grows one thread per job that finds every thread busy, up to its limit; jobs
// beyond it queue and run, in order, as threads come free; idle threads go after a while.
TEST(BlockingPool, GrowsToItsLimitQueuesBeyondItAndShrinksWhenIdle) {
  auto pool = BlockingPool::start({"bp-grow", 3, 150ms});
  Gate gate;
  std::mutex mu;
  std::set<std::string> names;
  std::vector<int> order;
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    pool->submit(
        "job " + std::to_string(i),
        [&, i] {
          {
            std::lock_guard lock(mu);
            names.insert(base::current_thread_name());
            order.push_back(i);
          }
          gate.wait();
        },
        [&](Status st) {
          EXPECT_TRUE(st.ok()) << st.error_text();
          ++finished;
        });
  }
  // A thread counts as busy once it took its job, a little before the job notes itself.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return pool->counts().busy == 3 && order.size() == 3;
  }));
  BlockingPool::Counts c = pool->counts();
  EXPECT_EQ(c.threads, 3u);
  EXPECT_EQ(c.queued, 2u);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), (std::set<int>{0, 1, 2}));
    for (const auto& n : names) EXPECT_EQ(n.rfind("bp-grow-", 0), 0u) << n;
  }
  gate.release();
  ASSERT_TRUE(wait_for([&] { return finished.load() == 5; }));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(order.size(), 5u);
    // The queued jobs ran after the first three, in the order they came.
    EXPECT_EQ(std::vector<int>(order.begin() + 3, order.end()), (std::vector<int>{3, 4}));
    EXPECT_EQ(names.size(), 3u);
  }
  EXPECT_TRUE(wait_for([&] { return pool->counts().threads == 0; }));
  // And it grows again when asked.
  std::promise<void> again;
  pool->submit(
      "again", [] {}, [&](Status) { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

// A job that throws is answered with the runtime's text and reported as a panic of the
// pool's thread; the thread goes on with the next job.
TEST(BlockingPool, AJobThatThrowsIsAnsweredWithTheRuntimesText) {
  std::mutex mu;
  std::vector<base::PanicInfo> panics;
  auto previous = base::set_panic_handler([&](const base::PanicInfo& info) {
    std::lock_guard lock(mu);
    panics.push_back(info);
  });
  auto pool = BlockingPool::start({"bp-throw", 1, 1s});
  std::promise<Status> thrown;
  pool->submit(
      "capture_ocr", [] { throw std::runtime_error("out of pictures"); },
      [&](Status st) { thrown.set_value(st); });
  const Status st = thrown.get_future().get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error_text(), blocking_panicked_text("capture_ocr", "out of pictures"));
  EXPECT_EQ(st.error_text(), "the blocking task capture_ocr panicked: out of pictures");

  // Through the callback form with a value: the job's value, or the runtime's text.
  std::promise<Result<int>> valued;
  submit_blocking(
      *pool, "answer", [] { return 42; },
      std::function<void(Result<int>)>([&](Result<int> r) { valued.set_value(r); }));
  Result<int> r = valued.get_future().get();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 42);
  std::promise<Result<int>> failed;
  submit_blocking(
      *pool, "own error", []() -> Result<int> { return fail("the job's own text"); },
      std::function<void(Result<int>)>([&](Result<int> r) { failed.set_value(r); }));
  EXPECT_EQ(failed.get_future().get().error_text(), "the job's own text");
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(panics.size(), 1u);
    EXPECT_EQ(panics[0].thread_name, "bp-throw-1");
    EXPECT_EQ(panics[0].message, "out of pictures");
  }
  base::set_panic_handler(previous);
}

// A task awaits its blocking job and resumes on its own executor, so the runtime's workers
// stay free while it runs: a ping job answers while four blocking jobs hold the pool.
TEST(BlockingPool, ATaskAwaitsItsJobWhileTheWorkersStayFree) {
  auto rt = Runtime::start(1, "bp-rt");
  Gate gate;
  std::atomic<int> resumed_on_worker{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i) {
    boost::asio::co_spawn(
        rt->io(),
        [&, i]() -> boost::asio::awaitable<void> {
          Result<int> r = co_await run_blocking(rt->blocking(), "held", [&, i] {
            gate.wait();
            return i * 10;
          });
          EXPECT_TRUE(r.ok());
          if (r.ok()) {
            EXPECT_EQ(*r, i * 10);
          }
          if (rt->on_worker()) ++resumed_on_worker;
          ++done;
        },
        boost::asio::detached);
  }
  ASSERT_TRUE(wait_for([&] { return rt->blocking().counts().busy == 4; }));
  std::promise<void> ping;
  ASSERT_TRUE(rt->post("ping", [&] { ping.set_value(); }));
  EXPECT_EQ(ping.get_future().wait_for(2s), std::future_status::ready);
  gate.release();
  ASSERT_TRUE(wait_for([&] { return done.load() == 4; }));
  EXPECT_EQ(resumed_on_worker.load(), 4);

  // A job that throws: the task gets the runtime's text, not the exception.
  auto previous = base::set_panic_handler([](const base::PanicInfo&) {});
  std::promise<std::string> text;
  boost::asio::co_spawn(
      rt->io(),
      [&]() -> boost::asio::awaitable<void> {
        Status st = co_await run_blocking(rt->blocking(), "grab",
                                          [] { throw std::logic_error("no display"); });
        text.set_value(st.ok() ? std::string("ok") : st.error_text());
      },
      boost::asio::detached);
  EXPECT_EQ(text.get_future().get(), "the blocking task grab panicked: no display");
  base::set_panic_handler(previous);
}

// Stopping answers every job still queued with the cancelled text, waits for the running
// one, and refuses later jobs with the same text.
TEST(BlockingPool, StoppingAnswersPendingJobsAsCancelled) {
  auto pool = BlockingPool::start({"bp-stop", 1, 1s});
  Gate gate;
  std::promise<void> running;
  std::atomic<bool> ran_out{false};
  std::mutex mu;
  std::vector<std::string> answers;
  auto note = [&](Status st) {
    std::lock_guard lock(mu);
    answers.push_back(st.ok() ? "ok" : st.error_text());
  };
  pool->submit(
      "running",
      [&] {
        running.set_value();
        gate.wait();
        ran_out = true;
      },
      note);
  running.get_future().wait();
  pool->submit(
      "queued one", [] { ADD_FAILURE() << "a cancelled job ran"; }, note);
  pool->submit(
      "queued two", [] { ADD_FAILURE() << "a cancelled job ran"; }, note);
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.release();
  });
  pool->stop(5s);
  opener.join();
  EXPECT_TRUE(ran_out.load());
  pool->submit(
      "late", [] { ADD_FAILURE() << "a job ran after the stop"; }, note);
  std::lock_guard lock(mu);
  EXPECT_EQ(answers, (std::vector<std::string>{"the blocking task queued one was cancelled",
                                               "the blocking task queued two was cancelled", "ok",
                                               "the blocking task late was cancelled"}));
}

// The runtime's pool stops with the runtime: a task waiting for a queued job is not left
// hanging on a thread, and the runtime's stop does not wait for ever.
TEST(BlockingPool, TheRuntimeStopsItsPool) {
  auto rt = Runtime::start(1, "bp-rt-stop");
  EXPECT_EQ(rt->blocking().counts().threads, 0u);
  std::promise<int> value;
  boost::asio::co_spawn(
      rt->io(),
      [&]() -> boost::asio::awaitable<void> {
        Result<int> r = co_await run_blocking(rt->blocking(), "sum", [] { return 2 + 3; });
        value.set_value(r.ok() ? *r : -1);
      },
      boost::asio::detached);
  EXPECT_EQ(value.get_future().get(), 5);
  rt->stop();
  std::promise<Status> late;
  rt->blocking().submit(
      "after", [] {}, [&](Status st) { late.set_value(st); });
  EXPECT_EQ(late.get_future().get().error_text(), "the blocking task after was cancelled");

  // A job of the pool that lets go of the runtime last stops it without waiting for itself.
  auto owned = Runtime::start(1, "bp-rt-last");
  auto* pool = &owned->blocking();
  std::promise<std::chrono::milliseconds> took;
  pool->submit("last owner",
               [held = std::move(owned), &took]() mutable {
                 const auto t0 = std::chrono::steady_clock::now();
                 held.reset();
                 took.set_value(std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - t0));
               },
               {});
  EXPECT_LT(took.get_future().get(), 1000ms);
}

}  // namespace
}  // namespace orvane::runtime
