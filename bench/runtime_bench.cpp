// The runtime's workers stay free while blocking work runs: a ping job posted to the
// runtime every millisecond is timed from its post to its start, first with the runtime
// idle, then (in the same run) while four jobs of each kind of blocking work the program
// hands to the blocking pool run at once, again and again. Each kind is stood in for by
// what it does to its thread for about as long as it takes: it waits (a grab waiting for
// the overlay, an accessibility reading, tmux, overlay_ink's handover, attach_targets'
// window reads) or it works (encoding, recognition, hashing). The same load posted to the
// workers themselves, the way those jobs ran before, is timed beside it for comparison.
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

#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Kind {
  const char* name;
  std::chrono::milliseconds length;
  bool works;  // on a core for its length, else waiting
};

// The kinds moved to the blocking pool, with a typical length of each.
constexpr Kind kKinds[] = {
    {"capture session: grab", 120ms, false},
    {"capture session: backdrop encode", 60ms, true},
    {"captures_finish_capture: save", 80ms, true},
    {"captures_finish_capture: scrolling capture", 400ms, false},
    {"capture begin: accessibility reading", 200ms, false},
    {"capture_ocr", 80ms, true},
    {"captures: the archive sweep", 50ms, false},
    {"refresh_mic_plugin", 100ms, false},
    {"the tmux listing", 30ms, false},
    {"offer a file: hashing", 60ms, true},
    {"overlay_ink", 500ms, false},
    {"attach_targets", 600ms, false},
};

void stand_in(const Kind& k) {
  if (!k.works) {
    std::this_thread::sleep_for(k.length);
    return;
  }
  const auto end = Clock::now() + k.length;
  volatile std::uint64_t spin = 0;
  while (Clock::now() < end) spin = spin + 1;
}

struct Latencies {
  std::vector<double> us;
  double at(double q) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))];
  }
};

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

// Four of each kind, each started again as soon as it ends, until `stop`.
struct Load {
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::atomic<long> finished{0};

  void start_on_pool(orvane::runtime::BlockingPool& pool) {
    for (const Kind& k : kKinds) {
      for (int i = 0; i < 4; ++i) again_on_pool(pool, k);
    }
  }
  void again_on_pool(orvane::runtime::BlockingPool& pool, const Kind& k) {
    if (stop.load()) return;
    ++running;
    pool.submit(
        k.name, [&k] { stand_in(k); },
        [this, &pool, &k](orvane::Status) {
          ++finished;
          --running;
          again_on_pool(pool, k);
        });
  }
  void start_on_workers(orvane::runtime::Runtime& rt) {
    for (const Kind& k : kKinds) {
      for (int i = 0; i < 4; ++i) again_on_workers(rt, k);
    }
  }
  void again_on_workers(orvane::runtime::Runtime& rt, const Kind& k) {
    if (stop.load()) return;
    ++running;
    rt.post(k.name, [this, &rt, &k] {
      stand_in(k);
      ++finished;
      --running;
      again_on_workers(rt, k);
    });
  }
  void end() {
    stop = true;
    while (running.load() > 0) std::this_thread::sleep_for(5ms);
  }
};

void report(benchmark::State& state, Latencies idle, Latencies load, long finished) {
  const double idle99 = idle.at(0.99), load99 = load.at(0.99);
  state.counters["idle_p50_us"] = idle.at(0.5);
  state.counters["idle_p99_us"] = idle99;
  state.counters["load_p50_us"] = load.at(0.5);
  state.counters["load_p99_us"] = load99;
  state.counters["p99_ratio"] = idle99 > 0 ? load99 / idle99 : 0;
  state.counters["blocking_jobs_done"] = double(finished);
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
    report(state, std::move(idle), std::move(busy), load.finished.load());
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
    report(state, std::move(idle), std::move(busy), load.finished.load());
    rt->stop();
  }
}
BENCHMARK(BM_PingWhileBlockingJobsHoldTheWorkers)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
