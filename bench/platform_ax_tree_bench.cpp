// A 2000-node walk of a GTK window over the accessibility bus: the tree reader against
// python3-pyatspi walking the same window depth first with the same node budget.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace {

using orvane::platform::ax::AxNode;
using orvane::platform::ax::AxWindow;

std::size_t count_nodes(const AxNode& n) {
  std::size_t c = 1;
  for (const auto& k : n.children) c += count_nodes(k);
  return c;
}

struct Window {
  std::unique_ptr<orvane::testkit::LineChild> child;
  AxWindow win;
  bool ready = false;
};

Window& test_window() {
  static Window w = [] {
    Window out;
#ifdef ORVANE_AX_TEST_WINDOW
    if (std::getenv("DISPLAY") == nullptr || std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return out;
    orvane::testkit::expose_gtk_on_accessibility_bus();
    out.child = std::make_unique<orvane::testkit::LineChild>(
        std::vector<std::string>{ORVANE_AX_TEST_WINDOW, "ax walk bench", "40"});
    std::istringstream line(out.child->read_line());
    std::string word;
    line >> word >> out.win.window >> out.win.rect.x >> out.win.rect.y >> out.win.rect.width >>
        out.win.rect.height;
    out.win.process_id = static_cast<std::uint32_t>(out.child->pid());
    out.win.title = "ax walk bench";
    out.ready = word == "ready";
#endif
    return out;
  }();
  return w;
}

void BM_AxWalk2000Nodes(benchmark::State& state) {
  Window& w = test_window();
  if (!w.ready) {
    state.SkipWithError("needs a display and a session bus (scripts/with-display)");
    return;
  }
  auto reader = orvane::platform::ax::atspi_ax_tree_reader();
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto tree = reader->window_tree(w.win, "", orvane::platform::ax::kTreeBudget);
    nodes = tree ? count_nodes(*tree) : 0;
    benchmark::DoNotOptimize(nodes);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_AxWalk2000Nodes)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PyatspiWalk2000Nodes(benchmark::State& state) {
  Window& w = test_window();
  if (!w.ready) {
    state.SkipWithError("needs a display and a session bus (scripts/with-display)");
    return;
  }
  // Role, name, states, extents and children of every node, as the reader reads them.
  const std::string script =
      "import pyatspi,sys\n"
      "pid=int(sys.argv[1]); title=sys.argv[2]; seen=[0]\n"
      "def walk(a):\n"
      "  if seen[0]>=2000: return\n"
      "  seen[0]+=1\n"
      "  a.getRole(); a.name; a.getState()\n"
      "  try: a.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)\n"
      "  except Exception: pass\n"
      "  for i in range(min(a.childCount,512)):\n"
      "    c=a.getChildAtIndex(i)\n"
      "    if c is not None: walk(c)\n"
      "for app in pyatspi.Registry.getDesktop(0):\n"
      "  if app is None or app.get_process_id()!=pid: continue\n"
      "  for win in app:\n"
      "    if win is not None and win.name==title: walk(win)\n";
  const std::string command = "/usr/bin/python3 -c '" + script + "' " +
                              std::to_string(w.win.process_id) + " '" + w.win.title + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("python3-pyatspi failed");
      return;
    }
  }
}
BENCHMARK(BM_PyatspiWalk2000Nodes)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
