// capture_screenshot through the agent tools' dispatcher (grab with the scene, finish, save
// into a capture library, the artifact answer), beside a bare grab of the same display and
// its PNG encoding, in one run. Then five screenshots in a row of a display showing a
// terminal full of text, with the program's own background text reader installed: the
// processor time of the whole process until the background work is done (cpu_s, meant to
// stay under 2 s), with capture reading off (the default: nothing is read until asked
// for) and on (each capture recognised after it is taken).
//
// Needs a display; run it under the test display:
//   scripts/with-display build/bench/orvane_bench_mcp
//
// The library lives in a temporary folder of the run's own, removed when the run ends.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_hub.hpp"
#include "capture_editor/grab.hpp"
#include "capture_editor/text_pass.hpp"
#include "capture_shot/frames.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "mcp/tools.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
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

mcp::ToolCaller caller() {
  mcp::ToolCaller c;
  c.client_id = "bench";
  return c;
}

// The agent tools grab through the desktop's grab system (no accessibility bus here).
void fill_grab_source(const std::shared_ptr<screen_capture::CaptureBackend>& backend) {
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  auto grab = std::make_shared<capture_edit::GrabSystem>(capture_edit::desktop_grab_system(
      backend, displays, nullptr, {}, capture_shot::WindowReading{displays, nullptr, nullptr},
      nullptr, {}));
  grab->ui_reader = nullptr;  // no accessibility bus here
  mcp::slots::grab_source.fill(
      [grab](const std::string& source) { return capture_edit::grab_capture_scene(*grab, source); });
}

// A fresh capture library in `folder`, attached to the bench's Hub; none (the state skipped)
// when it cannot be opened.
std::optional<captures::CaptureStore> attached_library(benchmark::State& state,
                                                       bench::BenchHub& hub,
                                                       const testkit::TempDir& folder) {
  auto store = captures::CaptureStore::open(folder.path(), "bench");
  if (!store.ok()) {
    state.SkipWithError(store.error_text().c_str());
    return std::nullopt;
  }
  captures::attach_to_hub(*hub.hub, *store);
  return std::move(store).value();
}

void BM_CaptureScreenshotTool(benchmark::State& state) {
  auto backend = screen_capture::system_capture_backend();
  const auto id = display_of(state, *backend);
  if (!id) return;
  bench::BenchHub hub("orvane-mcp-bench");
  testkit::TempDir library("orvane-mcp-bench-library");
  const auto store = attached_library(state, hub, library);
  if (!store) return;
  fill_grab_source(backend);
  const json::Value args = json::Value{{"source_id", *id}};
  for (auto _ : state) {
    auto answer = mcp::call_tool(hub.hub, "capture_screenshot", args, caller());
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

double process_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// An xterm covering most of the display with lines of text, ended with the object.
class TextOnScreen {
 public:
  TextOnScreen() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      ::execlp("xterm", "xterm", "-geometry", "200x60+0+0", "-e", "sh", "-c",
               "i=0; while [ $i -lt 60 ]; do i=$((i+1)); echo \"line $i: the quick brown fox "
               "jumps over the lazy dog, and the build of the project finished in $i s\"; "
               "done; sleep 600",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // mapped and drawn
  }
  ~TextOnScreen() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TextOnScreen(const TextOnScreen&) = delete;
  TextOnScreen& operator=(const TextOnScreen&) = delete;

 private:
  pid_t pid_ = -1;
};

// Whether every capture kept for editing in the library has had its text read.
bool all_read(const captures::CaptureStore& store, std::size_t want) {
  std::size_t done = 0, seen = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(store.root() / ".sources", ec)) {
    const std::string name = e.path().filename().string();
    const std::string suffix = ".edit.json";
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(),
                                                     suffix) != 0)
      continue;
    ++seen;
    auto id = captures::CaptureId::parse(name.substr(0, name.size() - suffix.size()));
    if (!id.ok()) continue;
    auto record = captures::read_edit_record_typed(store, *id);
    if (record && record->ocr) ++done;
  }
  return seen == want && done == want;
}

void BM_FiveScreenshotsWithTheirBackgroundWork(benchmark::State& state) {
  const bool reading = state.range(0) != 0;
  auto backend = screen_capture::system_capture_backend();
  const auto id = display_of(state, *backend);
  if (!id) return;
  TextOnScreen text;
  fill_grab_source(backend);
  captures::slots::text_reader.fill(&capture_edit::read_new_capture);
  const json::Value args = json::Value{{"source_id", *id}};
  constexpr std::size_t kShots = 5;
  double cpu = 0;
  for (auto _ : state) {
    bench::BenchHub hub("orvane-mcp-bench");
    testkit::TempDir library("orvane-mcp-bench-library");
    const auto store = attached_library(state, hub, library);
    if (!store) break;
    store->set_capture_reading(reading);
    const double before = process_cpu_seconds();
    for (std::size_t i = 0; i < kShots; ++i) {
      auto answer = mcp::call_tool(hub.hub, "capture_screenshot", args, caller());
      if (!answer.ok()) {
        state.SkipWithError(answer.error().text().c_str());
        break;
      }
    }
    if (reading && !testkit::wait_for([&] { return all_read(*store, kShots); },
                                      std::chrono::seconds(120), std::chrono::milliseconds(5))) {
      state.SkipWithError("the captures were not read within 120 s");
      break;
    }
    cpu = process_cpu_seconds() - before;
  }
  captures::slots::text_reader.clear();
  mcp::slots::grab_source.clear();
  state.counters["cpu_s"] = cpu;
}
BENCHMARK(BM_FiveScreenshotsWithTheirBackgroundWork)
    ->ArgName("reading")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
