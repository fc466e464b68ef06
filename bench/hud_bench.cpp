// The crop window of the built program on a live desktop: the leader chord until "Select
// capture" shows, and the release of a 400 × 200 drag until its capture is saved; beside
// them, ImageMagick's `import -window root -crop` of the same area, in the same run.
// Needs a display: scripts/with-display build/bench/orvane_bench_hud
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <orvane/testkit/tree_paths.hpp>
#include "bench_program.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using orvane::bench::occurrences;

bool run(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

bool crop_window_visible() {
  return !orvane::testkit::visible_crop_window().empty();
}

std::size_t saved_captures(const fs::path& home) {
  return orvane::testkit::saved_capture_pictures(home).size();
}

// Polls `ready` until it holds; answers the seconds since `start`, or -1 after `limit`.
template <class Ready>
double seconds_until(Clock::time_point start, Ready ready,
                     std::chrono::seconds limit = std::chrono::seconds(30)) {
  while (Clock::now() - start < limit) {
    if (ready()) return std::chrono::duration<double>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return -1;
}

// Escape until the crop window is down (the first may come before the window has the
// keyboard). False when it stays up.
bool put_crop_window_down() {
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (!crop_window_visible()) return true;
    run("xdotool key Escape");
    seconds_until(
        Clock::now(), [] { return !crop_window_visible(); }, std::chrono::seconds(1));
  }
  return false;
}

// One program for every benchmark of the run, started on first use with a home of its own,
// once its leader chord answers.
orvane::testkit::ProgramInstance* program() {
  static std::unique_ptr<orvane::testkit::ProgramInstance> app;
  if (app) return app.get();
  app = std::make_unique<orvane::testkit::ProgramInstance>(ORVANE_EXE);
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(60)) {
    run("xdotool key ctrl+shift+space");
    if (seconds_until(Clock::now(), crop_window_visible, std::chrono::seconds(3)) >= 0) {
      return put_crop_window_down() ? app.get() : nullptr;
    }
  }
  return nullptr;
}

// How many frozen frames the program has made for its crop windows so far (its log says).
std::size_t frozen_frames(const orvane::testkit::ProgramInstance& app) {
  return occurrences(app.log(), "capture begin: encoded");
}

// Waits until the leader mode a chord began has ended (by a key or its timeout): a chord
// pressed while it lasts is taken as a key of that mode and starts nothing.
void wait_for_leader_mode_end(const orvane::testkit::ProgramInstance& app) {
  seconds_until(Clock::now(), [&] {
    const std::string log = app.log();
    return occurrences(log, "leader mode ended") >= occurrences(log, "capture begin: grabbed");
  });
}

bool have_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run it under scripts/with-display");
  return false;
}

void BM_ChordToCropWindow(benchmark::State& state) {
  if (!have_display(state)) return;
  if (program() == nullptr) return state.SkipWithError("the program's crop window never showed");
  for (auto _ : state) {
    wait_for_leader_mode_end(*program());
    const auto start = Clock::now();
    run("xdotool key ctrl+shift+space");
    const double s = seconds_until(start, crop_window_visible);
    state.SetIterationTime(s < 0 ? 30 : s);
    if (s < 0) return state.SkipWithError("no crop window");
    if (!put_crop_window_down()) return state.SkipWithError("the crop window stayed up");
  }
}

void BM_ReleaseToSavedCapture(benchmark::State& state) {
  if (!have_display(state)) return;
  auto* app = program();
  if (app == nullptr) return state.SkipWithError("the program's crop window never showed");
  for (auto _ : state) {
    wait_for_leader_mode_end(*app);
    const std::size_t frames = frozen_frames(*app);
    run("xdotool key ctrl+shift+space");
    if (seconds_until(Clock::now(), crop_window_visible) < 0 ||
        seconds_until(Clock::now(), [&] { return frozen_frames(*app) > frames; }) < 0) {
      return state.SkipWithError("no crop window with its frozen frame");
    }
    const std::size_t before = saved_captures(app->home());
    run("xdotool mousemove 600 300 mousedown 1 mousemove 800 400 mousemove 1000 500");
    const auto start = Clock::now();
    run("xdotool mouseup 1");
    const double s = seconds_until(start, [&] { return saved_captures(app->home()) > before; });
    state.SetIterationTime(s < 0 ? 30 : s);
    if (s < 0) return state.SkipWithError("no capture saved");
    if (!put_crop_window_down()) return state.SkipWithError("the crop window stayed up");
  }
}

void BM_ImportRootCrop(benchmark::State& state) {
  if (!have_display(state)) return;
  orvane::testkit::TempDir dir("orvane-bench-import");
  const std::string out = orvane::testkit::shell_quoted((dir.path() / "crop.png").string());
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool ok = run("import -window root -crop 400x200+600+300 " + out);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ok) return state.SkipWithError("import failed");
  }
}

}  // namespace

BENCHMARK(BM_ChordToCropWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReleaseToSavedCapture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ImportRootCrop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
