#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "orvane/base/thread.hpp"
#include "runtime/asio.hpp"
#include "runtime/blocking.hpp"
#include "runtime/time_slice.hpp"

namespace orvane::runtime {
namespace {

TEST(Runtime, RunsJobsOnItsWorkers) {
  auto rt = Runtime::start(3, "rt-test");
  EXPECT_EQ(rt->threads(), 3u);
  EXPECT_FALSE(rt->on_worker());
  std::promise<std::pair<bool, std::string>> seen;
  ASSERT_TRUE(rt->post([&] { seen.set_value({rt->on_worker(), base::current_thread_name()}); }));
  auto [on_worker, name] = seen.get_future().get();
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(name.rfind("rt-test-", 0), 0u) << name;
}

// Workers take short turns on a busy core; what a worker starts does not: a blocking job
// (its thread started by that worker) and a thread of its own have the usual ones.
TEST(Runtime, WorkersTakeShortTurnsAndWhatTheyStartTheUsualOnes) {
  auto rt = Runtime::start(1, "rt-slices");
  using Turn = std::optional<std::chrono::nanoseconds>;
  std::promise<Turn> worker, job, thread;
  ASSERT_TRUE(rt->post([&] {
    worker.set_value(time_slice_of_this_thread());
    std::thread([&] { thread.set_value(time_slice_of_this_thread()); }).join();
    rt->blocking().submit(
        "reads its turn", [&] { job.set_value(time_slice_of_this_thread()); }, nullptr);
  }));
  const Turn on_worker = worker.get_future().get();
  const Turn on_job = job.get_future().get(), on_thread = thread.get_future().get();
  if (!on_worker) GTEST_SKIP() << "this kernel keeps no turn of a chosen length";
  EXPECT_EQ(*on_worker, kWorkerTimeSlice);
  for (const Turn& t : {on_job, on_thread}) {
    ASSERT_TRUE(t.has_value());
    EXPECT_GT(*t, kWorkerTimeSlice);
  }
}

// A follow-up handed on from a worker runs on the runtime; from any other thread, on a
// thread of its own that the caller does not wait for.
TEST(Runtime, FollowUpsRunOnTheRuntimeOrOnAThreadOfTheirOwn) {
  auto rt = Runtime::start(2, "rt-follow");
  base::JobThreads threads;
  struct Seen {
    bool on_worker = false;
    std::string name;
  };
  auto follow_up_from = [&](bool from_worker) {
    auto seen = std::make_shared<std::promise<Seen>>();
    auto release = std::make_shared<std::promise<void>>();
    auto job = [&, seen, release] {
      seen->set_value({rt->on_worker(), base::current_thread_name()});
      release->get_future().wait();
    };
    if (from_worker) {
      std::promise<void> handed;
      rt->post([&] {
        spawn_follow_up(*rt, threads, job);
        handed.set_value();
      });
      handed.get_future().wait();
    } else {
      spawn_follow_up(*rt, threads, job);  // returns while the job still waits
    }
    Seen s = seen->get_future().get();
    release->set_value();
    return s;
  };
  const Seen on_runtime = follow_up_from(true);
  EXPECT_TRUE(on_runtime.on_worker);
  EXPECT_EQ(on_runtime.name.rfind("rt-follow-", 0), 0u) << on_runtime.name;
  const Seen apart = follow_up_from(false);
  EXPECT_FALSE(apart.on_worker);
  EXPECT_EQ(apart.name, "orvane-follow-up");
  threads.join_all();
}

TEST(Runtime, AJobThatEndsAbnormallyLeavesTheWorkersRunning) {
  auto previous = base::set_panic_handler([](const base::PanicInfo&) {});
  auto rt = Runtime::start(1, "rt-panic");
  rt->post([] { throw std::runtime_error("boom"); });
  std::promise<void> after;
  rt->post([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  base::set_panic_handler(previous);
}

TEST(Runtime, RunsCoroutines) {
  auto rt = Runtime::start(2);
  std::promise<int> done;
  boost::asio::co_spawn(
      rt->io(),
      [&]() -> boost::asio::awaitable<void> {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(boost::asio::use_awaitable);
        done.set_value(42);
      },
      boost::asio::detached);
  EXPECT_EQ(done.get_future().get(), 42);
}

TEST(Runtime, StopsAndDropsLaterJobs) {
  auto rt = Runtime::start(2);
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) rt->post([&] { ++ran; });
  rt->stop();
  rt->stop();
  const int before = ran.load();
  EXPECT_FALSE(rt->post([&] { ++ran; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran.load(), before);
}

}  // namespace
}  // namespace orvane::runtime
