// Start-up of the desktop program, each run with a fresh home folder: the time from starting
// the process to its session port accepting connections, and to its Settings window shown.
// Needs a display: scripts/with-display build/bench/orvane_bench_app
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  ::close(fd);
  return ok;
}

bool window_shown(pid_t pid) {
  const std::string cmd = "xdotool search --all --pid " + std::to_string(pid) +
                          " --onlyvisible --name '^Orvane Settings$' 2>/dev/null";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (f == nullptr) return false;
  char buf[64];
  const bool found = std::fgets(buf, sizeof(buf), f) != nullptr;
  ::pclose(f);
  return found;
}

// Starts the program and waits until `ready`; answers the seconds it took.
template <class Ready>
double start_until(Ready ready) {
  const fs::path home = fs::temp_directory_path() / ("orvane-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  const std::uint16_t port = free_port();
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVANE_PORT", std::to_string(port).c_str(), 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) ::unsetenv(v);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(126);
    ::dup2(::fileno(stdout), 2);
    ::execl(ORVANE_EXE, ORVANE_EXE, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  double seconds = -1;
  while (Clock::now() - start < std::chrono::seconds(30)) {
    if (ready(pid, port)) {
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  fs::remove_all(home);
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
  run(state, [](pid_t, std::uint16_t port) { return accepts(port); });
}
void BM_StartupToSettingsWindowShown(benchmark::State& state) {
  run(state, [](pid_t pid, std::uint16_t) { return window_shown(pid); });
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
