// list_sources through the agent endpoint on loopback (HTTP, bearer token, MCP session),
// alone and then while eight agents wait on the operator's answer to run_command and eight
// run_commands sleep, in one run. The waits hold none of the threads that answer
// list_sources, so both should stay in the same few milliseconds (goal: under 100 ms).
//
//   build/bench/orvane_bench_mcp_endpoint
//
// BM_PingAuthorised is an MCP "ping" (bearer token, session) beside BM_PlainGet, a GET of the
// same server's protected-resource metadata (no token, no JSON-RPC): the ratio is what a
// call costs beyond the server's own HTTP round trip (goal: at most 1.3).
//
// Everything lives in a temporary folder of the run's own; the sleeping commands end by
// themselves within 20 seconds of the run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/oauth.hpp"
#include "bench_hub.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "mcp/agent_router.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/http/session_server.hpp"

namespace {

using namespace orvane;

struct Agent {
  std::string token, session;
};

// One request on a connection of its own, answered whole (the connection closes after it):
// the whole answer, or empty when the exchange failed.
std::string http_exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
    std::size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// One POST of `body` to "/mcp" as `agent`: the answer's body, or empty when the exchange
// failed.
std::string post_mcp(int port, const Agent& agent, const std::string& body) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const std::string out = http_exchange(
      port, "POST /mcp HTTP/1.1\r\nHost: " + host +
                "\r\nContent-Type: application/json\r\nAuthorization: Bearer " + agent.token +
                "\r\nMcp-Session-Id: " + agent.session +
                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body);
  const auto head_end = out.find("\r\n\r\n");
  return head_end == std::string::npos ? std::string() : out.substr(head_end + 4);
}

std::string tool_call(const std::string& name, const std::string& arguments) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + name +
         R"(","arguments":)" + arguments + "}}";
}

// The endpoint on a Hub of its own, made once for the whole run and never torn down (the
// waiting calls outlive the benchmarks).
struct Endpoint {
  bench::BenchHub hub{"orvane-mcp-endpoint-bench"};
  testkit::TempDir files{"orvane-mcp-endpoint-bench-files"};
  int port = 0;
  Agent lister;
  std::vector<std::thread> waiting;
  std::string failure;

  Endpoint() {
    auto& h = *hub.hub;
    (void)h.settings().set_host_switch(hub::HostSwitch::terminal, true);
    (void)h.settings().set_mcp_tool_enabled("run_command", true);
    mcp::wire_agent_router(hub.hub);
    auto base = server::start_agent_server(hub.hub, files.path() / "mcp" / "connection.json", 0);
    if (!base.ok()) {
      failure = base.error_text();
      return;
    }
    port = std::atoi(base->substr(base->rfind(':') + 1).c_str());
    lister = agent("Lister");
  }

  Agent agent(const std::string& name) {
    auto& h = *hub.hub;
    auto id = access::register_oauth_client(h, name, {"http://127.0.0.1:9/cb"});
    if (!id.ok()) return {};
    access::mark_oauth_client_authorized(h, *id);
    auto tokens = access::issue_token_pair(h, *id, "mcp");
    if (!tokens.ok()) return {};
    return Agent{tokens->access_token, access::begin_agent_session(h, *id)};
  }

  // Eight agents asked about run_command and left waiting, eight commands asleep.
  void start_waits() {
    auto& h = *hub.hub;
    for (int i = 0; i < 16; ++i) {
      const bool asks = i < 8;
      Agent a = agent((asks ? "Waiting agent " : "Sleeping agent ") + std::to_string(i));
      auto id = access::authenticate_access_token(h, a.token);
      if (!id) continue;
      (void)access::set_principal_setting(
          h, access::Principal{*id, access::PrincipalKind::agent},
          access::PermissionResource::terminal,
          asks ? access::PermissionSetting::ask : access::PermissionSetting::allow);
      const std::string body =
          tool_call("run_command", R"({"command":"sleep 20","timeout_ms":25000,"cwd":")" +
                                       files.path().string() + R"("})");
      waiting.emplace_back([this, a, body] { (void)post_mcp(port, a, body); });
      waiting.back().detach();
    }
    // Until the eight prompts are up, and a moment for the commands to start.
    for (int i = 0; i < 500 && access::list_pending_permissions(h).size() < 8; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
};

Endpoint& endpoint() {
  static auto* e = new Endpoint();
  return *e;
}

void list_sources_loop(benchmark::State& state, Endpoint& e) {
  const std::string body = tool_call("list_sources", "{}");
  for (auto _ : state) {
    const std::string answer = post_mcp(e.port, e.lister, body);
    if (answer.find("\"result\"") == std::string::npos) {
      state.SkipWithError(("list_sources failed: " + answer).c_str());
      break;
    }
  }
}

void BM_ListSourcesAlone(benchmark::State& state) {
  Endpoint& e = endpoint();
  if (!e.failure.empty()) {
    state.SkipWithError(e.failure.c_str());
    return;
  }
  list_sources_loop(state, e);
}
BENCHMARK(BM_ListSourcesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_ListSourcesWhileSixteenCallsWait(benchmark::State& state) {
  Endpoint& e = endpoint();
  if (!e.failure.empty()) {
    state.SkipWithError(e.failure.c_str());
    return;
  }
  if (e.waiting.empty()) e.start_waits();
  state.counters["prompts"] =
      static_cast<double>(access::list_pending_permissions(*e.hub.hub).size());
  list_sources_loop(state, e);
}
BENCHMARK(BM_ListSourcesWhileSixteenCallsWait)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_PingAuthorised(benchmark::State& state) {
  Endpoint& e = endpoint();
  if (!e.failure.empty()) {
    state.SkipWithError(e.failure.c_str());
    return;
  }
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  for (auto _ : state) {
    const std::string answer = post_mcp(e.port, e.lister, body);
    if (answer.find("\"result\"") == std::string::npos) {
      state.SkipWithError(("ping failed: " + answer).c_str());
      break;
    }
  }
}
BENCHMARK(BM_PingAuthorised)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

void BM_PlainGet(benchmark::State& state) {
  Endpoint& e = endpoint();
  if (!e.failure.empty()) {
    state.SkipWithError(e.failure.c_str());
    return;
  }
  const std::string request =
      "GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: 127.0.0.1:" +
      std::to_string(e.port) + "\r\nConnection: close\r\n\r\n";
  for (auto _ : state) {
    const std::string answer = http_exchange(e.port, request);
    if (!answer.starts_with("HTTP/1.1 200")) {
      state.SkipWithError(("the GET failed: " + answer.substr(0, 200)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_PlainGet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
