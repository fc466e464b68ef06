#include "runtime/timer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/runtime.hpp"

namespace orvane::runtime {
namespace {

using std::chrono::milliseconds;
constexpr auto kTimerDeadline = std::chrono::seconds(10);

// Waits until every job posted to the runtime before it has run.
void drain_runtime(Runtime& rt) {
  std::promise<void> reached;
  ASSERT_TRUE(rt.post([&] { reached.set_value(); }));
  ASSERT_EQ(reached.get_future().wait_for(kTimerDeadline), std::future_status::ready);
}

TEST(Timer, AfterRunsTheJobOnceOnAWorkerAndLetsItGo) {
  auto rt = Runtime::start(2, "timer-test");
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::promise<bool> ran;
  Timer t = Timer::after(rt, milliseconds(1), [&ran, held, rt] { ran.set_value(rt->on_worker()); });
  held.reset();
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(kTimerDeadline), std::future_status::ready);
  EXPECT_TRUE(f.get());
  t.stop();
  EXPECT_FALSE(t.active());
  EXPECT_TRUE(watch.expired());
}

TEST(Timer, CancelledBeforeItsTimeNeverRuns) {
  auto rt = Runtime::start(1, "timer-test");
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> ran{false};
  Timer t = Timer::after(rt, std::chrono::hours(1), [&ran, held] { ran = true; });
  held.reset();
  EXPECT_TRUE(t.active());
  t.cancel();
  EXPECT_FALSE(t.active());
  EXPECT_TRUE(watch.expired());
  drain_runtime(*rt);
  EXPECT_FALSE(ran.load());
}

TEST(Timer, EveryRepeatsUntilStoppedAndStopWaitsForTheRunInProgress) {
  auto rt = Runtime::start(2, "timer-test");
  std::atomic<int> runs{0};
  base::CancelToken third;
  Timer t = Timer::every(rt, milliseconds(0), milliseconds(1), [&] {
    if (++runs == 3) third.cancel();
    std::this_thread::yield();
  });
  ASSERT_TRUE(third.wait_for(kTimerDeadline));
  t.stop();
  const int at_stop = runs.load();
  drain_runtime(*rt);
  EXPECT_EQ(runs.load(), at_stop);
  EXPECT_FALSE(t.active());
}

TEST(Timer, AJobMayEndItsOwnTimer) {
  auto rt = Runtime::start(1, "timer-test");
  // What the job reaches is its own: the run may still be returning (and letting go of its
  // lock) after the test has seen it end.
  struct Shared {
    std::optional<Timer> timer;
    std::mutex mu;
    std::promise<void> ended;
  };
  auto shared = std::make_shared<Shared>();
  auto ended = shared->ended.get_future();
  std::unique_lock lock(shared->mu);  // the first run waits until the timer is in place
  shared->timer = Timer::every(rt, milliseconds(0), milliseconds(1), [shared] {
    {
      std::lock_guard inner(shared->mu);
      if (!shared->timer.has_value()) return;
      shared->timer.reset();  // stops the timer from inside its own run
    }
    shared->ended.set_value();
  });
  lock.unlock();
  EXPECT_EQ(ended.wait_for(kTimerDeadline), std::future_status::ready);
}

TEST(Timer, ARunThatEndsAbnormallyLeavesTheTimerRunning) {
  auto previous = base::set_panic_handler([](const base::PanicInfo&) {});
  auto rt = Runtime::start(1, "timer-test");
  std::atomic<int> runs{0};
  base::CancelToken second;
  Timer t = Timer::every(rt, milliseconds(0), milliseconds(1), [&] {
    if (++runs == 2) second.cancel();
    throw std::runtime_error("boom");
  });
  EXPECT_TRUE(second.wait_for(kTimerDeadline));
  t.stop();
  base::set_panic_handler(previous);
}

}  // namespace
}  // namespace orvane::runtime
