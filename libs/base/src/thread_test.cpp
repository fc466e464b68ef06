#include "orvane/base/thread.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <stdexcept>

namespace orvane::base {
namespace {

TEST(Threads, NameIsKeptWholeAndOsGetsFifteenBytes) {
  std::string full, os;
  auto t = spawn_named("orvane-a-rather-long-thread-name", [&] {
    full = current_thread_name();
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os = buf;
  });
  t.join();
  EXPECT_EQ(full, "orvane-a-rather-long-thread-name");
  EXPECT_EQ(os, "orvane-a-rather");
}

TEST(Threads, EscapingExceptionIsReportedWithThreadNameAndEndsOnlyThatThread) {
  std::vector<PanicInfo> seen;
  auto previous = set_panic_handler([&](const PanicInfo& p) { seen.push_back(p); });
  spawn_named("worker", [] { throw std::runtime_error("boom"); }).join();
  set_panic_handler(previous);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].thread_name, "worker");
  EXPECT_EQ(seen[0].message, "boom");
  EXPECT_EQ(panic_text(seen[0]), "thread 'worker' panicked:\nboom");
  EXPECT_EQ(panic_text({"", "", "a.cpp:1:2"}),
            "thread '<unnamed>' panicked at a.cpp:1:2:\na panic carrying no message");
}

TEST(Threads, LargeStackThreadRunsAndJoins) {
  bool ran = false;
  auto t = spawn_named_with_stack("big-stack", 8 << 20, [&] {
    volatile char big[4 << 20];
    big[0] = 1;
    ran = big[0] == 1;
  });
  join_thread(t);
  EXPECT_TRUE(ran);
}

TEST(Threads, OwnedThreadIsStoppedAndJoinedByItsHolder) {
  std::atomic<bool> ended{false};
  std::string name;
  {
    OwnedThread t("owned-test", [&](const CancelToken& stop) {
      name = current_thread_name();
      stop.wait();
      ended = true;
    });
    EXPECT_TRUE(t.running());
    OwnedThread moved = std::move(t);
    EXPECT_FALSE(t.running());
    EXPECT_TRUE(moved.running());
  }  // the holder goes: the thread is cancelled and joined
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(name, "owned-test");

  OwnedThread replaced("owned-first", [&](const CancelToken& stop) { stop.wait(); });
  replaced = OwnedThread("owned-second", [](const CancelToken&) {});
  replaced.stop();
  EXPECT_FALSE(replaced.running());
}

TEST(Threads, AnOwnedThreadWhoseLastOwnerLetsGoOnItIsNotWaitedFor) {
  // The body drops the last owner of its own thread (as a watch holding the last reference
  // to what owns it does): the thread is let go instead of waiting for itself. What the
  // body touches lives with it, as the let-go thread may still be ending after the test.
  struct Shared {
    std::promise<void> started;
    std::promise<bool> cancelled;
    std::mutex mu;
  };
  auto shared = std::make_shared<Shared>();
  auto started = shared->started.get_future();
  auto cancelled = shared->cancelled.get_future();
  auto holder = std::make_shared<OwnedThread>();
  std::unique_lock hold(shared->mu);
  *holder = OwnedThread("owned-self", [shared, holder_copy = holder](const CancelToken& stop) mutable {
    shared->started.set_value();
    std::lock_guard wait_for_test(shared->mu);
    holder_copy.reset();  // the last owner: ~OwnedThread runs here
    shared->cancelled.set_value(stop.cancelled());
  });
  started.wait();
  holder.reset();
  hold.unlock();
  EXPECT_TRUE(cancelled.get());
}

TEST(Threads, JobThreadsRunEachJobAndJoinAllWaitsForThoseStillRunning) {
  JobThreads jobs;
  CancelToken go;
  std::atomic<int> done{0};
  std::mutex names_mu;
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    jobs.start("job-" + std::to_string(i), [&] {
      {
        std::lock_guard lock(names_mu);
        names.push_back(current_thread_name());
      }
      go.wait();
      ++done;
    });
  }
  jobs.start("job-throws", [] { throw std::runtime_error("contained"); });
  EXPECT_GE(jobs.held(), 3u);
  auto previous = set_panic_handler([](const PanicInfo&) {});
  std::thread release([&] { go.cancel(); });
  jobs.join_all();  // returns only once every job has returned
  EXPECT_EQ(done.load(), 3);
  EXPECT_EQ(jobs.held(), 0u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"job-0", "job-1", "job-2"}));
  release.join();
  set_panic_handler(previous);
}

TEST(Threads, AJobMayEndItsOwnGroup) {
  // The job lets go of the last owner of its group: the group cannot wait for the job's own
  // thread, which the reaper joins once it has returned.
  struct Shared {
    CancelToken go;  // the job waits until start() has returned
    std::promise<void> ended;
  };
  auto shared = std::make_shared<Shared>();
  auto ended = shared->ended.get_future();
  auto group = std::make_shared<JobThreads>();
  JobThreads& jobs = *group;
  jobs.start("job-self", [shared, group = std::move(group)]() mutable {
    shared->go.wait();
    group.reset();  // ~JobThreads runs here, on the job's own thread
    shared->ended.set_value();
  });
  shared->go.cancel();
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace orvane::base

// A thread's own figures, read again and again as the blocking pool does at every job: a
// thread that spins is on a core or queued for one all the while, so the two together grow
// with its work however busy the machine is; neither goes back, and each new thread reads its
// own.
TEST(Threads, AThreadsOwnCoreTimeGrowsWithItsWorkAndTellsItsTimeQueued) {
  auto spin = [](std::chrono::milliseconds length) {
    const auto end = std::chrono::steady_clock::now() + length;
    volatile std::uint64_t n = 0;
    while (std::chrono::steady_clock::now() < end) n = n + 1;
  };
  for (int thread = 0; thread < 3; ++thread) {
    std::thread([&] {
      const orvane::base::CoreTime before = orvane::base::core_time_of_this_thread();
      spin(std::chrono::milliseconds(20));
      const orvane::base::CoreTime after = orvane::base::core_time_of_this_thread();
      ASSERT_GE(before.ran, 0);
      ASSERT_GE(before.queued, 0);
      EXPECT_GT(after.ran, before.ran);
      EXPECT_GE(after.queued, before.queued);
      EXPECT_GE((after.ran + after.queued) - (before.ran + before.queued),
                10'000'000);  // half the spin at least
      for (int i = 0; i < 1000; ++i) {
        const orvane::base::CoreTime again = orvane::base::core_time_of_this_thread();
        ASSERT_GE(again.queued, after.queued);
        ASSERT_GE(again.ran, after.ran);
      }
    }).join();
  }
}

// Work split across threads is sized from the cores this thread may use: pinned to one
// core, a thread counts one, however many the machine has.
TEST(UsableCores, FollowTheThreadsAffinity) {
  cpu_set_t all;
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(orvane::base::usable_cores(), unsigned(CPU_COUNT(&all)));
  std::thread([&] {
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(orvane::base::usable_cores(), 1u);
  }).join();
}
