#include "runtime/blocking.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

void spin_for(std::chrono::milliseconds length) {
  const auto end = std::chrono::steady_clock::now() + length;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Runs jobs named `name` that compute until the pool counts one of them as computing, then
// waits for it to end. Each computes long enough that a pause of the machine under it does
// not make it look like one that waited.
bool teach_computing(BlockingPool& pool, const std::string& name) {
  for (int i = 0; i < 50; ++i) {
    std::promise<bool> counted;
    pool.submit(name,
                [&] {
                  const bool seen = pool.counts().computing > 0;
                  spin_for(20ms);
                  counted.set_value(seen);
                },
                {});
    if (counted.get_future().get()) return wait_for([&] { return pool.counts().busy == 0; });
  }
  return false;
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

// A pool that grew under load shrinks under a trickle of jobs too: the thread that went idle
// last takes the next job, and the others go once idle for long enough, where waking each in
// turn would keep every one of them from ever being idle that long.
TEST(BlockingPool, ATrickleOfJobsLetsTheThreadsItDoesNotNeedGo) {
  auto pool = BlockingPool::start({"bp-trickle", 8, 300ms});
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 6; ++i) {
    pool->submit(
        "load", [&] { gate.wait(); }, [&](Status) { ++finished; });
  }
  ASSERT_TRUE(wait_for([&] { return pool->counts().busy == 6; }));
  gate.release();
  ASSERT_TRUE(wait_for([&] { return finished.load() == 6; }));
  // One quick job every 40 ms: six threads woken in turn would each be woken every 240 ms.
  std::atomic<bool> trickling{true};
  std::atomic<int> trickled{0};
  std::thread trickle([&] {
    while (trickling.load()) {
      pool->submit(
          "tick", [] {}, [&](Status) { ++trickled; });
      std::this_thread::sleep_for(40ms);
    }
  });
  const bool shrank = wait_for([&] { return pool->counts().threads <= 2; }, 3s);
  const std::size_t threads = pool->counts().threads;
  // And the few threads left go on answering the trickle.
  const int before = trickled.load();
  const bool answered = wait_for([&] { return trickled.load() >= before + 10; });
  trickling.store(false);
  trickle.join();
  EXPECT_TRUE(shrank) << threads << " threads stayed under the trickle";
  EXPECT_TRUE(answered) << trickled.load() - before << " ticks answered after it shrank";
  EXPECT_LE(pool->counts().threads, 2u);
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

// Stopping answers every job still queued (for a thread, or held back as computing) with
// the cancelled text, waits for the running one, and refuses later jobs with the same text.
TEST(BlockingPool, StoppingAnswersPendingJobsAsCancelled) {
  struct Case {
    const char* title;
    BlockingPool::Options options;
    bool computing;  // the jobs' names are known to compute
  };
  const Case cases[] = {
      {"queued for a thread", {"bp-stop", 1, 1s}, false},
      {"held back as computing", {"bp-stop-held", 4, 1s, 1}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto pool = BlockingPool::start(c.options);
    if (c.computing) {
      for (const char* name : {"running", "queued one", "queued two"}) {
        ASSERT_TRUE(teach_computing(*pool, name)) << name;
      }
    }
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
    EXPECT_EQ(pool->counts().queued, 2u);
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
}

// At most so many jobs whose names compute run at once: the others wait and start in the
// order they came as the running ones end, while jobs that wait pass them.
TEST(BlockingPool, ComputingJobsBeyondTheLimitWaitInOrderWhileWaitingJobsPass) {
  struct Case {
    const char* title;
    std::size_t at_once;
    // The jobs in the order they are handed over: 'c' one whose name computes, 'w' one that
    // waits. The last one waits: once it started, every job not held back has started.
    std::string jobs;
    std::set<int> first;     // the jobs that start at once
    std::vector<int> later;  // the order in which the others start as computing ones end
  };
  const Case cases[] = {
      {"one at a time", 1, "cccw", {0, 3}, {1, 2}},
      {"waiting jobs pass the held ones", 1, "ccwcw", {0, 2, 4}, {1, 3}},
      {"two at a time", 2, "ccccw", {0, 1, 4}, {2, 3}},
      {"none held below the limit", 3, "cwcw", {0, 1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    auto pool = BlockingPool::start({"bp-hold", 8, 1s, c.at_once});
    EXPECT_EQ(pool->computing_at_once(), c.at_once);
    ASSERT_TRUE(teach_computing(*pool, "encode"));
    const int n = int(c.jobs.size());
    Gate waiting;                            // the waiting jobs wait for it
    std::vector<std::atomic<bool>> done(n);  // a computing job computes until told
    std::mutex mu;
    std::vector<int> started;
    std::vector<bool> finished(n, false);
    for (int i = 0; i < n; ++i) {
      const bool computes = c.jobs[i] == 'c';
      pool->submit(
          computes ? "encode" : "wait",
          [&, i, computes] {
            {
              std::lock_guard lock(mu);
              started.push_back(i);
            }
            if (computes) {
              spin_for(10ms);  // long enough to tell, whenever it is told to end
              while (!done[i].load()) {
              }
            } else {
              waiting.wait();
            }
          },
          [&, i](Status st) {
            EXPECT_TRUE(st.ok()) << st.error_text();
            std::lock_guard lock(mu);
            finished[i] = true;
          });
    }
    const auto started_count = [&] {
      std::lock_guard lock(mu);
      return started.size();
    };
    const auto computing_in = [&](const std::set<int>& jobs) {
      return std::size_t(
          std::count_if(jobs.begin(), jobs.end(), [&](int i) { return c.jobs[i] == 'c'; }));
    };
    EXPECT_TRUE(wait_for([&] {
      std::lock_guard lock(mu);
      return std::set<int>(started.begin(), started.end()) == c.first &&
             pool->counts().queued == c.later.size();
    })) << "started "
        << started_count() << ", queued " << pool->counts().queued;
    EXPECT_EQ(pool->counts().computing, computing_in(c.first));
    waiting.release();
    // The computing jobs end one by one, the one that started first first.
    for (std::size_t next = 0;; ++next) {
      int oldest = -1;
      {
        std::lock_guard lock(mu);
        for (std::size_t k = 0; k < started.size() && oldest < 0; ++k) {
          if (c.jobs[started[k]] == 'c' && !done[started[k]].load()) oldest = started[k];
        }
      }
      if (oldest < 0) break;
      const std::size_t before = started_count();
      done[oldest] = true;
      if (next < c.later.size() && !wait_for([&] { return started_count() == before + 1; })) {
        ADD_FAILURE() << "nothing started after job " << oldest << " ended";
        break;
      }
    }
    for (auto& d : done) d = true;
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(mu);
      return std::count(finished.begin(), finished.end(), true) == n;
    }));
    std::lock_guard lock(mu);
    EXPECT_EQ(std::vector<int>(started.begin() + long(c.first.size()), started.end()), c.later);
  }
}

// A job handed to the pool by one of its running jobs is not held back, even with as many
// computing jobs running as may: the job that handed it over may be waiting for it.
TEST(BlockingPool, AJobHandedOverByARunningJobIsNotHeldBack) {
  auto pool = BlockingPool::start({"bp-inner", 4, 1s, 1});
  ASSERT_TRUE(teach_computing(*pool, "encode"));
  std::promise<std::size_t> inner_saw;
  std::promise<bool> outer_got;
  pool->submit(
      "encode",
      [&] {
        auto inner_done = std::make_shared<std::promise<void>>();
        pool->submit(
            "encode", [&] { inner_saw.set_value(pool->counts().computing); },
            [inner_done](Status) { inner_done->set_value(); });
        outer_got.set_value(inner_done->get_future().wait_for(5s) == std::future_status::ready);
      },
      {});
  EXPECT_TRUE(outer_got.get_future().get());
  auto saw = inner_saw.get_future();
  ASSERT_EQ(saw.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(saw.get(), 2u);  // both counted
}

// A name whose job mostly waited computes no longer: the jobs of that name held back all
// start at once.
TEST(BlockingPool, ANameThatStopsComputingReleasesItsHeldJobs) {
  auto pool = BlockingPool::start({"bp-release", 8, 1s, 1});
  ASSERT_TRUE(teach_computing(*pool, "encode"));
  Gate first_gate, gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  pool->submit(
      "encode",
      [&] {
        ++started;
        first_gate.wait();
        // Long enough that its waits for a core on a busy machine are a small part of it.
        std::this_thread::sleep_for(50ms);
      },
      [&](Status) { ++finished; });
  for (int i = 0; i < 2; ++i) {
    pool->submit(
        "encode",
        [&] {
          ++started;
          gate.wait();
        },
        [&](Status) { ++finished; });
  }
  EXPECT_TRUE(wait_for([&] { return started.load() == 1 && pool->counts().queued == 2; }))
      << "started " << started.load() << ", queued " << pool->counts().queued;
  EXPECT_EQ(pool->counts().computing, 1u);
  first_gate.release();
  EXPECT_TRUE(wait_for([&] { return started.load() == 3; }));
  BlockingPool::Counts c = pool->counts();
  EXPECT_EQ(c.busy, 2u);
  EXPECT_EQ(c.computing, 0u);
  gate.release();
  EXPECT_TRUE(wait_for([&] { return finished.load() == 3; }));
}

// Asks while the job runs do not wait for it and make one more run after it, which starts
// after the last of them; a job that throws is handed over again at the next ask; without a
// pool the job runs at once on the asking thread.
TEST(LatestJob, AsksWhileItRunsMakeOneMoreRunAfterIt) {
  auto pool = BlockingPool::start();
  Gate gate;
  std::atomic<int> runs{0};
  std::atomic<int> asked{0};
  std::mutex mu;
  std::vector<int> asks_seen;  // how many asks each run started after
  auto job = LatestJob::create(pool, "latest", [&] {
    {
      std::lock_guard lock(mu);
      asks_seen.push_back(asked.load());
    }
    if (runs.fetch_add(1) == 0) gate.wait();
  });
  asked = 1;
  job->ask();
  ASSERT_TRUE(wait_for([&] { return runs.load() == 1; }));
  for (int i = 0; i < 5; ++i) {
    asked = 2 + i;
    job->ask();  // returns while the first run is held at the gate
  }
  EXPECT_EQ(runs.load(), 1);
  gate.release();
  ASSERT_TRUE(wait_for([&] { return runs.load() == 2; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(runs.load(), 2);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(asks_seen, (std::vector<int>{1, 6}));
  }
  // Idle again: the next ask is a run of its own.
  job->ask();
  EXPECT_TRUE(wait_for([&] { return runs.load() == 3; }));

  std::atomic<int> thrown{0};
  auto throwing = LatestJob::create(pool, "latest throwing", [&] {
    thrown.fetch_add(1);
    throw std::runtime_error("refresh failed");
  });
  throwing->ask();
  ASSERT_TRUE(wait_for([&] { return thrown.load() == 1 && pool->counts().busy == 0; }));
  throwing->ask();
  EXPECT_TRUE(wait_for([&] { return thrown.load() == 2; }));

  int inline_runs = 0;
  const auto asking_thread = std::this_thread::get_id();
  auto unpooled = LatestJob::create(nullptr, "latest inline", [&] {
    EXPECT_EQ(std::this_thread::get_id(), asking_thread);
    ++inline_runs;
  });
  unpooled->ask();
  unpooled->ask();
  EXPECT_EQ(inline_runs, 2);
  pool->stop();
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
