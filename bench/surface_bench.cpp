// Overlay windows on a display, in one run:
// - from set_draw_tool "pen" to the overlay window mapped over the display, in the program;
// - from asking for a bare web view of overlay.html to its page loaded, with no handshake;
// - the program's processor time while drawing is on (the "overlay-active" poller's turns).
// Needs a display: scripts/with-display build/bench/orvane_bench_surface
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "config/embedded_assets.hpp"
#include "config/web_assets.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "platform/shell/linux/gtk_shell.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace shell = orvane::platform::shell;

bool has_display(benchmark::State& state) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  state.SkipWithError("needs a display: run it under scripts/with-display");
  return false;
}

// Waits until `ready` holds, at most 30 s; answers whether it did.
template <class Ready>
bool wait_until(Ready ready) {
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

#ifdef ORVANE_TEST_HOST
// The test program with a file through which the drawing tool is set.
struct DrawingProgram {
  DrawingProgram()
      : tool(fs::temp_directory_path() / ("orvane-bench-tool-" + orvane::base::uuid_v4())) {
    (void)orvane::base::write_file_atomic(tool, "");
    app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_DRAW_TOOL", tool.string()}});
  }
  ~DrawingProgram() {
    app.stop();
    fs::remove(tool);
  }
  bool settled() { return !app.windows("Orvane Settings", true).empty(); }
  void set_tool(const std::string& name) { (void)orvane::base::write_file_atomic(tool, name); }
  // User and system time of the process, in seconds.
  double cpu_seconds() const {
    std::ifstream in("/proc/" + std::to_string(app.pid()) + "/stat");
    std::string field;
    double ticks = 0;
    for (int i = 1; in >> field && i <= 15; ++i) {
      if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  fs::path tool;
  orvane::testkit::ProgramInstance app;
};

void BM_SetDrawToolToMappedOverlay(benchmark::State& state) {
  if (!has_display(state)) return;
  for (auto _ : state) {
    DrawingProgram p;
    if (!wait_until([&] { return p.settled(); })) {
      state.SkipWithError("the program did not start within 30 s");
      return;
    }
    const auto start = Clock::now();
    p.set_tool("pen");
    if (!wait_until([&] { return !p.app.windows("Orvane Overlay", true).empty(); })) {
      state.SkipWithError("no overlay was mapped within 30 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void BM_ProgramCpuWhileDrawing(benchmark::State& state) {
  if (!has_display(state)) return;
  DrawingProgram p;
  if (!wait_until([&] { return p.settled(); })) {
    state.SkipWithError("the program did not start within 30 s");
    return;
  }
  p.set_tool("pen");
  if (!wait_until([&] { return !p.app.windows("Orvane Overlay", true).empty(); })) {
    state.SkipWithError("no overlay was mapped within 30 s");
    return;
  }
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double before = p.cpu_seconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    cpu += p.cpu_seconds() - before;
    wall += elapsed;
    state.SetIterationTime(elapsed);
  }
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}

BENCHMARK(BM_SetDrawToolToMappedOverlay)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramCpuWhileDrawing)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
#endif

// A shell of this process serving the embedded pages, its loop on a thread of its own.
class BareDesktop {
 public:
  BareDesktop() {
    std::promise<void> ready;
    auto started = ready.get_future();
    loop_ = std::thread([this, &ready] {
      auto table = std::make_shared<orvane::config::WebAssetTable>(
          orvane::config::embedded_web_assets());
      shell::GtkShellConfig cfg;
      cfg.pages = [table](std::string_view path) {
        shell::SchemeAnswer a;
        const std::string key(path.substr(0, path.find('?')));
        auto bytes = table->get(key);
        if (!bytes) {
          a.found = false;
          return a;
        }
        a.content_type = orvane::config::content_type_for(key, *bytes);
        a.body.assign(bytes->begin(), bytes->end());
        return a;
      };
      cfg.data_dir = dir_.path();
      cfg.cache_dir = dir_.path() / "cache";
      auto made = shell::start_gtk_shell(std::move(cfg));
      if (!made.ok()) {
        ready.set_value();
        return;
      }
      shell_ = *made;
      shell_->run({}, [&ready](shell::RunEvent e) {
        if (e == shell::RunEvent::ready) ready.set_value();
      });
    });
    started.wait();
  }
  ~BareDesktop() {
    if (shell_) shell_->exit(0);
    if (loop_.joinable()) loop_.join();
  }
  std::shared_ptr<shell::Shell> shell() const { return shell_; }

 private:
  orvane::testkit::TempDir dir_{"orvane-bench-shell"};
  std::shared_ptr<shell::Shell> shell_;
  std::thread loop_;
};

void BM_BareWebViewLoadingOverlayPage(benchmark::State& state) {
  if (!has_display(state)) return;
  static BareDesktop desk;
  auto sh = desk.shell();
  if (!sh) {
    state.SkipWithError("no shell");
    return;
  }
  int n = 0;
  for (auto _ : state) {
    auto loaded = std::make_shared<std::promise<void>>();
    auto done = loaded->get_future();
    const std::string label = "bare:" + std::to_string(++n);
    const auto start = Clock::now();
    (void)sh->run_on_main("the bench page's load", [sh, label, loaded] {
      shell::WindowOptions o;
      o.label = label;
      o.url = "overlay.html";
      o.transparent = true;
      o.decorations = false;
      o.width = 1920;
      o.height = 1080;
      auto w = sh->create_window(o);
      if (!w.ok()) return;
      (*w)->on_page_load([loaded](const std::string&, shell::PageLoad e) {
        if (e == shell::PageLoad::finished) {
          try {
            loaded->set_value();
          } catch (...) {
          }
        }
      });
    });
    if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      state.SkipWithError("the page did not load within 30 s");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    (void)sh->run_on_main("the bench window's close", [sh, label] {
      if (auto w = sh->window(label)) (void)w->close();
    });
  }
}

BENCHMARK(BM_BareWebViewLoadingOverlayPage)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
