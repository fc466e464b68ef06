// Beginning a capture up to every display's frozen backdrop written to disk (the grab of
// each display with its drawings, the PNG of it in the library's ".pending" folder and the
// grey raster for the crop page), beside ImageMagick's `import -window root` writing the
// display to a PNG file, in one run.
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_capture_take
//
// The library lives in a temporary folder of the run's own, removed when the run ends; each
// session's backdrops are deleted again before the next one begins.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_import.hpp"
#include "capture_editor/grab.hpp"
#include "capture_take/session.hpp"
#include "captures/store.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/screen/screen.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane;

bool session_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run under scripts/with-display");
  return false;
}

const fs::path& session_folder() {
  static testkit::TempDir dir;
  return dir.path();
}

void BM_BeginCaptureToBackdropsOnDisk(benchmark::State& state) {
  if (!session_display(state)) return;
  auto store = captures::CaptureStore::open(session_folder() / "app", "bench");
  if (!store.ok()) {
    state.SkipWithError(store.error_text().c_str());
    return;
  }
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  capture_take::SessionSystem system;
  system.grab = capture_edit::desktop_grab_system(screen_capture::system_capture_backend(),
                                                  displays, nullptr, {}, {}, nullptr,
                                                  session_folder() / "pictures");
  system.display_sources = capture_take::display_sources_of(displays);
  capture_take::SessionContext context;
  context.pending = std::make_shared<hud::PendingCapture>();
  context.store = *store;
  context.system = std::make_shared<const capture_take::SessionSystem>(std::move(system));
  for (auto _ : state) {
    const auto episode = context.pending->begin_episode(hud::CaptureMode::quick);
    auto ran = capture_take::run_capture_session(context, *episode, hud::CaptureMode::quick);
    if (!ran.ok()) {
      state.SkipWithError(ran.error_text().c_str());
      return;
    }
    state.PauseTiming();
    if (auto frames = context.pending->take()) capture_take::discard_capture_frames(*frames);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BeginCaptureToBackdropsOnDisk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

void BM_ImportWindowRootToPng(benchmark::State& state) {
  if (!session_display(state)) return;
  const std::string file = (session_folder() / "import.png").string();
  for (auto _ : state) {
    if (!bench::import_root_to(state, file)) return;
  }
}
BENCHMARK(BM_ImportWindowRootToPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
