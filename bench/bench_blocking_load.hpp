// The blocking load of the benchmarks that time a runtime's answers beside it: four jobs of
// each kind of blocking work the program hands to the runtime's blocking pool, each started
// again as soon as it ends. Each kind is stood in for by what it does to its thread for
// about as long as it takes: it waits (a grab waiting for the overlay, an accessibility
// reading, tmux, overlay_ink's handover, attach_targets' window reads) or it works
// (encoding, recognition, hashing). The same load can be posted to the runtime's workers
// themselves, the way those jobs ran before, for comparison.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"

namespace orvane::bench {

using namespace std::chrono_literals;

using LoadClock = std::chrono::steady_clock;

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
    {"cloud sign-in: polling", 300ms, false},
    {"cloud sign-out: revocation", 300ms, false},
    {"send_feedback", 300ms, false},
    {"open_mic_device_guide", 100ms, false},
    {"ending a tmux session", 30ms, false},
    {"releasing a client's terminals", 30ms, false},
    {"stopping a media peer", 100ms, false},
    {"opening a terminal", 60ms, false},
    {"starting a media peer", 150ms, false},
};

inline void stand_in(const Kind& k) {
  if (!k.works) {
    std::this_thread::sleep_for(k.length);
    return;
  }
  const auto end = LoadClock::now() + k.length;
  volatile std::uint64_t spin = 0;
  while (LoadClock::now() < end) spin = spin + 1;
}

struct Latencies {
  std::vector<double> us;
  double at(double q) {
    if (us.empty()) return 0;
    std::sort(us.begin(), us.end());
    return us[std::min(us.size() - 1, std::size_t(q * double(us.size())))];
  }
};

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

// The two sets of latencies and the jobs done as the benchmark's counters: idle_p50_us,
// idle_p99_us, load_p50_us, load_p99_us, p99_ratio (load p99 over idle p99) and
// blocking_jobs_done.
inline void report_latencies(benchmark::State& state, Latencies idle, Latencies load,
                             long finished) {
  const double idle99 = idle.at(0.99), load99 = load.at(0.99);
  state.counters["idle_p50_us"] = idle.at(0.5);
  state.counters["idle_p99_us"] = idle99;
  state.counters["load_p50_us"] = load.at(0.5);
  state.counters["load_p99_us"] = load99;
  state.counters["p99_ratio"] = idle99 > 0 ? load99 / idle99 : 0;
  state.counters["blocking_jobs_done"] = double(finished);
}

}  // namespace orvane::bench
