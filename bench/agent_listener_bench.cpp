// The agent listener's cost of connections that read slowly: 500 connections that send
// pipelined requests (GETs of the OAuth metadata, which the agent endpoint answers), read their
// answers at 1 KiB a second and connect again whenever the listener closes them (goal: at most 5%
// of a core), beside 500 connections that only hold their place, waiting for a request head, in the
// same run.
//
//   build/bench/orvane_bench_agent_listener
//
// The clients run in a child process: the listener's process time over the measured window
// is what the connections cost it ("core_percent"); "closed" is how many the listener closed
// meanwhile, "closed_after_s" how long a slow reader's connection lasted on average.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench_hub.hpp"
#include "mcp/agent_router.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/http/session_server.hpp"
#include "server/http/test_clients.hpp"

namespace {

using namespace orvane;
using Clock = std::chrono::steady_clock;

constexpr int kConnections = 500;
constexpr auto kWarmUp = std::chrono::seconds(3);
constexpr auto kWindow = std::chrono::seconds(16);

// A connection from 127.51.<n / 250>.<1 + n % 250>; -1 on failure.
int connect_from(std::uint16_t port, int n) {
  const std::string source =
      "127.51." + std::to_string(n / 250) + "." + std::to_string(1 + n % 250);
  return server::test_clients::connect_from(source.c_str(), port);
}

struct Counts {
  long closed = 0;
  double lasted_s = 0;  // summed over the closed connections
};

// The clients, until `until`: each slow reader takes at most 1 KiB a second of its answers;
// an idle one sends nothing. Every connection the listener closes is opened again at once.
Counts run_clients(std::uint16_t port, bool slow, Clock::time_point until) {
  const std::string get =
      "GET /.well-known/oauth-authorization-server HTTP/1.1\r\nHost: 127.0.0.1:" +
      std::to_string(port) + "\r\n\r\n";
  std::string pipelined;
  while (pipelined.size() < (256u << 10)) pipelined += get;
  struct Reader {
    int fd = -1;
    std::size_t sent = 0;
    Clock::time_point opened;
    Clock::time_point next_read;
  };
  std::vector<Reader> readers(kConnections);
  Counts counts;
  auto open = [&](int i) {
    Reader& r = readers[static_cast<std::size_t>(i)];
    r.fd = connect_from(port, i);
    r.sent = 0;
    r.opened = Clock::now();
    r.next_read = r.opened + std::chrono::seconds(1);
  };
  for (int i = 0; i < kConnections; ++i) open(i);
  char chunk[1024];
  while (Clock::now() < until) {
    const auto now = Clock::now();
    for (int i = 0; i < kConnections; ++i) {
      Reader& r = readers[static_cast<std::size_t>(i)];
      if (r.fd < 0) {
        open(i);
        continue;
      }
      if (slow && r.sent < pipelined.size()) {
        const auto n = ::send(r.fd, pipelined.data() + r.sent, pipelined.size() - r.sent,
                              MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) r.sent += static_cast<std::size_t>(n);
      }
      bool ended = false;
      if (slow && now >= r.next_read) {
        r.next_read += std::chrono::seconds(1);
        const auto n = ::recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
      } else {
        pollfd p{r.fd, POLLRDHUP, 0};
        ended = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
        if (ended && slow) {
          // Answers still unread: the end is the listener's only once nothing is left.
          const auto n = ::recv(r.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          ended = n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
        }
      }
      if (ended) {
        ++counts.closed;
        counts.lasted_s += std::chrono::duration<double>(now - r.opened).count();
        ::close(r.fd);
        open(i);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (auto& r : readers) {
    if (r.fd >= 0) ::close(r.fd);
  }
  return counts;
}

double process_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void run(benchmark::State& state, bool slow) {
  bench::BenchHub hub("orvane-agent-listener-bench");
  testkit::TempDir files("orvane-agent-listener-bench-files");
  mcp::wire_agent_router(hub.hub);
  auto base = server::start_agent_server(hub.hub, files.path() / "mcp" / "connection.json", 0);
  if (!base.ok()) {
    state.SkipWithError(base.error_text().c_str());
    return;
  }
  const auto port =
      static_cast<std::uint16_t>(std::atoi(base->substr(base->rfind(':') + 1).c_str()));
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  for (auto _ : state) {
    int report[2];
    if (::pipe(report) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const auto until = Clock::now() + kWarmUp + kWindow;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      // What the listener closes during the warm-up is not counted.
      const Counts counts = run_clients(port, slow, until);
      (void)!::write(report[1], &counts, sizeof counts);
      ::_exit(0);
    }
    ::close(report[1]);
    std::this_thread::sleep_for(kWarmUp);
    const double cpu_before = process_seconds();
    const auto wall_before = Clock::now();
    std::this_thread::sleep_until(until);
    const double cpu = process_seconds() - cpu_before;
    const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
    Counts counts;
    if (::read(report[0], &counts, sizeof counts) != static_cast<ssize_t>(sizeof counts)) {
      state.SkipWithError("the clients reported nothing");
    }
    ::close(report[0]);
    ::waitpid(child, nullptr, 0);
    state.counters["core_percent"] = 100.0 * cpu / wall;
    state.counters["closed"] = static_cast<double>(counts.closed);
    state.counters["closed_after_s"] = counts.closed ? counts.lasted_s / counts.closed : 0.0;
  }
}

void BM_FiveHundredSlowReaders(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_FiveHundredSlowReaders)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

void BM_FiveHundredIdleConnections(benchmark::State& state) {
  run(state, false);
}
BENCHMARK(BM_FiveHundredIdleConnections)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
