// The shipped program at rest with drawing on, driven from outside in a fresh home as its user
// drives it (the tray's Draw, the pointer moved with xdotool and left still).
//
// Each case starts the program, puts its Settings window away, turns drawing on from the tray
// (for all but the peer), moves the pointer to the middle of the display, lets it rest past
// the cursor grid's fade (5 s), then counts the CPU the program's whole process tree spends
// over 30 s while nothing the user does changes:
// - over a still desktop (the window manager's background);
// - over a moving desktop (a 1920 x 1080 window of moving pictures, played by a process of
//   its own);
// - the peer, in the same run: the same program with drawing off over the same moving desktop.
// Counters: cpu_s (seconds of CPU of the tree over the 30 s) and cores (cpu_s per second).
// The busiest threads of each case are written to stderr.
//
// Needs a display; run it by hand under the test display:
//   scripts/with-display build/bench/orvane_bench_drawing_idle
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench_program.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::bench::check;
using orvane::bench::Failed;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::wait_for;

constexpr auto kRest = 5s;
constexpr auto kMeasured = 30s;

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run under scripts/with-display");
  return false;
}

// The program started in a fresh home, its Settings window put away, drawing on or off, and
// the pointer left at rest in the middle of the display; then the tree's CPU over 30 s.
void resting_program(benchmark::State& state, const char* name, bool moving_desktop,
                     bool drawing) {
  if (!have_display(state)) return;
  std::optional<orvane::bench::MovingPicture> moving;
  if (moving_desktop) moving.emplace();
  try {
    for (auto _ : state) {
      Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
      j.start();
      check(wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 60s),
            "the Settings window did not show");
      check(j.app().minimise_windows("Orvane Settings").empty(), "the Settings window stays");
      check(wait_for([&] { return j.tray_shown(); }, 30s), "no tray icon");
      if (drawing) {
        check(j.tray_click("Draw").ok(), "the tray's Draw");
        check(wait_for([&] { return j.tray_state("Draw") == "on"; }, 20s), "drawing stayed off");
      }
      // A short walk to the middle, so that the grid shows, then rest past its fade.
      for (int x = 700; x <= 960; x += 20)
        run_command("xdotool mousemove " + std::to_string(x) + " 540");
      std::this_thread::sleep_for(kRest);
      orvane::bench::TreeCpu cpu(j.pid());
      const auto start = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(kMeasured);
      const double spent = cpu.stop();
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      state.SetIterationTime(wall);
      state.counters["cpu_s"] = spent;
      state.counters["cores"] = spent / wall;
      std::fprintf(stderr, "%s: %.2f s of CPU in %.1f s; the busiest threads:\n%s",
                   name, spent, wall, cpu.busiest(12).c_str());
      if (drawing) check(j.tray_state("Draw") == "on", "drawing went off while resting");
      j.stop();
    }
  } catch (const Failed& f) {
    state.SkipWithError(f.what.c_str());
  }
}

void BM_DrawingOnPointerResting_StillDesktop(benchmark::State& state) {
  resting_program(state, "drawing on, still desktop", false, true);
}
void BM_DrawingOnPointerResting_MovingDesktop(benchmark::State& state) {
  resting_program(state, "drawing on, moving desktop", true, true);
}
void BM_DrawingOffPointerResting_MovingDesktop(benchmark::State& state) {
  resting_program(state, "drawing off, moving desktop", true, false);
}

BENCHMARK(BM_DrawingOnPointerResting_StillDesktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DrawingOnPointerResting_MovingDesktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_DrawingOffPointerResting_MovingDesktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
