// Client dispatch: how fast a session's pointer-heavy input goes through the dispatcher
// into a memory injector, how long an admitted client waits from its auth to the last
// of its opening messages, over 200 sessions, and how long another session waits for its
// pongs while hostile clients flood the server with vouch-requests (the cloud never
// answers) and capture messages (each capture takes 100 ms), against the same without; and
// the same wait while strangers who never authenticate flood it: 900 KB pings whose pongs
// they never read, unknown message types, and the whole table of unadmitted sockets held
// from sixteen addresses while newcomers keep knocking.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "bench_hub.hpp"
#include "bench_ws_client.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/settings/settings.hpp"
#include "local_input/injector.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/dispatch/features.hpp"
#include "server/http/session_server.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session.hpp"
#include "server/session/session_io.hpp"
#include "wiring/slots.hpp"

namespace {

using namespace orvane;
using namespace orvane::bench;
using Clock = std::chrono::steady_clock;
using access::PermissionResource;
using access::PrincipalKind;

constexpr int kSessions = 200;

double p99(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Replies are taken and forgotten.
class NullTransport : public session::Transport {
 public:
  bool is_websocket() const override { return true; }
  boost::asio::awaitable<Status> send_text(std::string) override { co_return Status{}; }
};

void allow_clients(hub::Hub& hub) {
  (void)hub.settings().set_host_switch(hub::HostSwitch::input, true);
  for (auto r : {PermissionResource::connect, PermissionResource::input}) {
    (void)access::set_kind_setting(hub, PrincipalKind::device, r, access::PermissionSetting::allow);
  }
}

// Serves the Hub's sessions on a free loopback port, clients allowed; false when the
// server did not start (the benchmark is skipped then).
bool serve_sessions(benchmark::State& state, bench::BenchHub& hub, std::uint16_t& port) {
  hub.interfaces->set({{"lo", {127, 0, 0, 1}}});
  access::load_access(*hub.hub);
  allow_clients(*hub.hub);
  session::wire_session_slots(hub.hub);
  dispatch::wire_dispatch_slots();
  const int listener = testkit::listen_on_loopback(port, 1024);
  if (!server::start_session_server(hub.hub, listener).ok()) {
    state.SkipWithError("no server");
    return false;
  }
  return true;
}

// The round trips' median, 99th percentile and longest, as the run's counters.
void count_round_trips(benchmark::State& state, std::vector<double> rtt_ms) {
  std::sort(rtt_ms.begin(), rtt_ms.end());
  state.counters["ping_p50_ms"] = rtt_ms.empty() ? 0 : rtt_ms[rtt_ms.size() / 2];
  state.counters["ping_p99_ms"] = p99(rtt_ms);
  state.counters["ping_max_ms"] = rtt_ms.empty() ? 0 : rtt_ms.back();
}

void DispatchPointerMix(benchmark::State& state) {
  bench::BenchHub hub("orvane-bench-dispatch");
  access::load_access(*hub.hub);
  allow_clients(*hub.hub);
  auto injector = std::make_shared<local_input::InputInjector>();
  dispatch::set_injection_body(*hub.hub, [injector](auto& requests, auto, auto, auto) {
    while (auto r = requests.pop()) injector->queue_event(std::move(*r));
  });
  dispatch::wire_dispatch_slots();
  auto device = access::register_paired_device(*hub.hub, "Bench", std::nullopt, false);
  // Nine pointer moves to one scroll and one key, all on the one shown display.
  std::vector<net::ClientMessage> mix;
  for (int i = 0; i < 9; ++i) {
    mix.push_back(*net::decode_client_message(R"({"type":"pointer-move","x":0.)" +
                                              std::to_string(i + 1) + R"(,"y":0.5})"));
  }
  mix.push_back(*net::decode_client_message(R"({"type":"scroll","cx":0.5,"cy":0.5,"dx":0,"dy":3})"));
  mix.push_back(*net::decode_client_message(R"({"type":"key","key":"a"})"));
  const auto dispatch = session::slots::dispatch_client_message.get();
  std::int64_t handled = 0;
  {
    session::SessionState s;
    s.hub = hub.hub;
    s.client_id = device->client_id;
    s.client_id_slot->set(s.client_id);
    s.shown_sources = {"display:1"};
    NullTransport transport;
    for (auto _ : state) {
      boost::asio::io_context io;
      boost::asio::co_spawn(
          io,
          [&]() -> boost::asio::awaitable<void> {
            for (int round = 0; round < 100; ++round) {
              for (const auto& m : mix) {
                (void)co_await dispatch(s, transport, m);
                ++handled;
              }
            }
          },
          boost::asio::detached);
      io.run();
    }
  }  // the session's end releases its injection thread
  state.SetItemsProcessed(handled);
  state.counters["injected"] = static_cast<double>(injector->events().size());
}
BENCHMARK(DispatchPointerMix)->Unit(benchmark::kMicrosecond)->UseRealTime();

void AuthToOpened(benchmark::State& state) {
  bench::BenchHub hub("orvane-bench-dispatch-auth");
  std::uint16_t port = 0;
  if (!serve_sessions(state, hub, port)) return;
  std::vector<access::PairedDevice> devices;
  for (int i = 0; i < kSessions; ++i) {
    devices.push_back(*access::register_paired_device(*hub.hub, "Bench", std::nullopt, false));
  }
  const long hub_holders = hub.hub.use_count();
  std::vector<Client> clients;
  std::vector<double> opened_ms;
  for (auto _ : state) {
    for (const auto& d : devices) {
      Client c = open_session_socket(port);
      const auto start = Clock::now();
      send_all(c.fd, text_frame(R"({"type":"auth","clientId":")" + d.client_id +
                                R"(","token":")" + *d.token + R"(","protocolVersion":3})"));
      while (read_frame(c).find("\"roam-geometry\"") == std::string::npos) {
      }
      opened_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      clients.push_back(std::move(c));
    }
  }
  state.counters["sessions"] = static_cast<double>(clients.size());
  state.counters["auth_to_opened_p99_ms"] = p99(opened_ms);
  for (auto& c : clients) ::close(c.fd);
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (hub.hub.use_count() > hub_holders && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
BENCHMARK(AuthToOpened)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A cloud that takes requests and never answers, until it is dropped.
class SilentCloud {
 public:
  SilentCloud()
      : listener_([this](int fd) {
          char buf[4096];
          while (!released_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
          }
        }) {}
  ~SilentCloud() { released_ = true; }
  std::string origin() const { return listener_.url(); }

 private:
  std::atomic<bool> released_{false};
  testkit::LoopbackListener listener_;
};

Client admitted_client(std::uint16_t port, const access::PairedDevice& d) {
  Client c = open_session_socket(port);
  send_all(c.fd, text_frame(R"({"type":"auth","clientId":")" + d.client_id + R"(","token":")" +
                            *d.token + R"(","protocolVersion":3})"));
  while (read_frame(c).find("\"roam-geometry\"") == std::string::npos) {
  }
  return c;
}

// Arg 0: quiet server; 1: 16 sockets send vouch-request after vouch-request and one
// admitted client sends capture messages without pause.
void PingsUnderFlood(benchmark::State& state) {
  const bool flood = state.range(0) != 0;
  bench::BenchHub hub("orvane-bench-dispatch-flood", true);
  SilentCloud cloud;
  (void)hub.hub->cloud().set_cloud_credentials(
      R"({"origin":")" + cloud.origin() +
      R"(","apiKeyId":"k","apiKey":"sk-bench","email":"a@b.c"})");
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [](std::string_view id) { return id == "display:1"; }};
  wiring::ScopedFill<dispatch::slots::TakeClientCapture> take{
      dispatch::slots::take_client_capture,
      [](const std::string&, const std::optional<net::CaptureRegion>&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return std::optional<std::string>();
      }};
  std::uint16_t port = 0;
  if (!serve_sessions(state, hub, port)) return;
  std::atomic<bool> stop{false};
  std::vector<std::thread> flooders;
  if (flood) {
    for (int i = 0; i < 16; ++i) {
      flooders.emplace_back([&] {
        Client c = open_session_socket(port);
        const std::string ask = text_frame(R"({"type":"vouch-request","publicKey":"AAAA"})");
        while (!stop) {
          if (!send_all(c.fd, ask)) break;
          try {
            (void)read_frame(c);
          } catch (const std::exception&) {
            break;
          }
        }
        ::close(c.fd);
      });
    }
    auto capturer = *access::register_paired_device(*hub.hub, "Capturer", std::nullopt, false);
    flooders.emplace_back([&, capturer] {
      Client c = admitted_client(port, capturer);
      send_all(c.fd,
               text_frame(R"({"type":"select-source","sourceId":"display:1","picture":false})"));
      while (read_frame(c).find("\"saved-areas\"") == std::string::npos) {
      }
      const std::string shot =
          text_frame(R"({"type":"capture","region":{"x":0,"y":0,"width":1,"height":1}})");
      while (!stop && send_all(c.fd, shot)) {
      }
      ::close(c.fd);
    });
  }
  auto watcher = *access::register_paired_device(*hub.hub, "Watcher", std::nullopt, false);
  Client w = admitted_client(port, watcher);
  std::vector<double> rtt_ms;
  for (auto _ : state) {
    for (int i = 0; i < 500; ++i) {
      const auto start = Clock::now();
      send_all(w.fd, text_frame(R"({"type":"ping","id":"w)" + std::to_string(i) + R"(","ts":1})"));
      while (read_frame(w).find("\"pong\"") == std::string::npos) {
      }
      rtt_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  stop = true;
  for (auto& f : flooders) f.join();
  ::close(w.fd);
  count_round_trips(state, std::move(rtt_ms));
}
BENCHMARK(PingsUnderFlood)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- strangers who never authenticate ----

// 127.0.0.<2 + i>: a stranger's address, never the watcher's 127.0.0.1.
std::uint32_t stranger_address(unsigned i) {
  return (127u << 24) | (2 + i % 250);
}

// Sends and receives on `fd` give up after 200 ms, so that a flooder the host no longer
// reads sees its stop in time.
void bound_waits(int fd) {
  timeval tv{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A stranger's socket, upgraded and greeted; none when the host refused or dropped it.
std::optional<Client> stranger_socket(std::uint16_t port, std::uint32_t from) {
  try {
    Client c = open_session_socket(port, from);
    bound_waits(c.fd);
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

enum class StrangerFlood { none, big_pings, unknown_types, full_table };

// The stranger floods, each run until `stop`; `sent` counts the messages or connections.
struct Strangers {
  Strangers(std::uint16_t port, StrangerFlood kind) : port(port) {
    switch (kind) {
      case StrangerFlood::none:
        break;
      case StrangerFlood::big_pings:
        // Six sockets from six addresses send 900 KB pings and never read a pong: the host
        // closes each once what it holds for it is over its budget, and each comes back.
        for (unsigned i = 0; i < 6; ++i) threads.emplace_back([this, i] { big_pings(i); });
        break;
      case StrangerFlood::unknown_types:
        for (unsigned i = 0; i < 8; ++i) threads.emplace_back([this, i] { unknown_types(i); });
        break;
      case StrangerFlood::full_table:
        // 32 sockets from each of sixteen addresses: the whole table of unadmitted sockets,
        // held past the grace after which a newcomer may push the oldest out; then four
        // newcomers from addresses of their own keep connecting.
        for (unsigned a = 0; a < 16; ++a) {
          for (int n = 0; n < 32; ++n) {
            if (auto c = stranger_socket(port, stranger_address(a))) held.push_back(c->fd);
          }
        }
        std::this_thread::sleep_for(std::chrono::seconds(6));
        for (unsigned i = 0; i < 4; ++i) threads.emplace_back([this, i] { knock(16 + i); });
        break;
    }
  }
  ~Strangers() {
    stop = true;
    for (auto& t : threads) t.join();
    for (int fd : held) ::close(fd);
  }

  void big_pings(unsigned i) {
    const std::string ping =
        text_frame(R"({"type":"ping","id":")" + std::string(900000, 'p') + R"(","ts":1})");
    while (!stop) {
      auto c = stranger_socket(port, stranger_address(i));
      if (!c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      while (!stop && send_all(c->fd, ping)) ++sent;
      ::close(c->fd);
    }
  }

  void unknown_types(unsigned i) {
    std::string batch;
    for (int k = 0; k < 32; ++k) {
      batch += text_frame(R"({"type":"no-such-type-)" + std::to_string(k) + R"(","n":)" +
                          std::to_string(k) + "}");
    }
    char drain[16384];
    while (!stop) {
      auto c = stranger_socket(port, stranger_address(i));
      if (!c) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      while (!stop && send_all(c->fd, batch)) {
        sent += 32;
        while (::recv(c->fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
      }
      ::close(c->fd);
    }
  }

  void knock(unsigned i) {
    while (!stop) {
      if (auto c = stranger_socket(port, stranger_address(i))) {
        ++sent;
        ::close(c->fd);
      }
    }
  }

  std::uint16_t port;
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::vector<int> held;
  std::vector<std::thread> threads;
};

// Arg: the strangers' flood (0: none, 1: 900 KB pings, 2: unknown message types, 3: a full
// table of unadmitted sockets and newcomers). An admitted client pings every 5 ms all along.
void PingsWhileStrangersFlood(benchmark::State& state) {
  const auto kind = static_cast<StrangerFlood>(state.range(0));
  static constexpr const char* kNames[] = {"no flood", "900 KB pings", "unknown types",
                                           "full table"};
  state.SetLabel(kNames[state.range(0)]);
  // Four workers, as the program runs its server and sessions on; stopped at the end, so
  // that the next run's server has the machine to itself.
  auto workers = runtime::Runtime::start(4, "bench-rt");
  bench::BenchHub hub("orvane-bench-dispatch-strangers", false, workers);
  std::uint16_t port = 0;
  if (!serve_sessions(state, hub, port)) {
    workers->stop();
    return;
  }
  // The watcher is admitted before the strangers come.
  auto watcher = *access::register_paired_device(*hub.hub, "Watcher", std::nullopt, false);
  Client w = admitted_client(port, watcher);
  // A pong that does not come within 10 s ends the run.
  timeval patience{10, 0};
  ::setsockopt(w.fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::vector<double> rtt_ms;
  long flood_sent = 0;
  bool lost = false;
  {
    Strangers strangers(port, kind);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto _ : state) {
      for (int i = 0; i < 500 && !lost; ++i) {
        const auto start = Clock::now();
        try {
          send_all(w.fd,
                   text_frame(R"({"type":"ping","id":"w)" + std::to_string(i) + R"(","ts":1})"));
          while (read_frame(w).find("\"pong\"") == std::string::npos) {
          }
        } catch (const std::exception&) {
          lost = true;
          break;
        }
        rtt_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    flood_sent = strangers.sent;
  }
  ::close(w.fd);
  workers->stop();
  if (lost) {
    state.SkipWithError("the admitted client lost its session or waited 10 s for a pong");
    return;
  }
  count_round_trips(state, std::move(rtt_ms));
  state.counters["flood_sent"] = static_cast<double>(flood_sent);
}
BENCHMARK(PingsWhileStrangersFlood)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
