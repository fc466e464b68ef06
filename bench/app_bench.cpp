// Start-up of the desktop program, each run with a fresh home folder: the time from starting
// the process to its session port accepting connections, and to its Settings window shown.
// Needs a display: scripts/with-display build/bench/orvane_bench_app
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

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

BENCHMARK(BM_StartupToSessionPortBound)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupToSettingsWindowShown)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
