// Start-up of the desktop program, each run with a fresh home folder: the time from starting
// the process to its session port accepting connections, and to its Settings window shown.
// Then the program at rest: once its Settings window is shown and start-up has settled, the
// processor time that the program and its web processes take together over 30 s of nothing
// happening, as a share of one core (core_percent, meant to stay under 0.5).
// Needs a display: scripts/with-display build/bench/orvane_bench_app
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane/testkit/program.hpp"
#include <orvane/testkit/tree_paths.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using App = orvane::testkit::ProgramInstance;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Starts the program and waits until `ready`; answers the seconds it took.
template <class Ready>
double start_until(Ready ready) {
  App app;
  const std::uint16_t port = free_port();
  const auto start = Clock::now();
  app.start(ORVANE_EXE, {}, {{"ORVANE_PORT", std::to_string(port)}});
  double seconds = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (ready(app, port)) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return seconds;
}

template <class Ready>
void run(benchmark::State& state, Ready ready) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run it under scripts/with-display");
    return;
  }
  for (auto _ : state) {
    const double s = start_until(ready);
    if (s < 0) {
      state.SkipWithError("the program did not get there within 30 s");
      return;
    }
    state.SetIterationTime(s);
  }
}

void BM_StartupToSessionPortBound(benchmark::State& state) {
  run(state,
      [](const App&, std::uint16_t port) { return orvane::testkit::accepts_connections(port); });
}
void BM_StartupToSettingsWindowShown(benchmark::State& state) {
  run(state,
      [](const App& app, std::uint16_t) { return !app.windows("Orvane Settings", true).empty(); });
}

// The clock ticks of processor time (user and system, threads that ended included) of `pid`
// and of every process below it.
long long tree_ticks(pid_t pid) {
  long long total = 0;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
      // The fields after the command's closing parenthesis: state is the 3rd, utime the 14th.
      std::istringstream rest(line.substr(line.rfind(')') + 2));
      std::string field;
      for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) total += std::stoll(field);
      }
    }
    // The children of every thread of the process.
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream list(task.path() / "children");
      for (pid_t child; list >> child;) todo.push_back(child);
    }
  }
  return total;
}

void BM_IdleAfterStart(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("needs a display: run it under scripts/with-display");
    return;
  }
  double percent = 0;
  for (auto _ : state) {
    App app;
    const std::uint16_t port = free_port();
    // The program as it ships: without the stall watch that the test kit turns on, whose
    // thread looks at the watched threads every 50 ms.
    app.start(ORVANE_EXE, {},
              {{"ORVANE_PORT", std::to_string(port)}, {"ORVANE_STALL_WATCH", "0"}});
    const auto start = Clock::now();
    while (app.windows("Orvane Settings", true).empty()) {
      if (Clock::now() - start > std::chrono::seconds(30)) {
        state.SkipWithError("the Settings window was not shown within 30 s");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Start-up's own work (first paints, the first readings of the pages) is left out.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long long before = tree_ticks(app.pid());
    const auto from = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const long long after = tree_ticks(app.pid());
    const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    percent = 100.0 * static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
              seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["core_percent"] = percent;
}

BENCHMARK(BM_StartupToSessionPortBound)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToSettingsWindowShown)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleAfterStart)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
