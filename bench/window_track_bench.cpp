// Pose reads of 20 bound elements in the windows of three applications, timed against the
// attach tracker's 16 ms tick, and the 60-window list; beside them a plain accessibility
// walk of the same window (python3-pyatspi) and `xwininfo -root -children`.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "orvane/screen_capture/displays.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "platform/screen/screen.hpp"
#include "window_track/attach.hpp"
#include "window_track/display_services.hpp"

namespace {

using namespace orvane::window_track;

struct Desk {
  std::vector<std::unique_ptr<orvane::testkit::LineChild>> apps;
  std::vector<std::string> windows;
  std::vector<int> pids;
  std::string display;
  std::shared_ptr<const TrackServices> services;
  bool ready = false;
};

Desk& desk() {
  static Desk d = [] {
    Desk out;
#ifdef ORVANE_TRACK_TEST_WINDOW
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return out;
    orvane::testkit::expose_gtk_on_accessibility_bus();
    for (int i = 0; i < 3; ++i) {
      auto app = std::make_unique<orvane::testkit::LineChild>(std::vector<std::string>{
          ORVANE_TRACK_TEST_WINDOW, "window", "bench " + std::to_string(i), std::to_string(60 + i * 560), "80",
          "500", "400"});
      const std::string line = app->read_line();
      if (line.rfind("ready ", 0) != 0) return out;
      out.windows.push_back("window:" + line.substr(6));
      out.pids.push_back(app->pid());
      out.apps.push_back(std::move(app));
    }
    auto screen = orvane::platform::x11_screen_system();
    orvane::screen_capture::Displays displays(screen);
    auto monitors = displays.enumerate_monitors();
    if (monitors.empty()) return out;
    out.display = displays.display_id_of_monitor(monitors.front().handle);
    out.services = std::make_shared<const TrackServices>(display_services());
    out.ready = true;
#endif
    return out;
  }();
  return d;
}

void BM_ReadAttachPoses20Elements3Apps(benchmark::State& state) {
  Desk& d = desk();
  if (!d.ready) {
    state.SkipWithError("needs a display and a session bus (scripts/with-display)");
    return;
  }
  // Seven elements a window: the button, the password field and the label, their box, and
  // the same reached again through a parent step.
  std::vector<std::string> ids;
  for (const auto& w : d.windows) {
    for (const char* path : {"0/0", "0/1", "0/2", "0", "0/0^", "0/1^", "0/2^"}) {
      if (ids.size() < 20) ids.push_back(w + "#" + path);
    }
  }
  AttachPoseReader reader([&] { return d.services; }, [] { return orvane::platform::ax::atspi_attach_reader(); });
  std::size_t posed = 0;
  for (auto _ : state) {
    auto read = reader.read(d.display, ids, {std::chrono::milliseconds(0), std::chrono::milliseconds(16)});
    posed = read.poses.size();
    benchmark::DoNotOptimize(posed);
  }
  state.counters["posed"] = static_cast<double>(posed);
  state.counters["tick_ms"] = 16;
}
BENCHMARK(BM_ReadAttachPoses20Elements3Apps)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ListTopLevelWindows60(benchmark::State& state) {
  Desk& d = desk();
  if (!d.ready) {
    state.SkipWithError("needs a display and a session bus (scripts/with-display)");
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    n = d.services->list_windows(60).size();
    benchmark::DoNotOptimize(n);
  }
  state.counters["windows"] = static_cast<double>(n);
}
BENCHMARK(BM_ListTopLevelWindows60)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_PyatspiWalkOfTheSameWindow(benchmark::State& state) {
  Desk& d = desk();
  if (!d.ready) {
    state.SkipWithError("needs a display and a session bus (scripts/with-display)");
    return;
  }
  const std::string script =
      "import pyatspi,sys\n"
      "pid=int(sys.argv[1])\n"
      "def walk(a):\n"
      "  a.getRole(); a.name\n"
      "  try: a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
      "  except Exception: pass\n"
      "  for i in range(a.childCount):\n"
      "    c=a.getChildAtIndex(i)\n"
      "    if c is not None: walk(c)\n"
      "for app in pyatspi.Registry.getDesktop(0):\n"
      "  if app is not None and app.get_process_id()==pid:\n"
      "    for win in app: walk(win)\n";
  const std::string command =
      "/usr/bin/python3 -c '" + script + "' " + std::to_string(d.pids.front()) + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("python3-pyatspi failed");
      return;
    }
  }
}
BENCHMARK(BM_PyatspiWalkOfTheSameWindow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_XwininfoRootChildren(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display (scripts/with-display)");
    return;
  }
  for (auto _ : state) {
    if (std::system("xwininfo -root -children >/dev/null 2>&1") != 0) {
      state.SkipWithError("xwininfo failed");
      return;
    }
  }
}
BENCHMARK(BM_XwininfoRootChildren)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
