// capture_screenshot through the agent tools' dispatcher (grab with the scene, finish, save
// into a capture library, the artifact answer), beside a bare grab of the same display and
// its PNG encoding, in one run.
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_mcp
//
// The library lives in a temporary folder of the run's own, removed when the run ends.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench_hub.hpp"
#include "capture_editor/grab.hpp"
#include "capture_shot/frames.hpp"
#include "captures/store.hpp"
#include "mcp/tools.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/screen/screen.hpp"

namespace {

using namespace orvane;

std::optional<std::string> display_of(benchmark::State& state,
                                      screen_capture::CaptureBackend& backend) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run under scripts/with-display");
    return std::nullopt;
  }
  for (const auto& s : backend.sources()) {
    if (s.kind == screen_capture::MediaSourceKind::display) return s.id;
  }
  state.SkipWithError("no display source");
  return std::nullopt;
}

void BM_CaptureScreenshotTool(benchmark::State& state) {
  auto backend = screen_capture::system_capture_backend();
  const auto id = display_of(state, *backend);
  if (!id) return;
  bench::BenchHub hub("orvane-mcp-bench");
  testkit::TempDir library("orvane-mcp-bench-library");
  auto store = captures::CaptureStore::open(library.path(), "bench");
  if (!store.ok()) {
    state.SkipWithError(store.error_text().c_str());
    return;
  }
  captures::attach_to_hub(*hub.hub, *store);
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  auto grab = std::make_shared<capture_edit::GrabSystem>(capture_edit::desktop_grab_system(
      backend, displays, nullptr, {}, capture_shot::WindowReading{displays, nullptr, nullptr},
      nullptr, {}));
  grab->ui_reader = nullptr;  // no accessibility bus here
  mcp::slots::grab_source.fill(
      [grab](const std::string& source) { return capture_edit::grab_capture_scene(*grab, source); });
  const json::Value args = json::Value{{"source_id", *id}};
  for (auto _ : state) {
    auto answer = mcp::call_tool(hub.hub, "capture_screenshot", args, mcp::ToolCaller{"bench"});
    if (!answer.ok()) {
      state.SkipWithError(answer.error().text().c_str());
      break;
    }
  }
  mcp::slots::grab_source.clear();
}
BENCHMARK(BM_CaptureScreenshotTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_BareGrabAndPngEncode(benchmark::State& state) {
  auto backend = screen_capture::system_capture_backend();
  const auto id = display_of(state, *backend);
  if (!id) return;
  for (auto _ : state) {
    auto frame = capture_shot::grab_frame(*backend, *id, {});
    if (!frame.ok()) {
      state.SkipWithError(frame.error_text().c_str());
      break;
    }
    auto png = capture_shot::screenshot_to_png(*frame);
    if (!png.ok()) {
      state.SkipWithError(png.error_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(png->size());
  }
}
BENCHMARK(BM_BareGrabAndPngEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
