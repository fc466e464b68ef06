// The shipped program at rest after three takes, driven from outside in a fresh home as its
// user drives it (the Settings page's Start and Stop, the tray).
//
// The program starts with screen recording on and its Settings page on the screen; once its
// start-up work has settled, the peer: its process tree's CPU over 30 s, idle right after the
// start. Then three 5 s recordings of a moving display from the Settings page, each waited
// for to its finish (the saved capture); the moving picture ends, the Captures panel is shown
// (from the tray when the takes did not bring it up), the pointer rests away from it, and the
// work settles (ten seconds in a row under 0.3% of a core); then the tree's CPU over 30 s,
// web processes included, with the Settings page still shown. Counters: idle_pct and
// start_idle_pct (percent of one core, after the takes and right after the start, by the
// clock's ticks), idle_sched_pct and start_idle_sched_pct (the same by the scheduler's finer
// count, of the threads that lived through the stretch). The goal: idle_pct under 0.5. What
// each process and thread ran over each stretch (ms on a core, times woken) is written to
// stderr.
//
// Needs a display; run it by hand under the test display, pinned to the cores it is measured
// on (the program and what it starts inherit the pinning):
//   scripts/with-display taskset -c 0-3 build/bench/orvane_bench_program_idle
// --benchmark_repetitions=N runs it N times, each with a fresh program. Two more cases,
// described where they stand: the webcam overlay and the sound meters on with the Settings
// window shown and then minimised, and the CPU of three takes from Start to Stop beside the
// CPU in the 40 s after each Stop.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "bench_program.hpp"
#include "bench_program_case.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/tree_idle.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::bench::check;
using orvane::bench::StartAs;
using orvane::bench::with_program;
using orvane::testkit::chomp;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

constexpr int kTakeSeconds = 5;
constexpr auto kMeasured = 30s;
constexpr double kGoal = 0.005;

// The tree at rest once its work has settled: its share of a core over kMeasured by the
// clock's ticks, with what ran written to stderr under `what`; into `ran_share` the
// scheduler's finer count of it.
double idle_share(Journey& j, const char* what, double& ran_share) {
  const double settled = orvane::testkit::wait_until_settled(j.pid());
  check(settled >= 0, std::string("the program kept busy ") + what);
  const auto idle = orvane::testkit::measure_idle(j.pid(), kMeasured);
  ran_share = idle.ran_ms / 1e3 / idle.wall_s;
  std::fprintf(stderr,
               "%s (settled in %.0f s): %.3f s of CPU in %.1f s, %.3f%% of a core (the scheduler "
               "counts %.1f ms, %.3f%%)%s\n",
               what, settled, idle.used_s, idle.wall_s, idle.share() * 100, idle.ran_ms,
               ran_share * 100, idle.report.c_str());
  return idle.share();
}

// Whether the Captures panel lists a capture.
bool panel_lists_captures(Journey& j) {
  return chomp(j.names("Actions for ").out).find("Actions for ") != std::string::npos;
}

void BM_IdleAfterThreeTakes(benchmark::State& state) {
  with_program(state, StartAs::recording, {}, [&](Journey& j) {
    (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
    double at_start_ran = 0, after_ran = 0;
    const double at_start = idle_share(j, "idle right after the start", at_start_ran);
    {
      orvane::bench::MovingPicture moving;
      for (int i = 0; i < 3; ++i) orvane::bench::take(j, kTakeSeconds);
    }
    if (!wait_for([&] { return panel_lists_captures(j); }, 10s)) {
      if (j.tray_state("Show Captures") != "on") (void)j.tray_click("Show Captures");
      check(wait_for([&] { return panel_lists_captures(j); }, 30s),
            "the Captures panel did not show the takes");
    }
    (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
    const double after =
        idle_share(j, "idle after three takes, the Captures panel shown", after_ran);
    state.counters["idle_pct"] = after * 100;
    state.counters["start_idle_pct"] = at_start * 100;
    state.counters["idle_sched_pct"] = after_ran * 100;
    state.counters["start_idle_sched_pct"] = at_start_ran * 100;
    state.SetLabel(after < kGoal ? "within the goal" : "OUTSIDE the goal");
  });
}
BENCHMARK(BM_IdleAfterThreeTakes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The program with a test camera, its webcam overlay and both sound switches turned on from
// the Settings page and nothing recording: the tree's CPU over 30 s while the page shows the
// camera's picture and the meters (the peer), then over 30 s once the Settings window is
// minimised, each after 5 s of rest. The test camera draws its moving picture on a thread of
// the program's ("videotestsrc0:s", as a real camera's driver would in its own process):
// left out of the program's figure. Counters: shown_pct (the whole tree), shown_program_pct
// (the camera's own drawing left out) and minimised_pct (percent of one core, by the clock's
// ticks), and minimised_per_shown. The goals: shown_program_pct under 3 (the preview made
// only for the pictures the page shows, scaled before it is converted) and minimised_pct
// under 0.5 (no picture or meter on the screen: no camera and no meter running).
void BM_IdleWithTheWebcamOverlayOn(benchmark::State& state) {
  with_program(
      state, StartAs::recording, {{"ORVANE_RECORD_CAM_TESTSRC", "Bench Camera"}}, [&](Journey& j) {
        const std::string box = "check box:Show the webcam in recordings";
        check(j.press(box).ok(), "the webcam overlay's switch");
        check(wait_for([&] { return chomp(j.checked(box).out) == "on"; }, 20s),
              "the webcam overlay stayed off");
        for (const char* sound :
             {"check box:Record the microphone", "check box:Record system audio"})
          (void)j.press(sound);
        check(wait_for([&] { return j.extents("image:Webcam preview").has_value(); }, 30s),
              "the page showed no webcam preview");
        (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
        const std::vector<std::string> camera_drawing = {"orvane/videotestsrc0:s"};
        auto stretch = [&](const char* what) {
          std::this_thread::sleep_for(5s);
          const auto idle = orvane::testkit::measure_idle(j.pid(), kMeasured, camera_drawing);
          std::fprintf(stderr,
                       "%s: %.3f s of CPU in %.1f s (and %.3f s of the camera's drawing), "
                       "%.3f%% of a core%s\n",
                       what, idle.used_s, idle.wall_s, idle.left_out_s, idle.share() * 100,
                       idle.report.c_str());
          return idle;
        };
        const auto shown = stretch("the overlay's picture and the meters shown");
        check(j.app().minimise_windows("Orvane Settings").empty(), "the Settings window stays");
        const auto minimised = stretch("the Settings window minimised");
        const double shown_all = (shown.used_s + shown.left_out_s) / shown.wall_s;
        const double minimised_all = (minimised.used_s + minimised.left_out_s) / minimised.wall_s;
        state.counters["shown_pct"] = shown_all * 100;
        state.counters["shown_program_pct"] = shown.share() * 100;
        state.counters["minimised_pct"] = minimised_all * 100;
        state.counters["minimised_per_shown"] = shown_all > 0 ? minimised_all / shown_all : 0;
        state.SetLabel(shown.share() < 0.03 && minimised_all < 0.005 ? "within the goal"
                                                                     : "OUTSIDE the goal");
      });
}
BENCHMARK(BM_IdleWithTheWebcamOverlayOn)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Three 10 s takes of a moving display from the Settings page: for each, the tree's CPU from
// Start to Stop (the take's own), and from Stop to 40 s later (the take's finish and whatever
// else runs), web processes included. Counters: after_stop_per_take (the three takes' CPU
// after Stop over their CPU from Start to Stop; the goal: at most 0.05), take_cpu_s and
// after_stop_cpu_s (the three together). What each thread ran after each Stop is written to
// stderr.
void BM_AfterStop(benchmark::State& state) {
  with_program(state, StartAs::recording, {}, [&](Journey& j) {
    (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
    check(orvane::testkit::wait_until_settled(j.pid()) >= 0, "the program kept busy at start");
    orvane::bench::MovingPicture moving;
    double take_s = 0, after_s = 0;
    for (int i = 0; i < 3; ++i) {
      const std::size_t before = orvane::bench::saved_count(j);
      double one_take = 0;
      {
        orvane::bench::TreeCpu cpu(j.pid());
        orvane::bench::start_take(j);
        std::this_thread::sleep_for(10s);
        orvane::bench::press_stop(j);
        one_take = cpu.stop();
      }
      std::fprintf(stderr, "take %d stopped at %.3f (the system clock, s)\n", i + 1,
                   std::chrono::duration<double>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count());
      const auto after = orvane::testkit::measure_idle(j.pid(), 40s);
      orvane::bench::wait_finished(j, before);
      std::fprintf(stderr,
                   "take %d: %.3f s of CPU from Start to Stop, %.3f s in the 40 s after%s\n", i + 1,
                   one_take, after.used_s, after.report.c_str());
      take_s += one_take;
      after_s += after.used_s;
    }
    state.counters["take_cpu_s"] = take_s;
    state.counters["after_stop_cpu_s"] = after_s;
    state.counters["after_stop_per_take"] = take_s > 0 ? after_s / take_s : 0;
    state.SetLabel(after_s <= 0.05 * take_s ? "within the goal" : "OUTSIDE the goal");
  });
}
BENCHMARK(BM_AfterStop)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
