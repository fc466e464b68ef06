// For the streaming tests and benchmarks: the session server with the dispatcher and WebRTC
// peers over a hub on the first display, in a home of its own, and headless chromium viewers
// that play it through the viewer page.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/result.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/http/session_server.hpp"
#include "server/session/session.hpp"
#include "webrtc/session_peer.hpp"

namespace orvane::webrtc::test_support {

struct StreamingHost {
  // `name` tells the temporary folders apart.
  explicit StreamingHost(const std::string& name)
      : home("orvane-" + name + "-home"),
        client("orvane-" + name + "-client"),
        profile("orvane-" + name + "-profile") {}

  // Serves `viewer_page` as /viewer.html, opens the hub on the first display with every
  // device allowed to connect, and starts the session server (`backlog` waiting connections).
  Status open(const std::filesystem::path& viewer_page, int backlog = 16) {
    env.set("HOME", home.path().string());
    env.set("ORVANE_CLIENT_DIR", client.path().string());
    env.set("ORVANE_WEBRTC_ICE_ADDRESSES", "127.0.0.1");
    std::error_code ec;
    std::filesystem::copy_file(viewer_page, client.path() / "viewer.html", ec);
    if (ec) return fail("copying the viewer page: " + ec.message());
    capture = screen_capture::system_capture_backend();
    if (capture->sources().empty()) return fail("the capture backend lists no display");
    display = capture->sources().at(0).id;
    harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
    hub = harness.open(true, {}, capture);
    access::load_access(*hub);
    (void)access::set_kind_setting(*hub, access::PrincipalKind::device,
                                   access::PermissionResource::connect,
                                   access::PermissionSetting::allow);
    session::wire_session_slots(hub);
    dispatch::wire_dispatch_slots();
    wire_session_peers();
    const int fd = testkit::listen_on_loopback(port, backlog);
    return server::start_session_server(hub, fd);
  }

  // The viewer page for `mode` with a fresh pairing code, showing the display with the
  // pointer at (px, py) (fractions of the display).
  std::string viewer_url(std::string_view mode, double px, double py) {
    const auto code = hub::new_pairing_code(*hub).code;
    return "http://127.0.0.1:" + std::to_string(port) + "/viewer.html?mode=" + std::string(mode) +
           "&code=" + code + "&source=" + display + "&px=" + std::to_string(px) +
           "&py=" + std::to_string(py);
  }

  // Headless chromium on `url`, its profile in the folder `profile_name`, its log on its
  // standard output. `extra_flags` go before the address.
  std::unique_ptr<testkit::LineChild> chromium(const std::string& url,
                                               const std::string& profile_name,
                                               const std::string& extra_flags = "") {
    const std::string cmd =
        "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
        "--user-data-dir='" +
        (profile.path() / profile_name).string() +
        "' --allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns "
        "--autoplay-policy=no-user-gesture-required --enable-logging=stderr --v=0 " +
        extra_flags + " '" + url + "' 2>&1";
    return std::make_unique<testkit::LineChild>(std::vector<std::string>{"/bin/sh", "-c", cmd},
                                                std::chrono::seconds(5));
  }

  testkit::TempDir home, client, profile;
  testkit::EnvScope env;
  hub::testing::HubHarness harness;
  std::shared_ptr<screen_capture::CaptureBackend> capture;
  std::string display;
  std::shared_ptr<hub::Hub> hub;
  std::uint16_t port = 0;
};

// The text a viewer page reported on its "RESULT <base64>" line, read from `browser` within
// `limit`; nullopt when none came or it does not decode. Every other line read goes to
// `on_line`.
inline std::optional<std::string> read_viewer_result(
    testkit::LineChild& browser, std::chrono::seconds limit,
    const std::function<void(const std::string&)>& on_line = {}) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string line = browser.read_line(std::chrono::seconds(5));
    const auto at = line.find("RESULT ");
    if (at == std::string::npos) {
      if (on_line && !line.empty()) on_line(line);
      continue;
    }
    std::string b64 = line.substr(at + 7);
    b64 = b64.substr(0, b64.find_first_not_of(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="));
    const auto bytes = base::base64_decode(b64);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
  }
  return std::nullopt;
}

// Ends a child started for a test, if any.
inline void end_child(std::unique_ptr<testkit::LineChild>& child) {
  if (child && child->pid() > 0) ::kill(child->pid(), SIGTERM);
  child.reset();
}

}  // namespace orvane::webrtc::test_support
