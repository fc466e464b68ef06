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
// Two more cases over the still desktop, drawing off: the program at rest (the peer), and the
// program with ink left on the screen (Draw on, the Pen, one stroke, Draw off). Counters:
// cpu_s (seconds of CPU of the tree's threads that lived through the 30 s, by the scheduler's
// count), tick_cpu_s (the whole tree's by the clock's ticks, coarse), cores (cpu_s per second)
// and, for the drawing-on and ink cases over the still desktop, pct (percent of a core) and
// goal_ratio (cpu_s over the goal: 0.15 s in 30 s with drawing on, 0.3% of a core with ink left;
// within the goal at 1 or less). What each process and thread ran is written to stderr.
//
// Needs a display; run it by hand under the test display:
//   scripts/with-display build/bench/orvane_bench_drawing_idle
// ORVANE_BENCH_EXE=<another build's orvane> measures that program instead.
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
#include "orvane/testkit/tree_idle.hpp"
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

enum class Drawing { off, on, ink_left };

// The program started in a fresh home, its Settings window put away, drawing on or off (or
// one stroke drawn and drawing turned off again), and the pointer left at rest in the middle
// of the display; then the tree's CPU over 30 s. `goal_cpu_s`: the goal over the 30 s, 0 for
// none.
void resting_program(benchmark::State& state, const char* name, bool moving_desktop,
                     Drawing drawing_mode, double goal_cpu_s = 0) {
  const bool drawing = drawing_mode == Drawing::on;
  if (!have_display(state)) return;
  std::optional<orvane::bench::MovingPicture> moving;
  if (moving_desktop) moving.emplace();
  try {
    for (auto _ : state) {
      Journey j(orvane::bench::program_under_test(ORVANE_EXE), ORVANE_JOURNEY_TOOLS);
      j.start();
      check(wait_for([&] { return !j.app().windows("Orvane Settings", true).empty(); }, 60s),
            "the Settings window did not show");
      check(j.app().minimise_windows("Orvane Settings").empty(), "the Settings window stays");
      check(wait_for([&] { return j.tray_shown(); }, 30s), "no tray icon");
      if (drawing_mode != Drawing::off) {
        check(j.tray_click("Draw").ok(), "the tray's Draw");
        check(wait_for([&] { return j.tray_state("Draw") == "on"; }, 20s), "drawing stayed off");
      }
      if (drawing_mode == Drawing::ink_left) {
        check(j.click_control("toggle button:Pen").ok(), "the Pen");
        check(wait_for([&] { return chomp(j.checked("toggle button:Pen").out) == "on"; }, 10s),
              "one click on Pen did not choose it");
        check(j.drag(300, 300, 900, 360).ok(), "the stroke");
        std::this_thread::sleep_for(1s);
        check(j.tray_click("Draw").ok(), "the tray's Draw, to turn it off");
        check(wait_for([&] { return j.tray_state("Draw") == "off"; }, 20s), "drawing stayed on");
      }
      // A short walk to the middle, so that the grid shows, then rest past its fade.
      for (int x = 700; x <= 960; x += 20)
        run_command("xdotool mousemove " + std::to_string(x) + " 540");
      std::this_thread::sleep_for(kRest);
      const auto idle = orvane::testkit::measure_idle(j.pid(), kMeasured);
      const double spent = idle.ran_ms / 1e3;
      const double wall = idle.wall_s;
      state.SetIterationTime(wall);
      state.counters["cpu_s"] = spent;
      state.counters["tick_cpu_s"] = idle.used_s;
      state.counters["cores"] = spent / wall;
      if (goal_cpu_s > 0) {
        state.counters["pct"] = 100 * spent / wall;
        state.counters["goal_ratio"] = spent / goal_cpu_s;
        state.SetLabel(spent <= goal_cpu_s + 1e-9 ? "within the goal" : "OUTSIDE the goal");
      }
      std::fprintf(stderr, "%s: %.2f s of CPU in %.1f s (the scheduler counts %.1f ms)%s\n", name,
                   spent, wall, idle.ran_ms, idle.report.c_str());
      if (drawing) check(j.tray_state("Draw") == "on", "drawing went off while resting");
      if (drawing_mode == Drawing::ink_left)
        check(j.tray_state("Draw") == "off", "drawing came on while resting");
      j.stop();
    }
  } catch (const Failed& f) {
    state.SkipWithError(f.what.c_str());
  }
}

void BM_DrawingOnPointerResting_StillDesktop(benchmark::State& state) {
  resting_program(state, "drawing on, still desktop", false, Drawing::on, 0.15);
}
void BM_DrawingOnPointerResting_MovingDesktop(benchmark::State& state) {
  resting_program(state, "drawing on, moving desktop", true, Drawing::on);
}
void BM_DrawingOffPointerResting_MovingDesktop(benchmark::State& state) {
  resting_program(state, "drawing off, moving desktop", true, Drawing::off);
}
void BM_DrawingOffPointerResting_StillDesktop(benchmark::State& state) {
  resting_program(state, "drawing off, still desktop", false, Drawing::off);
}
void BM_InkLeftDrawingOff_StillDesktop(benchmark::State& state) {
  resting_program(state, "ink left, drawing off, still desktop", false, Drawing::ink_left,
                  0.003 * std::chrono::duration<double>(kMeasured).count());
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
BENCHMARK(BM_DrawingOffPointerResting_StillDesktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_InkLeftDrawingOff_StillDesktop)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
