// Many client sessions at once: 200 WebSocket clients on loopback, each greeted and then
// admitted (so that only the one connecting is unadmitted), the memory each session costs,
// and how long a key chord change takes to reach every admitted client.
//
// A watching client beside blocking work: one admitted client pings its session every
// millisecond and times each answer, first with the program's runtime (four workers)
// idle, then, in the same run, while four jobs of each kind of blocking work run on its
// blocking pool (bench_blocking_load.hpp). Counters: idle_p99_us, load_p99_us and
// p99_ratio (the goal is at most 2; the working kinds compete for the machine's cores, so
// the median of the runs is the figure).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_blocking_load.hpp"
#include "bench_hub.hpp"
#include "bench_ws_client.hpp"
#include "hub/settings/settings.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/http/session_server.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session.hpp"
#include "server/session/session_io.hpp"

namespace {

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;

constexpr int kSessions = 200;

long rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

void SessionLoad(benchmark::State& state) {
  bench::BenchHub hub("orvane-bench-sessions");
  hub.interfaces->set({{"lo", {127, 0, 0, 1}}});
  wiring::ScopedFill<session::slots::DispatchClientMessage> admit(
      session::slots::dispatch_client_message,
      [](session::SessionState& s, session::Transport&,
         const net::ClientMessage& m) -> boost::asio::awaitable<bool> {
        if (std::holds_alternative<net::ClientMessage::Ping>(m.value)) {
          s.client_id = "bench-" + std::get<net::ClientMessage::Ping>(m.value).id;
        }
        co_return false;
      });
  session::wire_session_slots(hub.hub);
  std::uint16_t port = 0;
  const int listener = testkit::listen_on_loopback(port, 1024);
  if (!server::start_session_server(hub.hub, listener).ok()) {
    state.SkipWithError("no server");
    return;
  }
  std::vector<Client> clients;
  std::vector<double> welcome_ms, fanout_ms;
  const long hub_holders = hub.hub.use_count();  // every session holds the Hub too
  const long rss_before = rss_kib();
  for (auto _ : state) {
    for (int i = 0; i < kSessions; ++i) {
      Client c;
      const auto start = Clock::now();
      c = open_session_socket(port);
      welcome_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      send_all(c.fd, text_frame(R"({"type":"ping","id":")" + std::to_string(i) + R"(","ts":1})"));
      (void)read_frame(c);  // "resume-token"
      clients.push_back(std::move(c));
    }
    // A key chord change reaching every admitted client, a few times over.
    for (int round = 0; round < 5; ++round) {
      const auto start = Clock::now();
      (void)hub.hub->settings().set_keychord(round % 2 == 0 ? "ctrl+alt+k" : "ctrl+shift+k");
      std::vector<bool> got(clients.size(), false);
      std::size_t left = clients.size();
      while (left > 0) {
        std::vector<pollfd> fds;
        for (const auto& c : clients) fds.push_back(pollfd{c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 30'000) <= 0) throw std::runtime_error("no push");
        for (std::size_t k = 0; k < clients.size(); ++k) {
          if (got[k] || !(fds[k].revents & POLLIN)) continue;
          if (!fill(clients[k])) throw std::runtime_error("connection lost");
          while (auto f = take_frame(clients[k])) {
            if (!got[k] && f->find("\"keymap-state\"") != std::string::npos) {
              got[k] = true;
              --left;
              fanout_ms.push_back(
                  std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            }
          }
        }
      }
    }
  }
  const long rss_after = rss_kib();
  state.counters["sessions"] = static_cast<double>(clients.size());
  state.counters["rss_kib_per_session"] =
      static_cast<double>(rss_after - rss_before) / static_cast<double>(kSessions);
  state.counters["welcome_p99_ms"] = p99(welcome_ms);
  state.counters["fanout_p99_ms"] = p99(fanout_ms);
  for (auto& c : clients) ::close(c.fd);
  // Every session ends with its socket; wait for them before the Hub goes.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (hub.hub.use_count() > hub_holders && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
BENCHMARK(SessionLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pings the session every millisecond for `length`: each one's time from its send to its
// answer ("pong" with its id).
Latencies ping_session(Client& c, std::chrono::milliseconds length, int& next_id) {
  Latencies out;
  const auto end = Clock::now() + length;
  while (Clock::now() < end) {
    const std::string id = "p" + std::to_string(++next_id);
    const std::string answer = R"("pong","id":")" + id + "\"";
    const auto sent = Clock::now();
    if (!send_all(c.fd, text_frame(R"({"type":"ping","id":")" + id + R"(","ts":1})"))) {
      throw std::runtime_error("connection lost");
    }
    while (read_frame(c).find(answer) == std::string::npos) {
    }
    out.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out;
}

void BM_WatchingClientPingsWhileBlockingJobsRun(benchmark::State& state) {
  auto rt = runtime::Runtime::start(4, "bench-rt");
  {
    bench::BenchHub hub("orvane-bench-watching", false, rt);
    hub.interfaces->set({{"lo", {127, 0, 0, 1}}});
    // The first ping admits the client; every ping is answered by its session.
    wiring::ScopedFill<session::slots::DispatchClientMessage> answer(
        session::slots::dispatch_client_message,
        [](session::SessionState& s, session::Transport& t,
           const net::ClientMessage& m) -> boost::asio::awaitable<bool> {
          if (const auto* p = std::get_if<net::ClientMessage::Ping>(&m.value)) {
            s.client_id = "watcher";
            std::string pong = R"({"type":"pong","id":")" + p->id + R"("})";
            Status sent = co_await t.send_text(std::move(pong));
            co_return !sent.ok();
          }
          co_return false;
        });
    session::wire_session_slots(hub.hub);
    std::uint16_t port = 0;
    const int listener = testkit::listen_on_loopback(port, 16);
    if (!server::start_session_server(hub.hub, listener).ok()) {
      state.SkipWithError("no server");
      rt->stop();
      return;
    }
    const long hub_holders = hub.hub.use_count();
    Client c = open_session_socket(port);
    int next_id = 0;
    (void)ping_session(c, std::chrono::milliseconds(300), next_id);  // admitted, warmed
    for (auto _ : state) {
      Latencies idle = ping_session(c, std::chrono::milliseconds(1500), next_id);
      Load load;
      load.start_on_pool(rt->blocking());
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // every job under way
      Latencies busy = ping_session(c, std::chrono::milliseconds(1500), next_id);
      load.end();
      report_latencies(state, std::move(idle), std::move(busy), load.finished.load());
    }
    ::close(c.fd);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (hub.hub.use_count() > hub_holders && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  rt->stop();
}
// Five runs, as the machine's other load comes and goes: the median is the figure.
BENCHMARK(BM_WatchingClientPingsWhileBlockingJobsRun)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
