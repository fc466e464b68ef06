// The runtime's workers stay free while blocking work runs: a ping job posted to the
// runtime every millisecond is timed from its post to its start, first with the runtime
// idle, then (in the same run) while four jobs of each kind of blocking work the program
// hands to the blocking pool run at once, again and again (bench_blocking_load.hpp). The
// same load posted to the workers themselves, the way those jobs ran before, is timed
// beside it for comparison.
//
// Counters: idle_p50_us / idle_p99_us, load_p50_us / load_p99_us, and p99_ratio
// (load p99 over idle p99; the goal is at most 2, read from the median of the runs). The
// working kinds compete for cores with everything else the machine runs, so a single run
// on a busy machine can miss it by starvation alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_blocking_load.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

// Pings the runtime every millisecond for `length` and answers how long each waited.
Latencies ping(orvane::runtime::Runtime& rt, std::chrono::milliseconds length) {
  Latencies out;
  std::mutex mu;
  const auto end = Clock::now() + length;
  std::vector<std::shared_ptr<std::promise<void>>> pending;
  while (Clock::now() < end) {
    auto done = std::make_shared<std::promise<void>>();
    const auto posted = Clock::now();
    rt.post("ping", [&, posted, done] {
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - posted).count();
      {
        std::lock_guard lock(mu);
        out.us.push_back(us);
      }
      done->set_value();
    });
    pending.push_back(done);
    std::this_thread::sleep_for(1ms);
  }
  for (auto& p : pending) p->get_future().wait();
  return out;
}

// The program's shape: four workers, the blocking work on the pool.
void BM_PingWhileBlockingJobsRunOnThePool(benchmark::State& state) {
  for (auto _ : state) {
    auto rt = orvane::runtime::Runtime::start(4, "bench-rt");
    Latencies idle = ping(*rt, 1500ms);
    Load load;
    load.start_on_pool(rt->blocking());
    std::this_thread::sleep_for(100ms);  // every job under way
    Latencies busy = ping(*rt, 1500ms);
    load.end();
    report_latencies(state, std::move(idle), std::move(busy), load.finished.load());
    rt->stop();
  }
}
// Five runs, as the machine's other load comes and goes: the median is the figure.
BENCHMARK(BM_PingWhileBlockingJobsRunOnThePool)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

// For comparison: the same load on the workers themselves.
void BM_PingWhileBlockingJobsHoldTheWorkers(benchmark::State& state) {
  for (auto _ : state) {
    auto rt = orvane::runtime::Runtime::start(4, "bench-rt");
    Latencies idle = ping(*rt, 1500ms);
    Load load;
    load.start_on_workers(*rt);
    std::this_thread::sleep_for(100ms);
    Latencies busy = ping(*rt, 1500ms);
    load.end();
    report_latencies(state, std::move(idle), std::move(busy), load.finished.load());
    rt->stop();
  }
}
BENCHMARK(BM_PingWhileBlockingJobsHoldTheWorkers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
