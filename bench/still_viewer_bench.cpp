// One viewer of a still screen, measured on the shipped program driven from outside in a
// fresh home as its user drives it: the Settings page's sharing box, the pairing code read
// off the page, a headless chromium viewer on loopback (the journeys' viewer page) and the
// page's "Always allow".
//
// The peer, in the same run: the same program at rest right after its start, before anything
// is shared (30 s). Then the display is shared and the viewer plays it; 5 s after its first
// picture the program's process tree (its web processes included; chromium is not of it) is
// counted over 60 s of a screen where nothing moves. The viewer then leaves, and 5 s later
// the tree is counted again over 30 s. Counters: rest_pct, viewed_pct and after_pct (percent
// of a core by the scheduler's count of the threads that lived through each stretch),
// viewed_tick_pct (the whole tree's by the clock's ticks, coarse), and
// viewed_goal_ratio (viewed_pct over the goal of 3%) and after_over_rest_pct (after_pct less
// rest_pct; the goal: at most 0.5). What each process and thread ran in each stretch is
// written to stderr.
//
// Needs a display and chromium; run it by hand under the test display, pinned:
//   scripts/with-display taskset -c 0,1 build/bench/orvane_bench_still_viewer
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
#include "journey_steps.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_idle.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::bench::check;
using orvane::bench::Failed;
using orvane::testkit::Journey;
using orvane::testkit::wait_for;

constexpr auto kViewed = 60s;
constexpr auto kAfter = 30s;
constexpr auto kRest = 30s;

// The tree over `stretch`, written to stderr under `what`.
orvane::testkit::IdleUse counted(Journey& j, const char* what, std::chrono::milliseconds stretch) {
  const auto idle = orvane::testkit::measure_idle(j.pid(), stretch);
  std::fprintf(
      stderr, "%s: %.3f s of CPU in %.1f s, %.3f%% of a core (the scheduler counts %.1f ms)%s\n",
      what, idle.used_s, idle.wall_s, idle.share() * 100, idle.ran_ms, idle.report.c_str());
  return idle;
}

// A gtest assertion inside a journeys' step ends the step; the bench reads the outcome.
template <typename Step>
void step(const char* what, Step s) {
  s();
  check(!::testing::Test::HasFatalFailure(), what);
}

void BM_OneViewerOfAStillScreen(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run under scripts/with-display");
    return;
  }
  try {
    for (auto _ : state) {
      (void)orvane::testkit::run_command("xsetroot -solid '#335577' 2>&1");
      Journey j(orvane::bench::program_under_test(ORVANE_EXE), ORVANE_JOURNEY_TOOLS);
      const auto client = orvane::journeys::viewer_page_folder(j);
      j.start({}, {{"ORVANE_PORT", "0"},
                   {"ORVANE_CLIENT_DIR", client.string()},
                   {"ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1"}});
      std::uint16_t port = 0;
      check(wait_for([&] { return (port = orvane::journeys::session_port(j)) != 0; }, 60s),
            "the session server did not listen");
      (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
      check(orvane::testkit::wait_until_settled(j.pid()) >= 0, "the program kept busy at start");
      const auto rest = counted(j, "at rest, nothing shared", kRest);

      step("sharing the display", [&] { orvane::journeys::share_a_display(j); });
      const std::string code = orvane::journeys::read_pairing_code(j);
      check(!code.empty(), "no pairing code on the page");
      orvane::testkit::TempDir profile{"orvane-bench-viewer"};
      const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                              "/remote_viewer.html?code=" + code +
                              "&x=960&y=540&width=1920&height=1080&watch=1&keep=1";
      auto viewer = std::make_unique<orvane::testkit::Background>(
          "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
          "--user-data-dir=" +
              orvane::testkit::shell_quoted(profile.path().string()) +
              " --allow-loopback-in-peer-connection "
              "--disable-features=WebRtcHideLocalIpsWithMdns "
              "--autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 " +
              orvane::testkit::shell_quoted(url) + " 2>&1",
          profile.path().parent_path() / (profile.path().filename().string() + ".log"));
      check(wait_for([&] { return j.press("push button:Always allow").ok(); }, 60s),
            "no Always allow on the page");
      check(wait_for([&] { return orvane::journeys::viewer_result(viewer->out()).has_value(); },
                     120s),
            "the viewer never played the still screen");
      (void)orvane::testkit::run_command(j.on_display("xdotool mousemove 5 5"));
      std::this_thread::sleep_for(5s);
      const auto viewed = counted(j, "one viewer of the still screen", kViewed);
      viewer.reset();  // the viewer leaves
      std::this_thread::sleep_for(5s);
      const auto after = counted(j, "5 s after the viewer left", kAfter);
      j.stop();

      const auto pct = [](const orvane::testkit::IdleUse& u) {
        return u.wall_s > 0 ? u.ran_ms / 1e3 / u.wall_s * 100 : 0.0;
      };
      const double viewed_pct = pct(viewed);
      state.counters["rest_pct"] = pct(rest);
      state.counters["viewed_pct"] = viewed_pct;
      state.counters["viewed_tick_pct"] = viewed.share() * 100;
      state.counters["after_pct"] = pct(after);
      state.counters["viewed_goal_ratio"] = viewed_pct / 3.0;
      state.counters["after_over_rest_pct"] = pct(after) - pct(rest);
      state.SetLabel(viewed_pct <= 3.0 && pct(after) - pct(rest) <= 0.5 ? "within the goal"
                                                                        : "OUTSIDE the goal");
    }
  } catch (const Failed& f) {
    state.SkipWithError(f.what.c_str());
  }
}
BENCHMARK(BM_OneViewerOfAStillScreen)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
