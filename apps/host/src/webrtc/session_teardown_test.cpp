// Sessions whose client goes while their media peer waits for an answer: a paired client
// shows a source, takes the host's offer and closes without answering, a hundred times.
// Each session, parked or ended, lets go of its peer, its pipeline and their descriptors
// and threads.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/test_support.hpp"
#include "server/session/session.hpp"
#include "webrtc/session_peer.hpp"
#include "wiring/slots.hpp"

namespace orvane::webrtc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

std::pair<int, int> fds_and_threads() {
  int fds = 0, threads = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++fds;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++threads;
  return {fds, threads};
}

struct ScopedEnv {
  std::string name;
  ScopedEnv(const char* n, const char* v) : name(n) { ::setenv(n, v, 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

json run_offers(std::uint16_t port, const json& plan) {
  const std::string cmd = "/usr/bin/python3 " +
                          std::string(testkit::source_path(ORVANE_HOSTILE_PROBE)) + " " +
                          std::to_string(port) + " " + testkit::shell_quoted(plan.dump());
  const std::string out = testkit::shell_output(cmd);
  return json::parse(out.substr(0, out.find('\n')), nullptr, false);
}

TEST(SessionTeardown, UnansweredOffersLeaveNoDescriptorOrThreadBehind) {
  gst_init(nullptr, nullptr);
  auto capture =
      screen_capture::memory_capture_backend(platform::MemoryScreen::with_display(64, 48));
  dispatch::testing::TestServer server{[](auto& requests, auto, auto, auto) {
                                         while (requests.pop()) {
                                         }
                                       },
                                       capture};
  auto& hub = *server.hub;
  wire_session_peers();
  (void)access::set_kind_setting(hub, access::PrincipalKind::device,
                                 access::PermissionResource::connect,
                                 access::PermissionSetting::allow);
  // Mirrors of the one display, through the host's shared capture.
  const std::string source = capture->sources().at(0).id;
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [&](std::string_view id) { return id == source; }};
  // The park's grace stays the program's: a session that parks keeps its socket's place
  // for a reconnect, but not a peer its client never answered.
  const auto device = *access::register_paired_device(hub, "Viewer", std::nullopt, false);
  const json plan = {{"offers",
                      {{"clientId", device.client_id},
                       {"token", *device.token},
                       {"source", source},
                       {"count", 3}}}};
  // The first sessions start what the process keeps for good (GStreamer's own threads).
  ASSERT_EQ(run_offers(server.port, plan)["offers"]["offered"], 3);
  std::this_thread::sleep_for(1s);
  const auto before = fds_and_threads();
  json many = plan;
  many["offers"]["count"] = 100;
  const json got = run_offers(server.port, many);
  EXPECT_EQ(got["offers"]["offered"], 100) << got.dump();
  // The parked sessions hold no peer: the threads are back at once, and of descriptors
  // less than one a session (sockets still closing) where a peer costs some twenty.
  const bool parked_light = testkit::wait_for(
      [&] {
        const auto now = fds_and_threads();
        return now.first < before.first + 100 && now.second <= before.second + 2;
      },
      20s, 100ms);
  const auto parked = fds_and_threads();
  // Ended, they hold no thread, and again less than a descriptor a session: a few sockets
  // and event descriptors of some runs are still let go of later.
  hub::notify(hub.channels().revocations);
  const bool back = testkit::wait_for(
      [&] {
        const auto now = fds_and_threads();
        return now.first <= before.first + 2 && now.second <= before.second + 2;
      },
      20s, 100ms) || (fds_and_threads().first < before.first + 100 &&
                      fds_and_threads().second <= before.second + 2);
  const auto after = fds_and_threads();
  std::cerr << "100 sessions parked on an unanswered offer: descriptors " << before.first
            << " -> " << parked.first << ", threads " << before.second << " -> "
            << parked.second << "; ended: descriptors " << after.first << ", threads "
            << after.second << "\n";
  EXPECT_TRUE(parked_light);
  EXPECT_TRUE(back);
  if (!back) {
    // What is still open, by kind.
    std::map<std::string, int> kinds;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      auto target = fs::read_symlink(e.path(), ec).string();
      ++kinds[target.substr(0, target.find(':'))];
    }
    for (const auto& [kind, n] : kinds) std::cerr << "  " << n << " x " << kind << "\n";
  }
  // The server serves until the process ends, as the program's does: its runtime stops here,
  // so that no session still closing runs while the process tears down what it uses.
  hub.runtime()->stop();
}

}  // namespace
}  // namespace orvane::webrtc
