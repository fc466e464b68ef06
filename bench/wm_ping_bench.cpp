// The Settings window's answers to the window manager's pings while a recording starts and
// stops on the Settings page, beside a plain window of another program on the same display
// pinged at the same moments: the most the Settings window answered after the plain window
// around Start and around Stop over three takes (the goal: under 50 ms each), with the plain
// window's own slowest answer and the load on the cores beside them.
// Needs a display: scripts/with-display build/bench/orvane_bench_wm_ping
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_program.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "wm_pings.hpp"

namespace {

using orvane::bench::check;
using orvane::bench::Failed;
using orvane::testkit::Journey;

constexpr int kTakes = 3;
constexpr double kLateMs = 50;

void BM_SettingsWindowPingsAroundARecordingsStartAndStop(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run under scripts/with-display");
    return;
  }
  try {
    for (auto _ : state) {
      Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
      orvane::bench::start_program(j);
      double start_worst = 0, stop_worst = 0, plain_worst = 0, busy = 0;
      int late = 0;
      const int cores = static_cast<int>(orvane::base::usable_cores());
      for (int take = 0; take < kTakes; ++take) {
        const auto side = j.app().home().parent_path() /
                          (j.app().home().filename().string() + "-wm-ping-" + std::to_string(take));
        const auto pings = orvane::journeys::pings_around_a_take(j, ORVANE_JOURNEY_TOOLS, side);
        check(pings.failed.empty(), pings.failed);
        const auto start = orvane::journeys::pings_between(pings.pings, pings.started_from,
                                                           pings.started_to, kLateMs);
        const auto stop = orvane::journeys::pings_between(pings.pings, pings.stopped_from,
                                                          pings.stopped_to, kLateMs);
        check(start.answered > 0 && stop.answered > 0, "no ping was answered around a press");
        start_worst = std::max(start_worst, start.worst);
        stop_worst = std::max(stop_worst, stop.worst);
        plain_worst = std::max({plain_worst, start.plain_worst, stop.plain_worst});
        busy = std::max({busy, orvane::journeys::busy_share(pings.start_load[0], pings.start_load[1]),
                         orvane::journeys::busy_share(pings.stop_load[0], pings.stop_load[1])});
        late += static_cast<int>(std::count(start.slow.begin(), start.slow.end(), '\n') +
                                 std::count(stop.slow.begin(), stop.slow.end(), '\n'));
        std::fprintf(stderr, "take %d around Start: %s\ntake %d around Stop: %s\n", take + 1,
                     orvane::journeys::ping_figures(start, pings.start_load[0],
                                                    pings.start_load[1], cores)
                         .c_str(),
                     take + 1,
                     orvane::journeys::ping_figures(stop, pings.stop_load[0], pings.stop_load[1],
                                                    cores)
                         .c_str());
      }
      state.counters["start_worst_ms"] = start_worst;
      state.counters["stop_worst_ms"] = stop_worst;
      state.counters["plain_slowest_ms"] = plain_worst;
      state.counters["late_rounds"] = late;
      state.counters["busiest_share"] = busy;
      j.stop();
    }
  } catch (const Failed& f) {
    state.SkipWithError(f.what.c_str());
  }
}

BENCHMARK(BM_SettingsWindowPingsAroundARecordingsStartAndStop)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
