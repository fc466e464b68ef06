// Helpers of the dispatcher's tests: a Hub on a temporary store behind a real session
// server on loopback, with the dispatcher filled, and the WebSocket probe that drives it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/http/session_server.hpp"
#include "server/session/session.hpp"

namespace orvane::dispatch::testing {

// Runs the probe's program (see dispatch_probe.py) against the session port; one list of
// messages per connection.
inline nlohmann::json run_probe(std::uint16_t port, const nlohmann::json& program) {
  const std::string cmd = "/usr/bin/python3 " +
                          std::string(testkit::source_path(ORVANE_DISPATCH_PROBE)) + " " +
                          std::to_string(port) + " " + testkit::shell_quoted(program.dump());
  return nlohmann::json::parse(testkit::shell_output(cmd));
}

// A Hub with a temporary HOME, the session server on 127.0.0.1 and the dispatcher.
struct TestServer {
  testkit::TempDir home{"orvane-dispatch-home"};
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::uint16_t port = 0;

  explicit TestServer(InjectionBody body, std::shared_ptr<hub::CaptureBackend> capture = nullptr,
                      std::shared_ptr<hub::VirtualMonitorBackend> monitors = nullptr,
                      server::SessionServerOptions options = {}) {
    env.set("HOME", home.path().string());
    harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
    hub = harness.open(true, {}, std::move(capture), std::move(monitors));
    access::load_access(*hub);
    set_injection_body(*hub, std::move(body));
    session::wire_session_slots(hub);
    wire_dispatch_slots();
    wire_client_monitors(hub);
    const int fd = testkit::listen_on_loopback(port);
    auto started = server::start_session_server(hub, fd, options);
    if (!started.ok()) throw std::runtime_error(started.error_text());
  }

  nlohmann::json probe(const nlohmann::json& program) const { return run_probe(port, program); }
};

inline std::vector<std::string> types_of(const nlohmann::json& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.value("type", ""));
  return out;
}

// The steps of a client that authenticates with a token and reads its opening messages,
// then `more`.
inline nlohmann::json admitted_steps(const std::string& client_id, const std::string& token,
                                     nlohmann::json more) {
  nlohmann::json steps = nlohmann::json::array(
      {{{"recv", 1}},
       {{"send",
         {{"type", "auth"}, {"clientId", client_id}, {"token", token}, {"protocolVersion", 3}}}},
       {{"until", "roam-geometry"}}});
  for (auto& s : more) steps.push_back(std::move(s));
  return steps;
}

}  // namespace orvane::dispatch::testing
