// The dispatcher behind a real session server on loopback, driven by real WebSocket
// clients (/usr/bin/python3 websockets), over a Hub on a temporary store.
#include "server/dispatch/dispatch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "access/oauth.hpp"
#include "access/terminal.hpp"
#include "access/test_support.hpp"
#include "captures/store.hpp"
#include "desk_seal/desk_seal.hpp"
#include "drawings/pictures.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/input/input.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "identity/identity.hpp"
#include "mcp/transfer_targets.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "platform/ax_tree/ax_tree.hpp"
#include "platform/local_input/clipboard.hpp"
#include "platform/screen/screen.hpp"
#include "recording/hub_recording.hpp"
#include "roam_link/link.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/arms.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/handshake.hpp"
#include "server/dispatch/input_control.hpp"
#include "server/dispatch/loans.hpp"
#include "server/dispatch/program_transfers.hpp"
#include "server/dispatch/roam.hpp"
#include "server/dispatch/seal.hpp"
#include "server/dispatch/shell_run.hpp"
#include "server/dispatch/test_support.hpp"
#include "server/http/session_server.hpp"
#include "server/net/client_message.hpp"
#include "server/session/feeds.hpp"
#include "server/session/session.hpp"
#include "server/session/transfers.hpp"
#include "sources/monitors.hpp"
#include "sources/sharing.hpp"
#include "terminals/records.hpp"
#include "terminals/registry.hpp"
#include "terminals/test_support.hpp"
#include "terminals/tmux.hpp"
#include "transfers/book.hpp"
#include "transfers/plugin_library.hpp"
#include "transfers/side.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch {
namespace {

using sources::client_virtual_monitor;
using sources::client_virtual_monitor_id;
using sources::create_client_virtual_monitor;
using sources::destroy_client_virtual_monitor;
using sources::monitor_stream_size;

using access::PermissionResource;
using access::PrincipalKind;
using nlohmann::json;
using testing::types_of;
using testkit::TempDir;

// What the sessions' injection threads were asked to do.
struct Injected {
  std::mutex mu;
  std::vector<local_input::InputRequest> requests;
  std::size_t size() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

// A virtual-monitor backend whose one display is the made-up desktop's own (so that it is
// capturable at once); off until a test turns it on.
struct FakeMonitors final : hub::VirtualMonitorBackend {
  std::mutex mu;
  bool on = false;
  std::uint32_t display = 0;
  std::vector<std::uint32_t> destroyed;
  bool supported() const override { return on; }
  bool ready() const override { return on; }
  Result<std::uint32_t> create(std::uint32_t, std::uint32_t, std::uint32_t) override {
    if (!on) return fail(std::string("unsupported"));
    return display;
  }
  bool is_separate_display(std::uint32_t) override { return true; }
  bool place_after_others(std::uint32_t) override { return true; }
  bool place(std::uint32_t, std::uint8_t, std::optional<std::uint32_t>, std::int32_t,
             std::int32_t) override {
    return true;
  }
  std::vector<std::pair<std::uint32_t, std::array<double, 4>>> display_rects() override {
    return {};
  }
  void destroy(std::uint32_t d) override {
    std::lock_guard lock(mu);
    destroyed.push_back(d);
  }
  std::vector<std::uint32_t> created_displays() override { return {}; }
  Status set_up() override { return {}; }
  Status remove() override { return {}; }
};

// A roam engine whose local drag is whatever the test puts in hand.
struct FakeRoam final : RoamEngine {
  std::mutex mu;
  std::vector<net::DraggedItem> in_hand;
  std::vector<std::string> calls;
  void note(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  std::size_t count(const std::string& c) {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), c));
  }
  std::vector<net::DraggedItem> peek_local_drag() override {
    std::lock_guard lock(mu);
    return in_hand;
  }
  void cancel_held_drag() override { note("cancel"); }
  void close_drag_proxy() override { note("close-proxy"); }
  bool drag_proxy_open() override { return false; }
  std::optional<std::string> host_roam_drag(hub::Hub&, const std::string&, const std::string&,
                                            const std::vector<net::DraggedItem>&) override {
    note("host");
    return std::nullopt;
  }
  void offer_returned_items(hub::Hub&, const std::string&, const std::string& request_id,
                            const std::vector<net::DraggedItem>& items) override {
    note("offer " + request_id + " " + std::to_string(items.size()));
  }
  void retract_desk_drag(hub::Hub&, const std::string&, const std::string& request_id,
                         std::uint64_t total) override {
    note("retract " + request_id + " " + std::to_string(total));
  }
  void offer_desk_clipboard(hub::Hub&, const std::string&) override { note("clipboard"); }
  void send_dragged_items(hub::Hub&, const std::string&,
                          const std::vector<net::DraggedItem>& items) override {
    note("send " + std::to_string(items.size()));
  }
  // Set: the local mouse moves as soon as the watch starts.
  bool hand_moves = false;
  std::shared_ptr<void> subscribe_own_hand(std::string_view, std::shared_ptr<OwnHandWatch::State>,
                                           std::shared_ptr<base::Queue<bool>> signal) override {
    note("own-hand");
    if (hand_moves) (void)signal->try_push(true);
    return std::shared_ptr<void>(new int(0), [gone = watches_gone](void* p) {
      delete static_cast<int*>(p);
      ++*gone;
    });
  }
  std::shared_ptr<std::atomic<int>> watches_gone = std::make_shared<std::atomic<int>>(0);
};

// A mirror peer that only remembers how it was paced.
struct FakePeer final : session::MediaPeer {
  std::shared_ptr<std::atomic<int>> gate = std::make_shared<std::atomic<int>>(-1);
  session::DataChannel* channel(session::ChannelClass) override { return nullptr; }
  std::uint32_t generation() const override { return 0; }
  std::optional<Failure> failure() const override { return std::nullopt; }
  std::optional<std::uint64_t> estimated_bitrate() const override { return std::nullopt; }
  void set_host_audio_gate(bool) override {}
  bool apply_quality_tier(std::uint8_t) override { return true; }
  bool set_frame_gate_mode(int mode) override {
    gate->store(mode);
    return true;
  }
  void stop() override {}
};

// A sized mirror's start that is over at once.
boost::asio::awaitable<session::MediaPeerStart> ready_peer(
    std::shared_ptr<session::MediaPeer> peer) {
  co_return peer;
}

class Dispatch : public ::testing::Test {
 protected:
  // The log lines of this test, from every thread.
  testkit::LogCapture logs;
  std::size_t count_lines(std::string_view text) const { return logs.count(text); }

  static void SetUpTestSuite() { suite_ = new Suite(); }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  void SetUp() override {
    // Every test starts from the built-in settings, the real clock and nothing shared.
    for (auto r :
         {PermissionResource::connect, PermissionResource::input, PermissionResource::terminal}) {
      (void)access::set_kind_setting(hub(), PrincipalKind::device, r,
                                     access::builtin_default(PrincipalKind::device, r));
    }
    access::use_clock(hub(), access::system_clock());
    (void)hub().settings().set_host_switch(hub::HostSwitch::input, true);
    (void)hub().settings().set_host_switch(hub::HostSwitch::terminal, true);
    (void)sources::set_share_all_screens(hub(), false);
  }

  struct Suite {
    std::shared_ptr<Injected> injected = std::make_shared<Injected>();
    wiring::ScopedFill<access::slots::SourceCheck> shared{
        access::slots::is_shared_source,
        [](std::string_view id) { return id == "display:1" || id == "window:7"; }};
    // A made-up desktop of one display.
    std::shared_ptr<screen_capture::CaptureBackend> capture =
        screen_capture::memory_capture_backend(platform::MemoryScreen::with_display(64, 48));
    std::shared_ptr<FakeMonitors> monitors = std::make_shared<FakeMonitors>();
    testing::TestServer server{[rec = injected](auto& requests, auto, auto, auto) {
                                 while (auto r = requests.pop()) {
                                   std::lock_guard lock(rec->mu);
                                   rec->requests.push_back(std::move(*r));
                                 }
                               },
                               capture, monitors};
    std::shared_ptr<hub::Hub>& hub = server.hub;
    testkit::TempDir& home = server.home;
  };
  static Suite* suite_;
  static hub::Hub& hub() { return *suite_->hub; }

 public:
  static json probe(const json& program) { return suite_->server.probe(program); }
  // A paired keyless device: its id and token.
  static access::PairedDevice pair_device(const std::string& name) {
    return *access::register_paired_device(hub(), name, std::nullopt, false);
  }
  static json auth(const access::PairedDevice& d, std::uint32_t version = 3) {
    return {{"type", "auth"},
            {"clientId", d.client_id},
            {"token", *d.token},
            {"protocolVersion", version}};
  }
};
Dispatch::Suite* Dispatch::suite_ = nullptr;

const json kPing = {{"type", "ping"}, {"id", "p1"}, {"ts", 5}};

TEST_F(Dispatch, UnadmittedClientGetsPongAndNothingForFeatureMessages) {
  const json features = json::array({
      {{"type", "list-sources"}},
      {{"type", "request-source-previews"}},
      {{"type", "select-source"}, {"sourceId", "display:1"}},
      {{"type", "pointer-move"}, {"x", 0.5}, {"y", 0.5}},
      {{"type", "key"}, {"key", "a"}},
      {{"type", "text"}, {"text", "hi"}},
      {{"type", "request-ax-tree"}, {"sourceId", "window:7"}},
      {{"type", "shell-run"}, {"runId", "r"}, {"command", "echo no"}},
      {{"type", "terminal-open"}, {"tabId", "t"}, {"cols", 80}, {"rows", 24}},
      {{"type", "request-still"}, {"requestId", "s"}},
      {{"type", "draw-sync"}, {"source", "display:1"}},
      {{"type", "create-virtual-monitor"},
       {"width", 800},
       {"height", 600},
       {"devicePixelRatio", 1}},
      {{"type", "blob-fetch"}, {"fetchId", 1}, {"hash", "h"}, {"from", 0}, {"to", 1}},
      {{"type", "desk-seal"}, {"publicKey", "k"}, {"signature", "s"}},
      {{"type", "drag-out"}},
      {{"type", "roam-key"}, {"key", "a"}, {"down", true}},
  });
  json steps = json::array({{{"recv", 1}}, {{"send", kPing}}, {{"recv", 1}}});
  for (const auto& f : features) {
    ASSERT_TRUE(net::decode_client_message(f.dump()).ok()) << f.dump();
    steps.push_back({{"send", f}});
  }
  steps.push_back({{"quiet", 0.7}});
  steps.push_back({{"send", {{"type", "ping"}, {"id", "p2"}, {"ts", 6}}}});
  steps.push_back({{"recv", 1}});
  const std::size_t transfer = count_lines("transfer message before admission; ignoring");
  const auto got = probe({{{"steps", steps}}})[0];
  EXPECT_EQ(types_of(got), (std::vector<std::string>{"welcome", "pong", "pong"}));
  EXPECT_EQ(got[1], json({{"type", "pong"}, {"id", "p1"}, {"ts", 5}}));
  EXPECT_EQ(got[2]["id"], "p2");
  EXPECT_EQ(count_lines("transfer message before admission; ignoring"), transfer + 1);
  EXPECT_EQ(suite_->injected->size(), 0u);
}

TEST_F(Dispatch, RefusedAuthEndsTheSession) {
  const auto device = pair_device("Phone");
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  auto wrong = device;
  wrong.token = "not-the-token";
  struct Case {
    const char* name;
    json steps;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong token", {{{"send", auth(wrong)}}}, "bad-token"},
      {"protocol 2", {{{"send", auth(device, 2)}}}, "protocol-mismatch"},
      {"unknown client",
       {{{"send",
          {{"type", "auth"}, {"clientId", "nobody"}, {"token", "t"}, {"protocolVersion", 3}}}}},
       "unknown-client"},
      {"signed without a challenge",
       {{{"send",
          {{"type", "auth-signed"},
           {"clientId", device.client_id},
           {"signature", "AAAA"},
           {"protocolVersion", 3}}}}},
       "bad-token"},
      {"keyless device signing",
       {{{"send", {{"type", "auth-challenge"}}}},
        {{"recv", 1}},
        {{"send",
          {{"type", "auth-signed"},
           {"clientId", device.client_id},
           {"signature", "AAAA"},
           {"protocolVersion", 3}}}}},
       "bad-token"},
  };
  for (const auto& c : cases) {
    json steps = json::array({{{"recv", 1}}});
    for (const auto& s : c.steps) steps.push_back(s);
    steps.push_back({{"quiet", 3}});
    const auto got = probe({{{"steps", steps}}})[0];
    ASSERT_GE(got.size(), 3u) << c.name << got.dump();
    const auto& result = got[got.size() - 2];
    EXPECT_EQ(result, json({{"type", "auth-result"}, {"status", "rejected"}, {"reason", c.reason}}))
        << c.name;
    EXPECT_EQ(got.back()["type"], "<closed>") << c.name;
  }
}

TEST_F(Dispatch, PairedClientIsAdmittedWithItsOpeningMessagesInOrder) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  // Pairing over HTTP with curl, as a browser would.
  const std::string code = hub::new_pairing_code(hub()).code;
  const std::string body = json({{"code", code}, {"name", "Laptop"}}).dump();
  const std::string answer = testkit::shell_output(
      "curl -s -X POST -H 'Content-Type: application/json' --data-binary " +
      testkit::shell_quoted(body) + " http://127.0.0.1:" + std::to_string(suite_->server.port) +
      "/api/pair");
  const auto paired = json::parse(answer);
  ASSERT_TRUE(paired.contains("token")) << answer;
  const access::PairedDevice device{paired["clientId"], std::string(paired["token"])};
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", auth(device)}},
                             {{"until", "roam-geometry"}},
                             {{"recv", 1}}}}}})[0];
  EXPECT_EQ(types_of(got),
            (std::vector<std::string>{
                "welcome", "auth-result", "sources", "input-state", "input-focus", "drawing-state",
                "camera-state", "mic-state", "audio-state", "ax-state", "virtual-monitor-state",
                "transfer-state", "quality-state", "recording-state", "keymap-state",
                "client-logging", "roam-geometry", "resume-token"}));
  EXPECT_EQ(got[1], json({{"type", "auth-result"}, {"status", "admitted"}, {"name", "Laptop"}}));
  EXPECT_EQ(access::device_name(hub(), device.client_id), "Laptop");
}

// While a recording runs an admitted client hears "recording-state" every second, so that
// its elapsed time moves on; without one the second's tick sends nothing.
TEST_F(Dispatch, ARunningRecordingIsToldOnceASecond) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  ASSERT_TRUE(hub().settings().set_experiment_enabled("screen-recording", true).ok());
  captures::attach_to_hub(
      hub(), captures::CaptureStore::open(suite_->home.path() / "library", "1.0").value());
  const auto device = pair_device("Recorder");
  const json opening = {{{"recv", 1}}, {{"send", auth(device)}}, {{"until", "roam-geometry"}}};
  auto pushed = [](const json& got) {
    std::vector<json> states;
    bool opened = false;
    for (const auto& m : got) {
      if (opened && m.value("type", "") == "recording-state") states.push_back(m);
      if (m.value("type", "") == "roam-geometry") opened = true;
    }
    return states;
  };
  ::setenv("ORVANE_RECORD_FPS", "10", 1);
  auto started =
      recording::hub_start_recording(hub(), suite_->capture->sources().at(0).id, std::nullopt);
  ::unsetenv("ORVANE_RECORD_FPS");
  ASSERT_TRUE(started.ok()) << started.error_text();
  json running_steps = opening;
  running_steps.push_back({{"until", "recording-state"}, {"n", 3}});
  const auto began = std::chrono::steady_clock::now();
  const auto running = pushed(probe({{{"steps", running_steps}}})[0]);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(recording::stop_recording(hub()).ok());
  json idle_steps = opening;
  idle_steps.push_back({{"quiet", 2.5}});
  const auto idle = pushed(probe({{{"steps", idle_steps}}})[0]);
  (void)hub().settings().set_experiment_enabled("screen-recording", false);
  ASSERT_EQ(running.size(), 3u);
  for (const auto& m : running) EXPECT_EQ(m.value("status", ""), "recording") << m.dump();
  // The third push of an otherwise quiet session comes after about three seconds, not sooner.
  EXPECT_GE(took, std::chrono::milliseconds(2500));
  EXPECT_TRUE(idle.empty()) << json(idle).dump();
}

TEST_F(Dispatch, PairRequestOverTheSession) {
  const std::string code = hub::new_pairing_code(hub()).code;
  const json pair = {{"type", "pair-request"}, {"code", code}, {"name", "Tablet"}};
  const auto got = probe(
      {{{"steps",
         {{{"recv", 1}}, {{"send", pair}}, {{"recv", 1}}, {{"send", pair}}, {{"recv", 1}}}}}})[0];
  ASSERT_EQ(got.size(), 3u) << got.dump();
  const auto& grant = got[1]["grant"];
  EXPECT_EQ(grant["hostId"], hub().host_id());
  EXPECT_EQ(grant["hostPublicKey"], hub().identity().public_key_base64());
  EXPECT_EQ(access::device_name(hub(), std::string(grant["clientId"])), "Tablet");
  EXPECT_EQ(got[2], json({{"type", "pair-result"}, {"reason", "used-code"}}));
  // A second challenge replaces the first; the nonce is 43 URL-safe characters.
  const auto challenges = probe({{{"steps",
                                   {{{"recv", 1}},
                                    {{"send", {{"type", "auth-challenge"}}}},
                                    {{"send", {{"type", "auth-challenge"}}}},
                                    {{"recv", 2}}}}}})[0];
  EXPECT_EQ(std::string(challenges[1]["nonce"]).size(), 43u);
  EXPECT_NE(challenges[1]["nonce"], challenges[2]["nonce"]);
}

TEST_F(Dispatch, SignedAuthenticationOfAKeyedDevice) {
  const auto key = identity::generate_identity();
  const std::string seed = key.key.seed_base64();
  auto device = access::register_paired_device(hub(), "Desk", key.public_key_base64(), false);
  ASSERT_TRUE(device);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const json signed_step = {{"auth_signed", {{"seed", seed}, {"clientId", device->client_id}}}};
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", {{"type", "auth-challenge"}}}},
                             {{"recv", 1}},
                             signed_step,
                             {{"recv", 1}}}}}})[0];
  EXPECT_EQ(got[2], json({{"type", "auth-result"}, {"status", "admitted"}, {"name", "Desk"}}));
  // The token form is refused for a keyed device.
  const auto token = probe({{{"steps",
                              {{{"recv", 1}},
                               {{"send",
                                 {{"type", "auth"},
                                  {"clientId", device->client_id},
                                  {"token", "x"},
                                  {"protocolVersion", 3}}}},
                               {{"recv", 1}}}}}})[0];
  EXPECT_EQ(token[1]["reason"], "bad-token");
}

// Admission against the operator, on a clock that moves only when told.
TEST_F(Dispatch, AdmissionTable) {
  auto clock = std::make_shared<access::testing::ManualClock>();
  access::use_clock(hub(), clock);
  const auto key = identity::generate_identity();
  auto keyed = access::register_paired_device(hub(), "Keyed", key.public_key_base64(), false);
  ASSERT_TRUE(keyed);
  const auto oauth = access::register_oauth_client(hub(), "Helper", {"http://127.0.0.1/cb"});
  ASSERT_TRUE(oauth.ok());
  access::mark_oauth_client_authorized(hub(), *oauth);
  const auto minted = access::mint_agent_client(
      hub(), access::AgentClientOwner{PrincipalKind::agent, *oauth, std::nullopt}, "Helper",
      std::nullopt, std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    access::PermissionSetting connect;
    // The steps up to the first auth-result; the ending common to all follows them.
    std::function<json(const access::PairedDevice&)> steps;
    // What the operator does once the approval is listed; none: nothing is waited for.
    std::function<void(const access::PairedDevice&)> act;
    std::vector<std::string> expected;  // after "welcome"
    json result;
  };
  auto auth_steps = [](const access::PairedDevice& d) {
    return json::array({{{"recv", 1}}, {{"send", auth(d)}}, {{"recv", 1}}});
  };
  const auto admitted = [](const char* name) {
    return json({{"type", "auth-result"}, {"status", "admitted"}, {"name", name}});
  };
  const auto rejected = [](const char* reason) {
    return json({{"type", "auth-result"}, {"status", "rejected"}, {"reason", reason}});
  };
  const auto A = access::PermissionSetting::allow;
  const auto Q = access::PermissionSetting::ask;
  const Case cases[] = {
      {"allowed", A, auth_steps, nullptr, {"auth-result"}, admitted("Dev")},
      {"ask, yes",
       Q,
       auth_steps,
       [](const access::PairedDevice& d) {
         access::respond_approval(hub(), d.client_id, true, access::GrantScope::session);
       },
       {"auth-result", "auth-result"},
       admitted("Dev")},
      {"ask, no",
       Q,
       auth_steps,
       [](const access::PairedDevice& d) {
         access::respond_approval(hub(), d.client_id, false, access::GrantScope::session);
       },
       {"auth-result", "auth-result", "<closed>"},
       rejected("approval-denied")},
      {"ask, 45 s",
       Q,
       auth_steps,
       [clock](const access::PairedDevice&) { clock->advance(std::chrono::seconds(45)); },
       {"auth-result", "auth-result", "<closed>"},
       rejected("approval-timeout")},
      {"disconnected",
       A,
       auth_steps,
       [](const access::PairedDevice& d) {
         access::respond_approval(hub(), d.client_id, true, access::GrantScope::session);
       },
       {"auth-result", "auth-result"},
       admitted("Dev")},
      {"quiet",
       Q,
       [&](const access::PairedDevice&) {
         return json::array({{{"recv", 1}},
                             {{"send", {{"type", "auth-challenge"}}}},
                             {{"recv", 1}},
                             {{"auth_signed",
                               {{"seed", key.key.seed_base64()},
                                {"clientId", keyed->client_id},
                                {"quiet", true}}}},
                             {{"recv", 1}}});
       },
       nullptr,
       {"auth-challenge", "auth-result", "<closed>"},
       rejected("would-ask")},
      {"launch token",
       Q,
       [&](const access::PairedDevice&) {
         return json::array({{{"recv", 1}},
                             {{"send",
                               {{"type", "auth"},
                                {"clientId", minted.client_id},
                                {"token", minted.token},
                                {"protocolVersion", 3}}}},
                             {{"recv", 1}}});
       },
       nullptr,
       {"auth-result"},
       admitted("Helper")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                   c.connect);
    const auto device = pair_device("Dev");
    if (std::string(c.name) == "disconnected") access::disconnect_device(hub(), device.client_id);
    std::thread operator_side;
    if (c.act) {
      operator_side = std::thread([&] {
        testkit::wait_for([] { return !access::list_pending_approvals(hub()).empty(); });
        c.act(device);
      });
    }
    // Each step waits for a message, not for a time: a session that waits for the operator
    // reads on to the answer, however late it comes, an admitted one to the end of its
    // opening messages, and a refused one until the host closes the socket. Whatever came
    // before, in between or instead is kept and checked below.
    json steps = c.steps(device);
    const bool admit = c.result["status"] == "admitted";
    if (c.act) {
      steps.push_back({{"until", "auth-result"}, {"where", {{"status", c.result["status"]}}}});
    }
    steps.push_back({{"until", admit ? "roam-geometry" : "<closed>"}});
    const auto got = probe({{{"steps", steps}}})[0];
    if (operator_side.joinable()) operator_side.join();
    std::vector<std::string> types = types_of(got);
    types.erase(types.begin());  // welcome
    // An admitted client's opening messages follow; only their start is checked here.
    if (admit) {
      ASSERT_GT(types.size(), c.expected.size());
      types.resize(c.expected.size());
    }
    EXPECT_EQ(types, c.expected) << got.dump();
    json result;
    for (const auto& m : got) {
      if (m["type"] == "auth-result" && m["status"] != "pending") result = m;
    }
    EXPECT_EQ(result, c.result) << got.dump();
    if (c.act) {
      EXPECT_EQ(got[1], json({{"type", "auth-result"}, {"status", "pending"}}));
    }
    EXPECT_TRUE(access::list_pending_approvals(hub()).empty());
  }
  // The launch token works once.
  const auto again = probe({{{"steps",
                              {{{"recv", 1}},
                               {{"send",
                                 {{"type", "auth"},
                                  {"clientId", minted.client_id},
                                  {"token", minted.token},
                                  {"protocolVersion", 3}}}},
                               {{"recv", 1}}}}}})[0];
  EXPECT_EQ(again[1]["status"], "rejected");
}

// Two connections of one device that waits for the operator wait on one prompt: the
// operator is asked once, and the answer lets both in.
TEST_F(Dispatch, TwoConnectionsOfOneWaitingDeviceWaitOnOnePrompt) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::ask);
  const auto device = pair_device("Twice");
  const json steps = {{{"recv", 1}}, {{"send", auth(device)}}, {{"recv", 3}}};
  std::size_t listed = 0;
  std::thread operator_side([&] {
    testkit::wait_for([] { return !access::list_pending_approvals(hub()).empty(); });
    // The second connection asks a second after the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    listed = access::list_pending_approvals(hub()).size();
    (void)access::respond_approval(hub(), device.client_id, true, access::GrantScope::session);
  });
  const auto got = probe({{{"steps", steps}}, {{"pause", 1.0}, {"steps", steps}}});
  operator_side.join();
  EXPECT_EQ(listed, 1u);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& conn : got) {
    ASSERT_GE(conn.size(), 3u) << conn.dump();
    EXPECT_EQ(conn[1], json({{"type", "auth-result"}, {"status", "pending"}})) << conn.dump();
    EXPECT_EQ(conn[2]["type"], "auth-result") << conn.dump();
    EXPECT_EQ(conn[2]["status"], "admitted") << conn.dump();
  }
  EXPECT_TRUE(access::list_pending_approvals(hub()).empty());
}

json admitted_steps(const access::PairedDevice& d, json more) {
  return testing::admitted_steps(d.client_id, *d.token, std::move(more));
}

TEST_F(Dispatch, SafeFormsActOnlyOnWhatIsShared) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::input,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::deny);
  const auto device = pair_device("Viewer");
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send",
                   {{"type", "show-sources"},
                    {"sourceIds", {"display:1", "window:99"}},
                    {"picture", false}}}},
                 {{"recv", 1}},
                 {{"send", {{"type", "request-ax-tree"}, {"sourceId", "window:99"}}}},
                 {{"recv", 1}},
                 {{"send",
                   {{"type", "terminal-attach"},
                    {"tabId", "t1"},
                    {"session", "main"},
                    {"cols", 80},
                    {"rows", 24}}}},
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", false}}}},
                 {{"recv", 1}},
                 {{"send",
                   {{"type", "show-sources"},
                    {"sourceIds", {"display:1", "a", "b", "c", "d", "e", "f"}},
                    {"picture", false}}}},
                 {{"recv", 1}},
                 {{"send",
                   {{"type", "request-still"}, {"requestId", "still-1"}}}},  // nothing shown
                 {{"recv", 1}},
                 {{"quiet", 1}},
             })}}})[0];
  // The pointer feed may speak at any of its ticks while a source is shown: not counted.
  std::vector<json> after;
  bool seen = false;
  for (const auto& m : got) {
    if (seen && m["type"] != "host-pointer") after.push_back(m);
    seen = seen || m["type"] == "roam-geometry";
  }
  ASSERT_EQ(after.size(), 6u) << got.dump();
  EXPECT_EQ(after[5]["type"], "still");
  EXPECT_EQ(after[5]["requestId"], "still-1");
  EXPECT_FALSE(after[5].contains("image") && !after[5]["image"].is_null());
  EXPECT_EQ(after[0]["type"], "resume-token");
  EXPECT_EQ(after[1],
            json({{"type", "source-error"}, {"reason", "unavailable"}, {"sourceId", "window:99"}}));
  EXPECT_EQ(after[2]["type"], "ax-tree");
  EXPECT_TRUE(after[2]["root"].is_null());
  // No terminal reply: the permission is denied before any tmux lookup.
  EXPECT_EQ(after[3],
            json({{"type", "saved-areas"}, {"sourceId", "display:1"}, {"areas", json::array()}}));
  EXPECT_EQ(after[4],
            json({{"type", "source-error"}, {"reason", "unavailable"}, {"sourceId", "display:1"}}));
}

TEST_F(Dispatch, InputReachesTheInjectionThreadOfAnAdmittedClient) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::input,
                                 access::PermissionSetting::ask);
  const auto device = pair_device("Pointer");
  const std::size_t before = suite_->injected->size();
  std::thread operator_side([&] {
    testkit::wait_for([] { return !access::list_pending_permissions(hub()).empty(); });
    const auto pending = access::list_pending_permissions(hub());
    access::respond_permission(hub(), std::string(pending[0]["requestId"]), true,
                               access::GrantScope::session);
  });
  const json move = {{"type", "pointer-move"}, {"x", 0.5}, {"y", 0.25}};
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", false}}}},
                 {{"recv", 1}},
                 {{"send", move}},                  // asks the operator; dropped
                 {{"until", "permission-result"}},  // the operator allowed
                 {{"send", move}},
                 {{"send", {{"type", "key"}, {"key", "a"}, {"source", "window:7"}}}},  // not shown
                 {{"send", {{"type", "text"}, {"text", "hi"}}}},
                 {{"quiet", 0.5}},
             })}}})[0];
  operator_side.join();
  // The pointer move after the answer and the text; the release comes with the session's end.
  ASSERT_TRUE(testkit::wait_for([&] { return suite_->injected->size() >= before + 3; }));
  std::lock_guard lock(suite_->injected->mu);
  ASSERT_EQ(suite_->injected->requests.size(), before + 3) << got.dump();
  EXPECT_TRUE(std::holds_alternative<local_input::request::ReleaseAll>(
      suite_->injected->requests[before + 2]));
  const auto* p = std::get_if<local_input::request::Pointer>(&suite_->injected->requests[before]);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->source, "display:1");
  EXPECT_EQ(p->sample.x, 0.5);
  const auto* t = std::get_if<local_input::request::Text>(&suite_->injected->requests[before + 1]);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, "hi");
  EXPECT_EQ(t->source, "display:1");
}

// The refusal of input while nothing at all is shared with the device.
json nothing_shared_refusal() {
  return {
      {"type", "source-error"},
      {"reason", "permission-denied"},
      {"message", "nothing on this computer is shared with this device, so its input is refused"}};
}

// Input aimed at what the device may not see is answered with the refusal for a source it
// may not use: a pointer while nothing at all is shared with it (no source named), and one
// naming a source that is not shared. The same refusal is not repeated message by message.
TEST_F(Dispatch, InputAtWhatIsNotSharedIsRefusedOnce) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::input,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Refused");
  const std::size_t before = suite_->injected->size();
  const json move = {{"type", "pointer-move"}, {"x", 0.5}, {"y", 0.25}};
  json unshared = move;
  unshared["source"] = "display:9";
  const auto got = probe({{{"steps", admitted_steps(device, {
                                                                {{"send", move}},
                                                                {{"send", move}},
                                                                {{"send", unshared}},
                                                                {{"send", unshared}},
                                                                {{"quiet", 0.5}},
                                                            })}}})[0];
  std::vector<json> refusals;
  for (const auto& m : got)
    if (m["type"] == "source-error") refusals.push_back(m);
  ASSERT_EQ(refusals.size(), 2u) << got.dump();
  EXPECT_EQ(refusals[0], nothing_shared_refusal());
  EXPECT_EQ(refusals[1], json({{"type", "source-error"},
                               {"reason", "permission-denied"},
                               {"sourceId", "display:9"},
                               {"message", "display:9 is not shared with this device"}}));
  EXPECT_EQ(suite_->injected->size(), before);
}

// A device that may not use what it would act on is refused alike for every kind of input:
// with nothing shared, it is told so from the start, and its keys and text (which would land
// on whatever has the focus) are refused as its pointer is, at most once a second; with the screen
// shown but Remote input off, its pointer, keys and text are refused with the source they aimed at.
// Nothing is injected either way.
TEST_F(Dispatch, EveryKindOfInputIsRefusedAlikeWhenTheDeviceMayNotUseIt) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::input,
                                 access::PermissionSetting::allow);
  const auto refusals_in = [](const std::vector<json>& got) {
    std::vector<json> out;
    for (const auto& m : got)
      if (m["type"] == "source-error") out.push_back(m);
    return out;
  };
  const json key = {{"type", "key"}, {"key", "a"}};
  const json text = {{"type", "text"}, {"text", "hi"}};
  const json move = {{"type", "pointer-move"}, {"x", 0.5}, {"y", 0.25}};
  const std::size_t before = suite_->injected->size();
  {
    const auto device = pair_device("Blind");
    const auto got = probe({{{"steps", admitted_steps(device, {
                                                                  {{"send", key}},
                                                                  {{"send", text}},
                                                                  {{"send", key}},
                                                                  {{"quiet", 1.2}},
                                                                  {{"send", text}},
                                                                  {{"quiet", 0.5}},
                                                              })}}})[0];
    // Told from the start that its input is refused, and why.
    std::optional<json> state;
    for (const auto& m : got)
      if (m["type"] == "input-state" && !state) state = m;
    ASSERT_TRUE(state) << got.dump();
    EXPECT_EQ(*state, json({{"type", "input-state"},
                            {"enabled", false},
                            {"unavailable", "nothing-shared"},
                            {"message",
                             "nothing on this computer is shared with this device, "
                             "so its input is refused"}}));
    const auto refusals = refusals_in(got);
    // Told at most once a second: the same refusal is not repeated message by message, and
    // the text a second later is told again.
    ASSERT_EQ(refusals.size(), 2u) << got.dump();
    EXPECT_EQ(refusals[1], refusals[0]);
    EXPECT_EQ(refusals[0], nothing_shared_refusal());
  }
  ASSERT_TRUE(hub().settings().set_host_switch(hub::HostSwitch::input, false).ok());
  {
    const auto device = pair_device("Switched off");
    const json select = {{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", false}};
    const auto got = probe({{{"steps", admitted_steps(device, {
                                                                  {{"send", select}},
                                                                  {{"recv", 1}},
                                                                  {{"send", move}},
                                                                  {{"send", move}},
                                                                  {{"send", key}},
                                                                  {{"send", text}},
                                                                  {{"quiet", 0.5}},
                                                              })}}})[0];
    const auto refusals = refusals_in(got);
    ASSERT_EQ(refusals.size(), 1u) << got.dump();
    EXPECT_EQ(refusals[0],
              json({{"type", "source-error"},
                    {"reason", "permission-denied"},
                    {"sourceId", "display:1"},
                    {"message",
                     "remote input is off on this computer (its operator can switch it on)"}}));
  }
  EXPECT_EQ(suite_->injected->size(), before);
}

// A role is written one resource at a time, and each write is a permissions notice: the
// client is told its input state once, when the write of its input record changed it, and
// never again for the other records or for a role that leaves input as it was (a device
// that strikes a key on each input state would otherwise strike on a stale one).
TEST_F(Dispatch, ARoleChangeTellsTheInputStateOnlyOnceItChangedIt) {
  // With the screens shared: with nothing shared, input is refused whatever the role.
  ASSERT_TRUE(sources::set_share_all_screens(hub(), true).ok());
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Roles");
  TempDir dir{"orvane-dispatch-roles"};
  const std::string admitted = (dir.path() / "admitted").string(),
                    burst = (dir.path() / "burst").string(), off = (dir.path() / "off").string(),
                    told = (dir.path() / "told").string(), on = (dir.path() / "on").string();
  auto role = [&](const char* name) {
    auto set = access::set_principal_role(hub(), "device", device.client_id, name);
    ASSERT_TRUE(set.ok()) << set.error_text();
  };
  auto exists = [](const std::string& path) {
    return testkit::wait_for([&] { return std::filesystem::exists(path); },
                             std::chrono::seconds(30));
  };
  std::thread operator_side([&] {
    if (!exists(admitted)) return;
    role("operator");  // the built-in settings again: input as the opening told it
    if (!exists(burst)) return;
    role("viewer");
    std::ofstream{off}.close();
    if (!exists(told)) return;
    role("presenter");  // input stays off
    role("full-control");
    std::ofstream{on}.close();
  });
  const auto got = probe({{{"steps", admitted_steps(device, {
                                                                {{"touch", admitted}},
                                                                // a burst of the first role
                                                                {{"until", "drawing-state"}},
                                                                {{"touch", burst}},
                                                                {{"wait_file", off}},
                                                                {{"until", "input-state"}},
                                                                {{"touch", told}},
                                                                {{"wait_file", on}},
                                                                {{"until", "input-state"}},
                                                                {{"quiet", 1.5}},
                                                            })}}})[0];
  operator_side.join();
  std::vector<json> states;
  for (const auto& m : got) {
    if (m.value("type", "") == "input-state") states.push_back(m);
  }
  // The opening's, then one for each change.
  ASSERT_EQ(states.size(), 3u) << got.dump();
  EXPECT_EQ(states[0]["enabled"], true) << got.dump();
  EXPECT_EQ(states[1], json({{"type", "input-state"}, {"enabled", false}})) << got.dump();
  EXPECT_EQ(states[2], json({{"type", "input-state"}, {"enabled", true}})) << got.dump();
}

// An admitted client's first capability states are those the next push tells it again,
// for every setting of the host switches: a client never offers for a moment what it
// cannot use (the camera with its switch off, accessibility for an input that asks).
TEST_F(Dispatch, TheOpeningStatesAreThoseOfTheNextPush) {
  using access::PermissionSetting;
  using hub::HostSwitch;
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  struct Case {
    const char* name;
    bool camera, mic, drawing, audio, input;
    PermissionSetting input_setting;
    bool ax;
  };
  const Case cases[] = {
      {"every switch off", false, false, false, false, false, PermissionSetting::allow, false},
      {"camera off, microphone on", false, true, false, false, true, PermissionSetting::ask, false},
      {"camera on", true, false, false, false, true, PermissionSetting::ask, false},
      {"input asks", false, false, true, true, true, PermissionSetting::ask, false},
      {"input allowed", false, false, true, false, true, PermissionSetting::allow, true},
      {"every switch on", true, true, true, true, true, PermissionSetting::allow, true},
  };
  const std::vector<std::string> kinds = {"drawing-state", "camera-state", "mic-state",
                                          "audio-state", "ax-state", "virtual-monitor-state"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = hub().settings();
    ASSERT_TRUE(settings.set_host_switch(HostSwitch::camera, c.camera).ok());
    ASSERT_TRUE(settings.set_host_switch(HostSwitch::mic, c.mic).ok());
    ASSERT_TRUE(settings.set_host_switch(HostSwitch::drawing, c.drawing).ok());
    ASSERT_TRUE(settings.set_host_switch(HostSwitch::audio, c.audio).ok());
    ASSERT_TRUE(settings.set_host_switch(HostSwitch::input, c.input).ok());
    ASSERT_TRUE(access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::input,
                                         c.input_setting)
                    .ok());
    const auto device = pair_device(std::string("Opening ") + c.name);
    TempDir dir{"orvane-dispatch-opening"};
    const std::string admitted = (dir.path() / "admitted").string();
    std::thread operator_side([&] {
      if (!testkit::wait_for([&] { return std::filesystem::exists(admitted); },
                             std::chrono::seconds(30))) {
        return;
      }
      // A change that concerns none of these records: the push that follows it repeats them.
      (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::record,
                                     access::PermissionSetting::deny);
    });
    const auto got = probe({{{"steps", admitted_steps(device, {
                                                                  {{"touch", admitted}},
                                                                  {{"until", "roam-geometry"}},
                                                              })}}})[0];
    operator_side.join();
    (void)access::set_kind_setting(
        hub(), PrincipalKind::device, PermissionResource::record,
        access::builtin_default(PrincipalKind::device, PermissionResource::record));
    std::map<std::string, std::vector<json>> seen;
    for (const auto& m : got) seen[m.value("type", "")].push_back(m);
    for (const auto& kind : kinds) {
      ASSERT_EQ(seen[kind].size(), 2u) << kind << " in " << got.dump();
      EXPECT_EQ(seen[kind][0], seen[kind][1]) << kind << ": the opening and the push differ";
    }
    // With its switch off the camera is neither offered nor explained.
    const auto& camera = seen["camera-state"][0];
    if (!c.camera) {
      EXPECT_FALSE(camera.contains("unavailable")) << camera.dump();
      EXPECT_EQ(camera.value("enabled", true), false) << camera.dump();
    }
    EXPECT_EQ(seen["ax-state"][0].value("enabled", !c.ax), c.ax) << seen["ax-state"][0].dump();
  }
  for (auto sw : {HostSwitch::camera, HostSwitch::mic, HostSwitch::drawing, HostSwitch::audio}) {
    (void)hub().settings().set_host_switch(sw, false);
  }
}

TEST_F(Dispatch, ShellRuns) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Runner");
  TempDir work("orvane-dispatch-run");
  const std::string file = (work.path() / "plain").string();
  testkit::shell_output("touch " + testkit::shell_quoted(file));
  auto run = [](const char* id, std::string command, std::optional<std::string> cwd = {}) {
    json m = {{"type", "shell-run"}, {"runId", id}, {"command", command}};
    if (cwd) m["cwd"] = *cwd;
    return json{{"send", m}};
  };
  const auto got = probe(
      {{{"steps",
         admitted_steps(device,
                        {
                            run("empty", "   "),
                            run("home", "pwd"),
                            run("file", "pwd", file),
                            {{"until", "shell-result"}, {"n", 3}},
                            // Runs go side by side: the next one starts only after this one ended.
                            run("moved", "cd " + testkit::shell_quoted(work.path().string()) +
                                             " && echo moved"),
                            {{"until", "shell-result"}},
                            run("after", "pwd && exit 3"),
                            {{"until", "shell-result"}},
                        })}}})[0];
  std::map<std::string, json> answers;
  for (const auto& m : got) {
    if (m["type"] == "shell-result") answers[m["runId"]] = m;
  }
  ASSERT_EQ(answers.size(), 5u) << got.dump();
  EXPECT_EQ(answers["empty"], json({{"type", "shell-result"},
                                    {"runId", "empty"},
                                    {"error", "no command to run"},
                                    {"stdout", ""},
                                    {"stderr", ""},
                                    {"durationMs", 0}}));
  EXPECT_EQ(answers["home"]["stdout"], suite_->home.path().string() + "\n");
  EXPECT_EQ(answers["home"]["exitCode"], 0);
  EXPECT_EQ(answers["moved"]["stdout"], "moved\n");
  EXPECT_EQ(answers["file"]["error"], file + " is not a directory");
  // The next run without "cwd" starts where the last one ended.
  EXPECT_EQ(answers["after"]["stdout"], work.path().string() + "\n");
  EXPECT_EQ(answers["after"]["exitCode"], 3);
}

TEST_F(Dispatch, ShellRunWaitsForTheOperatorAtMostTwoMinutes) {
  auto clock = std::make_shared<access::testing::ManualClock>();
  access::use_clock(hub(), clock);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::ask);
  const auto device = pair_device("Waiter");
  json asked;
  std::thread operator_side([&] {
    testkit::wait_for([] { return !access::list_pending_permissions(hub()).empty(); });
    asked = access::list_pending_permissions(hub());
    clock->advance(std::chrono::seconds(119));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // still waiting
    clock->advance(std::chrono::seconds(1));
  });
  const auto got =
      probe({{{"steps",
               admitted_steps(
                   device,
                   {
                       {{"send", {{"type", "shell-run"}, {"runId", "w"}, {"command", "echo hi"}}}},
                       {{"until", "shell-result"}},
                   })}}})[0];
  operator_side.join();
  EXPECT_EQ(got.back()["error"],
            "the operator didn't answer the prompt in time — ask them to allow Terminal for "
            "this device in Orvane");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["detail"], "echo hi");
  // The prompt goes with the session that raised it.
  EXPECT_TRUE(testkit::wait_for([] { return access::list_pending_permissions(hub()).empty(); }));
}

// A session's injection thread that keeps dying, or that finds this computer takes no
// synthetic input, marks injection down for every client.
TEST_F(Dispatch, InjectionGivenUpIsInjectionDownForEveryone) {
  auto driver = hub().input().session_input_handle().driver;
  InputControl control([](InputControl::Requests&, InputControl::Outcomes, InputControl::Reports,
                          InputControl::Works) {},  // dies at once
                       [driver](bool works) { driver->report_injection(works); });
  ASSERT_TRUE(testkit::wait_for([&] {
    control.queue(local_input::request::Text{"x", std::nullopt});
    return control.unavailable();
  }));
  EXPECT_EQ(control.starts(), 3u);
  EXPECT_TRUE(control.unavailable());
  EXPECT_EQ(access::resource_unavailable_reason(hub(), PermissionResource::input),
            "injection-down");
  driver->report_injection(true);
  EXPECT_EQ(access::resource_unavailable_reason(hub(), PermissionResource::input), std::nullopt);

  // A thread that lives on but finds that this computer takes no synthetic input (a display
  // server without the extension for it) marks injection down as well, and one that finds
  // it does clears the mark.
  for (const bool taken : {false, true}) {
    InputControl lives(
        [taken](InputControl::Requests& requests, InputControl::Outcomes, InputControl::Reports,
                InputControl::Works works) {
          while (requests.pop()) works(taken);
        },
        [driver](bool works) { driver->report_injection(works); });
    lives.queue(local_input::request::Text{"x", std::nullopt});
    EXPECT_TRUE(testkit::wait_for([&] {
      return access::resource_unavailable_reason(hub(), PermissionResource::input) ==
             (taken ? std::nullopt : std::optional<std::string>("injection-down"));
    })) << (taken ? "taken" : "not taken");
    EXPECT_TRUE(lives.running());
    EXPECT_EQ(lives.starts(), 1u);
  }
}

// Attaching a tab to tmux asks tmux (awaited, off the session's worker) whether the session
// runs: a missing one is refused, a running one opens and closes as a tab does.
TEST_F(Dispatch, ATabAttachesOnlyToATmuxSessionThatRuns) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  TempDir folder{"orvane-dispatch-tmux"};
  testkit::EnvScope env;
  std::filesystem::create_directory(folder.path() / "tmux");
  env.set("TMUX_TMPDIR", (folder.path() / "tmux").string());
  env.set("TMUX", std::nullopt);
  terminals::reset_tmux_probe();
  ASSERT_TRUE(terminals::tmux_new_session("attach-here", folder.path().string()).ok());
  const auto device = pair_device("Attacher");
  const auto attach = [](const char* tab, const char* session) {
    return json{{"send",
                 {{"type", "terminal-attach"},
                  {"tabId", tab},
                  {"session", session},
                  {"cols", 90},
                  {"rows", 30}}}};
  };
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 attach("t1", "not-running"),
                 {{"until", "terminal-exit"}},
                 attach("t2", "attach-here"),
                 {{"until", "terminal-opened"}},
                 {{"send", {{"type", "terminal-close"}, {"tabId", "t2"}, {"force", true}}}},
                 {{"until", "terminal-exit"}},
             })}}})[0];
  std::vector<json> exits, opened;
  for (const auto& m : got) {
    if (m["type"] == "terminal-exit") exits.push_back(m);
    if (m["type"] == "terminal-opened") opened.push_back(m);
  }
  ASSERT_EQ(exits.size(), 2u) << got.dump();
  EXPECT_EQ(exits[0]["tabId"], "t1");
  EXPECT_EQ(exits[0]["error"], "That tmux session is no longer running.");
  ASSERT_EQ(opened.size(), 1u) << got.dump();
  EXPECT_EQ(opened[0], json({{"type", "terminal-opened"}, {"tabId", "t2"}, {"cols", 90}, {"rows", 30}}));
  EXPECT_EQ(exits[1]["tabId"], "t2");
  terminals::kill_tmux_session("attach-here");
  terminals::reset_tmux_probe();
}

// The steps of a second client while a slow start holds: it says it is there (`watching`),
// waits for the start to begin (`started`), pings and, once answered, lets the start go on
// (`go`).
json pings_while_held(const std::string& watching, const std::string& started,
                      const std::string& go) {
  return json::array({{{"touch", watching}},
                      {{"wait_file", started}},
                      {{"send", kPing}},
                      {{"until", "pong"}},
                      {{"touch", go}}});
}

// Opening a tab in a tmux session of its own waits for tmux and the shell on the blocking
// pool: while tmux is slow to make the session, the Hub's one worker still answers another
// client's ping. The tmux found on PATH (through the login shell's profile) holds its
// new-session until that pong has arrived, then hands over to the real tmux.
TEST_F(Dispatch, ASlowTmuxDoesNotHoldTheWorkerWhileATabOpens) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  ASSERT_TRUE(access::set_terminal_shell(hub(), std::string("/bin/bash")).ok());
  ASSERT_TRUE(access::set_terminal_tmux_enabled(hub(), true).ok());
  // HOME and TMUX_TMPDIR of the test's own; its tmux server ends with it.
  terminals::testing::PrivateTmux home;
  const auto dir = home.dir.path();
  std::filesystem::create_directories(dir / "bin");
  const std::string started = (dir / "started").string(), go = (dir / "go").string(),
                    outcome = (dir / "outcome").string();
  {
    std::ofstream script(dir / "bin" / "tmux");
    script << "#!/bin/sh\n"
           << "if [ \"$1\" = new-session ]; then\n"
           << "  : > '" << started << "'\n"
           << "  i=0\n"
           << "  while [ ! -e '" << go << "' ] && [ $i -lt 300 ]; do sleep 0.02; i=$((i+1)); done\n"
           << "  if [ -e '" << go << "' ]; then echo answered > '" << outcome << "';"
           << " else echo held > '" << outcome << "'; fi\n"
           << "fi\n"
           << "exec /usr/bin/tmux \"$@\"\n";
  }
  std::filesystem::permissions(dir / "bin" / "tmux", std::filesystem::perms::owner_all);
  {
    std::ofstream profile(dir / ".profile");
    profile << "PATH='" << (dir / "bin").string() << "':$PATH\nexport PATH\n";
  }
  const auto opener = pair_device("Opener");
  const auto watcher = pair_device("Watcher");
  const std::string watching = (dir / "watching").string();
  const auto got = probe(
      {{{"steps",
         admitted_steps(opener,
                        {
                            {{"wait_file", watching}},
                            {{"send",
                              {{"type", "terminal-open"},
                               {"tabId", "t1"},
                               {"cols", 80},
                               {"rows", 24}}}},
                            {{"until", "terminal-opened"}},
                            {{"send",
                              {{"type", "terminal-close"}, {"tabId", "t1"}, {"force", true}}}},
                            {{"until", "terminal-exit"}},
                        })}},
        {{"steps", admitted_steps(watcher, pings_while_held(watching, started, go))}}});
  std::ifstream told(outcome);
  std::string line;
  std::getline(told, line);
  EXPECT_EQ(line, "answered");
  EXPECT_EQ(types_of(got[1]).back(), "pong") << got[1].dump();
  std::vector<std::string> opened;
  for (const auto& m : got[0]) opened.push_back(m.value("type", ""));
  EXPECT_NE(std::find(opened.begin(), opened.end(), "terminal-opened"), opened.end())
      << got[0].dump();
  (void)access::set_terminal_shell(hub(), std::nullopt);
}

TEST_F(Dispatch, TerminalTabsOpenStreamAndClose) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Shell");
  const std::string typed = base::base64_encode(std::string_view("echo mark$((40+2))\n"));
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send", {{"type", "terminal-open"}, {"tabId", "t1"}, {"cols", 0}, {"rows", 0}}}},
                 {{"until", "terminal-opened"}},
                 {{"send", {{"type", "terminal-data"}, {"tabId", "t1"}, {"data", typed}}}},
                 {{"send", {{"type", "terminal-data"}, {"tabId", "t1"}, {"data", "%%%"}}}},
                 {{"quiet", 1.5}},
                 {{"send", {{"type", "terminal-hello"}}}},
                 {{"until", "terminal-sessions"}},
                 // Detached, the shell keeps running; opening the tab again adopts it with its
                 // output.
                 {{"send", {{"type", "terminal-detach"}, {"tabId", "t1"}}}},
                 {{"until", "terminal-sessions"}},
                 {{"send",
                   {{"type", "terminal-open"}, {"tabId", "t1"}, {"cols", 80}, {"rows", 24}}}},
                 {{"until", "terminal-sessions"}},
                 {{"send", {{"type", "terminal-close"}, {"tabId", "t1"}, {"force", true}}}},
                 {{"until", "terminal-exit"}},
                 {{"send", {{"type", "terminal-close"}, {"tabId", "gone"}}}},
                 {{"until", "terminal-exit"}},
             })}}})[0];
  std::string output, replayed;
  std::vector<json> exits, opened, lists;
  for (const auto& m : got) {
    if (m["type"] == "terminal-opened") opened.push_back(m);
    if (m["type"] == "terminal-output") {
      (m["replay"] == true ? replayed : output) +=
          base::as_chars(*base::base64_decode(std::string(m["data"])));
    }
    if (m["type"] == "terminal-exit") exits.push_back(m);
    if (m["type"] == "terminal-sessions") lists.push_back(m);
  }

  ASSERT_EQ(opened.size(), 2u) << got.dump();
  EXPECT_EQ(opened[0],
            json({{"type", "terminal-opened"}, {"tabId", "t1"}, {"cols", 1}, {"rows", 1}}));
  EXPECT_EQ(opened[1]["cols"], 80);
  EXPECT_NE(output.find("mark42"), std::string::npos) << output;
  EXPECT_NE(replayed.find("mark42"), std::string::npos) << replayed;
  // The lists follow the tab: none at admission, attached, kept while detached, attached
  // again when adopted, none once closed (the answers to the client and the session's own
  // pushes on each change may repeat a state).
  std::vector<std::string> states;
  for (const auto& l : lists) {
    std::string state = "none";
    if (!l["sessions"].empty()) {
      ASSERT_EQ(l["sessions"].size(), 1u) << l.dump();
      EXPECT_EQ(l["sessions"][0]["tabId"], "t1");
      state = l["sessions"][0]["state"];
    }
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  EXPECT_EQ(states, (std::vector<std::string>{"none", "attached", "kept", "attached", "none"}));
  ASSERT_EQ(exits.size(), 2u) << got.dump();
  EXPECT_EQ(exits[0]["tabId"], "t1");
  EXPECT_EQ(exits[1], json({{"type", "terminal-exit"}, {"tabId", "gone"}}));
  EXPECT_GE(count_lines("ignoring malformed terminal data"), 1u);
}

// A device that is forgotten loses the shells it left running, as a revoked agent does:
// the terminal state lists none of its tabs two seconds later.
TEST_F(Dispatch, ForgettingADeviceEndsTheTerminalsItLeftRunning) {
  wiring::ScopedFill<std::function<orvane::json::Value(hub::Hub&)>> sessions{
      access::slots::terminal_sessions,
      [](hub::Hub& h) { return terminals::write_tab_summaries(terminals::terminal_sessions(h)); }};
  wiring::ScopedFill<std::function<void(hub::Hub&, std::string_view)>> kill{
      access::slots::kill_client_terminals,
      [](hub::Hub& h, std::string_view id) { terminals::kill_client_terminals(h, id); }};
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Left a loop");
  const auto other = pair_device("Stays");
  // A disconnect ends a device's tab whose shell runs nothing in the foreground, so each
  // connection stays until its shell is seen busy.
  const std::string busy = base::base64_encode(std::string_view("sleep 600\n"));
  TempDir files("orvane-dispatch-forget");
  const auto tab_of = [&](const std::string& client_id) {
    std::vector<json> tabs;
    const auto state = access::terminal_state(hub());
    for (const auto& tab : state["active"]) {
      if (tab["clientId"] == client_id) tabs.push_back(tab);
    }
    return tabs;
  };
  const auto tabs_of = [&](const std::string& client_id) {
    return static_cast<int>(tab_of(client_id).size());
  };
  const auto leave_a_shell = [&](const access::PairedDevice& d) {
    const std::string go = (files.path() / ("go-" + d.client_id)).string();
    auto run = std::async(std::launch::async, [&, go] {
      return probe({{{"steps",
                      admitted_steps(
                          d, {
                                 {{"send",
                                   {{"type", "terminal-open"}, {"tabId", "t1"}, {"cols", 80}, {"rows", 24}}}},
                                 {{"until", "terminal-opened"}},
                                 {{"send", {{"type", "terminal-data"}, {"tabId", "t1"}, {"data", busy}}}},
                                 {{"send", {{"type", "terminal-detach"}, {"tabId", "t1"}}}},
                                 {{"until", "terminal-sessions"}},
                                 {{"wait_file", go}},
                             })}}});
    });
    EXPECT_TRUE(testkit::wait_for([&] {
      const auto tabs = tab_of(d.client_id);
      return tabs.size() == 1 && tabs[0]["busy"] == "sleep";
    })) << access::terminal_state(hub()).dump();
    std::ofstream(go).put('1');
    (void)run.get();
  };
  leave_a_shell(device);
  leave_a_shell(other);
  ASSERT_TRUE(testkit::wait_for(
      [&] { return tabs_of(device.client_id) == 1 && tabs_of(other.client_id) == 1; }))
      << access::terminal_state(hub()).dump();

  ASSERT_TRUE(access::forget_device(hub(), device.client_id));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(tabs_of(device.client_id), 0) << access::terminal_state(hub()).dump();
  EXPECT_EQ(tabs_of(other.client_id), 1) << access::terminal_state(hub()).dump();
  terminals::kill_client_terminals(hub(), other.client_id);
}

TEST_F(Dispatch, RefusalsOfVouchingSealingAndVirtualMonitors) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::terminal,
                                 access::PermissionSetting::deny);
  const auto device = pair_device("Refused");
  const std::size_t seal = count_lines("roam: " + device.client_id +
                                       " could not open a sealed lane (this socket did not "
                                       "authenticate by signature)");
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send", {{"type", "vouch-request"}, {"publicKey", "AAAA"}}}},
                 {{"until", "vouch-result"}},
                 {{"send", {{"type", "desk-seal"}, {"publicKey", "AAAA"}, {"signature", "AAAA"}}}},
                 {{"send",
                   {{"type", "create-virtual-monitor"},
                    {"width", 1280},
                    {"height", 720},
                    {"devicePixelRatio", 1}}}},
                 {{"until", "virtual-monitor-result"}},
                 {{"send", {{"type", "roam-key"}, {"key", "a"}, {"down", true}}}},  // no crossing
                 {{"send", {{"type", "roam-enter"}, {"sourceId", "display:1"}}}},
                 {{"until", "roam-crossing"}},
                 {{"send", {{"type", "shell-run"}, {"runId", "d"}, {"command", "true"}}}},
                 {{"until", "shell-result"}},
             })}}})[0];
  EXPECT_EQ(got.back()["error"], "the operator declined to let this session run commands");
  json vouch, monitor, crossing;
  for (const auto& m : got) {
    if (m["type"] == "vouch-result") vouch = m;
    if (m["type"] == "virtual-monitor-result") monitor = m;
    if (m["type"] == "roam-crossing") crossing = m;
  }
  // A phone's pointer may not cross onto this machine.
  EXPECT_EQ(crossing["reason"], "that machine hasn't allowed this one in");
  EXPECT_TRUE(crossing["sourceId"].is_null());
  EXPECT_GE(count_lines("roam-key with no crossing; dropping"), 1u);
  // Signed out of the cloud: no network request is made.
  EXPECT_EQ(vouch, json({{"type", "vouch-result"}, {"reason", "no-account"}}));
  EXPECT_EQ(monitor["reason"], "unsupported");
  EXPECT_EQ(count_lines("roam: " + device.client_id +
                        " could not open a sealed lane (this socket did not authenticate by "
                        "signature)"),
            seal + 1);
}

TEST_F(Dispatch, DrawingOnAShownSourceIsReadBackBySync) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)hub().settings().set_host_switch(hub::HostSwitch::drawing, true);
  const auto device = pair_device("Pen");
  const json op = {{"id", "s1"}, {"fields", {{"type", "ink"}}}};
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send", {{"type", "draw-ops"}, {"ops", {op}}}}},  // nothing shown: dropped
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "window:7"}, {"picture", false}}}},
                 {{"until", "saved-areas"}},
                 {{"send", {{"type", "draw-ops"}, {"ops", {op}}}}},
                 {{"send", {{"type", "draw-sync"}, {"source", "window:7"}}}},
                 // The drawing's own feed and the answer to the sync.
                 {{"until", "draw-ops"}, {"n", 2}},
                 {{"send",
                   {{"type", "draw-sync"}, {"source", "window:99"}}}},  // not shared: no answer
                 {{"quiet", 0.5}},
             })}}})[0];
  std::vector<json> synced;
  for (const auto& m : got) {
    if (m["type"] == "draw-ops") synced.push_back(m);
  }
  ASSERT_EQ(synced.size(), 2u) << got.dump();
  for (const auto& d : synced) {
    EXPECT_EQ(d["source"], "window:7");
    EXPECT_EQ(d["base"], 0);
    EXPECT_EQ(d["ops"], json::array({op}));
  }
}

TEST_F(Dispatch, ClientLogLinesAreLoggedCleanedAndCapped) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Logger");
  json lines = json::array();
  for (int i = 0; i < 70; ++i) {
    lines.push_back({{"level", "info"}, {"ts", 1}, {"line", "client line " + std::to_string(i)}});
  }
  lines[1]["line"] = std::string(5000, 'w');
  lines[2]["line"] = "tab\there";
  auto send_log = json{{"send", {{"type", "client-log"}, {"lines", lines}}}};
  // Off: nothing is logged.
  (void)hub().settings().set_client_log_level(hub::ClientLogLevel::off);
  (void)probe({{{"steps", admitted_steps(device, {send_log, {{"quiet", 0.3}}})}}});
  EXPECT_EQ(count_lines("client line 0"), 0u);
  (void)hub().settings().set_client_log_level(hub::ClientLogLevel::debug);
  (void)probe({{{"steps", admitted_steps(device, {send_log, {{"quiet", 0.3}}})}}});
  (void)hub().settings().set_client_log_level(hub::ClientLogLevel::off);
  EXPECT_EQ(count_lines("client line 0"), 1u);
  EXPECT_EQ(count_lines("client line 63"), 1u);
  EXPECT_EQ(count_lines("client line 64"), 0u);
  EXPECT_EQ(count_lines(std::string(2000, 'w')), 1u);
  EXPECT_EQ(count_lines("tab here"), 1u);
}

// Paired computers cross onto this machine's display one at a time.
TEST_F(Dispatch, OneComputerAtATimeCrossesOntoADisplay) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const std::string display = suite_->capture->sources().at(0).id;
  auto computer = [](const char* name) {
    auto key = std::make_shared<identity::Identity>(identity::generate_identity());
    auto device = access::register_paired_device(hub(), name, key->public_key_base64(), true);
    return std::make_pair(key, *device);
  };
  const auto [key_a, a] = computer("Studio");
  const auto [key_b, b] = computer("Laptop");
  auto signed_in = [](const identity::Identity& key, const std::string& id) {
    return json::array({{{"recv", 1}},
                        {{"send", {{"type", "auth-challenge"}}}},
                        {{"recv", 1}},
                        {{"auth_signed", {{"seed", key.key.seed_base64()}, {"clientId", id}}}},
                        {{"until", "auth-result"}},
                        {{"desk_seal", {{"seed", key.key.seed_base64()}, {"clientId", id}}}},
                        {{"until", "roam-geometry"}}});
  };
  auto clipboard = std::make_shared<platform::MemorySystemClipboard>();
  set_clipboard(hub(), clipboard);
  const std::size_t too_big = count_lines("roam-clipboard of 262145 bytes is too big; dropping");
  json steps_a = signed_in(*key_a, a.client_id);
  for (json step :
       {json{{"send", {{"type", "roam-enter"}, {"sourceId", display}}}},
        json{{"until", "roam-crossing"}},
        json{{"send", {{"type", "roam-key"}, {"key", "Shift"}, {"down", true}}}},
        json{{"send", {{"type", "roam-clipboard"}, {"text", ""}}}, {"fill", {{"text", 262145}}}},
        json{{"send", {{"type", "roam-clipboard"}, {"text", "from the studio"}}}},
        json{{"quiet", 2.5}}, json{{"send", {{"type", "roam-leave"}}}},
        json{{"until", "roam-clipboard"}}}) {
    steps_a.push_back(step);
  }
  json steps_b = signed_in(*key_b, b.client_id);
  for (json step : {json{{"send", {{"type", "roam-enter"}, {"sourceId", "display:999"}}}},
                    json{{"until", "roam-crossing"}},
                    json{{"send", {{"type", "roam-enter"}, {"sourceId", display}}}},
                    json{{"until", "roam-crossing"}}}) {
    steps_b.push_back(step);
  }
  const std::size_t before = suite_->injected->size();
  const auto got = probe({{{"steps", steps_a}}, {{"pause", 1.0}, {"steps", steps_b}}});
  auto crossings = [](const json& conn) {
    std::vector<json> out;
    for (const auto& m : conn) {
      if (m["type"] == "roam-crossing") out.push_back(m);
    }
    return out;
  };
  const auto ca = crossings(got[0]), cb = crossings(got[1]);
  ASSERT_EQ(ca.size(), 1u) << got.dump();
  EXPECT_EQ(ca[0]["sourceId"], display);
  EXPECT_TRUE(ca[0]["reason"].is_null());
  ASSERT_EQ(cb.size(), 2u) << got.dump();
  EXPECT_EQ(cb[0]["reason"], "that isn't a screen on this machine");
  EXPECT_EQ(cb[1]["reason"], "another machine already has that one's pointer");
  EXPECT_EQ(hub().crossing_owner(), std::nullopt);
  // The peer's text was put on this machine's clipboard and went back at the end.
  EXPECT_EQ(clipboard->read("UTF8_STRING"), "from the studio");
  EXPECT_EQ(got[0].back(), json({{"type", "roam-clipboard"}, {"text", "from the studio"}}));
  EXPECT_EQ(count_lines("roam-clipboard of 262145 bytes is too big; dropping"), too_big + 1);
  set_clipboard(hub(), nullptr);
  // The held key went to the injection thread; the crossing's end released it.
  ASSERT_TRUE(testkit::wait_for([&] { return suite_->injected->size() >= before + 3; }));
  std::lock_guard lock(suite_->injected->mu);
  const auto& r = suite_->injected->requests;
  EXPECT_TRUE(std::holds_alternative<local_input::request::WarmUp>(r[before]));
  const auto* held = std::get_if<local_input::request::HeldKey>(&r[before + 1]);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->key, "Shift");
  EXPECT_TRUE(std::holds_alternative<local_input::request::ReleaseAll>(r[before + 2]));
}

TEST_F(Dispatch, AnnouncedCameraAndMicrophoneThatSendNothingAreReported) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Camera");
  hub().camera_inflow().blocked.store(7);
  const std::string camera =
      "inbound camera: the client says its camera is on, but no frame has arrived in 5s "
      "\xE2\x80\x94"
      " the stream isn't reaching this host (blocked frames so far: 7)";
  const std::string mic =
      "inbound microphone: the client says its mic is on, but no audio has arrived in 5s "
      "\xE2\x80\x94 the stream isn't reaching this host";
  const std::size_t cameras = count_lines(camera), mics = count_lines(mic);
  (void)probe(
      {{{"steps",
         admitted_steps(
             device, {
                         {{"send", {{"type", "camera-active"}, {"on", true}}}},
                         {{"send", {{"type", "camera-active"}, {"on", false}}}},  // starts no check
                         {{"send", {{"type", "mic-active"}, {"on", true}}}},
                         {{"quiet", 0.3}},
                     })}}});
  // Frames that keep arriving for the microphone: no line for it.
  std::atomic<bool> flowing{true};
  std::thread audio([&] {
    while (flowing) {
      hub().mic_flow().decoded.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_TRUE(testkit::wait_for([&] { return count_lines(camera) == cameras + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  flowing = false;
  audio.join();
  EXPECT_EQ(count_lines(camera), cameras + 1);
  EXPECT_EQ(count_lines(mic), mics);
  hub().camera_inflow().blocked.store(0);
}

// A paired computer signed in by its key: the key and the device.
std::pair<std::shared_ptr<identity::Identity>, access::PairedDevice> pair_computer(
    hub::Hub& hub, const char* name) {
  auto key = std::make_shared<identity::Identity>(identity::generate_identity());
  auto device = access::register_paired_device(hub, name, key->public_key_base64(), true);
  return {key, *device};
}
// Signed in and sealed: a paired computer hears nothing but the handshake before that.
json signed_in_steps(const identity::Identity& key, const std::string& id) {
  return json::array({{{"recv", 1}},
                      {{"send", {{"type", "auth-challenge"}}}},
                      {{"recv", 1}},
                      {{"auth_signed", {{"seed", key.key.seed_base64()}, {"clientId", id}}}},
                      {{"until", "auth-result"}},
                      {{"desk_seal", {{"seed", key.key.seed_base64()}, {"clientId", id}}}},
                      {{"until", "roam-geometry"}}});
}
std::vector<json> of_type(const json& conn, std::string_view type) {
  std::vector<json> out;
  for (const auto& m : conn) {
    if (m["type"] == type) out.push_back(m);
  }
  return out;
}

// A paired computer borrows a screen, streams only that screen's picture at the encode
// size, paces it, and gives it back.
TEST_F(Dispatch, AComputerBorrowsAScreenAndSeesOnlyItsPicture) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const std::string display = suite_->capture->sources().at(0).id;
  auto& monitors = *suite_->monitors;
  monitors.display = static_cast<std::uint32_t>(std::stoul(display.substr(8)));
  std::mutex mu;
  std::vector<std::string> mirrors;
  auto peer = std::make_shared<FakePeer>();
  wiring::ScopedFill<slots::StartSizedMirror> mirror{
      slots::start_sized_mirror,
      [&](SessionState&, const std::string& source, std::uint32_t w, std::uint32_t h,
          std::uint32_t) {
        std::lock_guard lock(mu);
        mirrors.push_back(source + " " + std::to_string(w) + "x" + std::to_string(h));
        return ready_peer(peer);
      }};
  const auto [key, computer] = pair_computer(hub(), "Studio");
  const json loan_open = {
      {"type", "loan-open"},
      {"screen", {{"width", 5120}, {"height", 2880}, {"scale", 1}, {"refreshHz", 60}}},
      {"side", "left"}};
  // Without virtual monitors here, the loan is refused as unsupported.
  json steps = signed_in_steps(*key, computer.client_id);
  for (json step : {json{{"send", loan_open}}, json{{"until", "loan-refused"}}}) {
    steps.push_back(step);
  }
  auto got = probe({{{"steps", steps}}})[0];
  ASSERT_EQ(of_type(got, "loan-refused").size(), 1u) << got.dump();
  EXPECT_EQ(of_type(got, "loan-refused")[0]["reason"], "unsupported");

  monitors.on = true;
  steps = signed_in_steps(*key, computer.client_id);
  for (json step :
       {json{{"send", loan_open}}, json{{"until", "loan-opened"}}, json{{"until", "roam-geometry"}},
        json{{"send", {{"type", "show-sources"}, {"sourceIds", {display}}, {"picture", true}}}},
        json{{"send", {{"type", "loan-picture"}, {"sourceId", display}, {"tier", "full"}}}},
        json{{"quiet", 0.3}},
        // Anything but its own screen is refused.
        json{{"send", {{"type", "select-source"}, {"sourceId", "window:7"}, {"picture", true}}}},
        json{{"until", "source-error"}},
        json{{"send", {{"type", "loan-close"}, {"sourceId", "display:999"}}}}, json{{"quiet", 0.3}},
        json{{"send", {{"type", "loan-close"}, {"sourceId", display}}}},
        json{{"until", "roam-geometry"}}}) {
    steps.push_back(step);
  }
  got = probe({{{"steps", steps}}})[0];
  const auto opened = of_type(got, "loan-opened");
  ASSERT_EQ(opened.size(), 1u) << got.dump();
  EXPECT_EQ(opened[0]["sourceId"], display);
  const auto geometry = of_type(got, "roam-geometry");
  ASSERT_EQ(geometry.size(), 3u) << got.dump();  // opening, after the loan, after its end
  EXPECT_EQ(geometry[1]["platform"], "linux");
  EXPECT_EQ(geometry[1]["displays"][0]["id"], display);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(mirrors, std::vector<std::string>{display + " 3840x2160"});
  }
  EXPECT_EQ(peer->gate->load(), 2);
  const auto errors = of_type(got, "source-error");
  ASSERT_EQ(errors.size(), 1u) << got.dump();
  EXPECT_EQ(errors[0]["sourceId"], "window:7");
  EXPECT_EQ(errors[0]["reason"], "unavailable");
  EXPECT_EQ(client_virtual_monitor(hub(), computer.client_id), std::nullopt);
  {
    std::lock_guard lock(monitors.mu);
    EXPECT_EQ(monitors.destroyed, std::vector<std::uint32_t>{monitors.display});
  }
  monitors.on = false;
}

// A computer's lent screen goes the moment it may no longer roam here, not when its
// session ends; the computer is told that no screen is left.
TEST_F(Dispatch, ALentScreenGoesAsSoonAsItsComputerMayNoLongerRoam) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const std::string display = suite_->capture->sources().at(0).id;
  auto& monitors = *suite_->monitors;
  // Monitors of earlier tests' sessions go when those sessions have ended; only what this
  // test makes and removes is counted.
  ASSERT_TRUE(testkit::wait_for([&] { return sources::client_virtual_monitors(hub()).empty(); }));
  {
    std::lock_guard lock(monitors.mu);
    monitors.destroyed.clear();
  }
  monitors.display = static_cast<std::uint32_t>(std::stoul(display.substr(8)));
  monitors.on = true;
  const auto [key, computer] = pair_computer(hub(), "Atelier");
  const access::Principal principal{computer.client_id, PrincipalKind::computer};
  // The operator turns the computer's roam off while it holds the screen.
  std::thread operator_change([&] {
    if (testkit::wait_for(
            [&] { return client_virtual_monitor_id(hub(), computer.client_id).has_value(); })) {
      (void)access::set_principal_setting(hub(), principal, PermissionResource::roam,
                                          access::PermissionSetting::deny);
    }
  });
  json steps = signed_in_steps(*key, computer.client_id);
  for (json step :
       {json{{"send",
              {{"type", "loan-open"},
               {"screen", {{"width", 1280}, {"height", 720}, {"scale", 1}, {"refreshHz", 60}}},
               {"side", "left"}}}},
        json{{"until", "loan-opened"}}, json{{"until", "roam-geometry"}},
        json{{"until", "roam-geometry"}}, json{{"quiet", 0.3}}}) {
    steps.push_back(step);
  }
  const auto got = probe({{{"steps", steps}}})[0];
  operator_change.join();
  const auto geometry = of_type(got, "roam-geometry");
  // The opening one, the one with the loan, then only empty ones after the change.
  ASSERT_GE(geometry.size(), 3u) << got.dump();
  EXPECT_EQ(geometry[1]["displays"][0]["id"], display);
  for (std::size_t i = 2; i < geometry.size(); ++i) {
    EXPECT_TRUE(geometry[i]["displays"].empty()) << geometry[i].dump();
  }
  EXPECT_EQ(client_virtual_monitor(hub(), computer.client_id), std::nullopt);
  {
    std::lock_guard lock(monitors.mu);
    EXPECT_EQ(monitors.destroyed, std::vector<std::uint32_t>{monitors.display});
    monitors.destroyed.clear();
  }
  (void)access::set_principal_setting(hub(), principal, PermissionResource::roam,
                                      access::PermissionSetting::inherit);
  monitors.on = false;
}

// Which monitors a recheck keeps: a lent screen by its computer's roam, any other by its
// client's virtual-monitor; ask keeps one only with a remembered allow; a switch that is
// off takes them all.
TEST_F(Dispatch, ARecheckKeepsOnlyMonitorsTheirClientsMayStillHold) {
  const std::string display = suite_->capture->sources().at(0).id;
  auto& monitors = *suite_->monitors;
  monitors.display = static_cast<std::uint32_t>(std::stoul(display.substr(8)));
  monitors.on = true;
  const auto [key, computer] = pair_computer(hub(), "Loft");
  const std::string device = "device-recheck";
  struct Case {
    const char* what;
    bool lent;
    bool switch_on;
    access::PermissionSetting setting;
    std::optional<bool> remembered;
    bool kept;
  } cases[] = {
      {"a lent screen, roam allowed", true, true, access::PermissionSetting::allow, {}, true},
      {"a lent screen, roam asked, allow remembered", true, true, access::PermissionSetting::ask,
       true, true},
      {"a lent screen, roam asked, deny remembered", true, true, access::PermissionSetting::ask,
       false, false},
      {"a lent screen, roam asked, nothing remembered",
       true,
       true,
       access::PermissionSetting::ask,
       {},
       false},
      {"a lent screen, roam denied", true, true, access::PermissionSetting::deny, {}, false},
      {"a lent screen, roam switched off",
       true,
       false,
       access::PermissionSetting::allow,
       {},
       false},
      {"a browser's monitor, allowed", false, true, access::PermissionSetting::allow, {}, true},
      {"a browser's monitor, denied", false, true, access::PermissionSetting::deny, {}, false},
  };
  for (const auto& c : cases) {
    const std::string id = c.lent ? computer.client_id : device;
    const PrincipalKind kind = c.lent ? PrincipalKind::computer : PrincipalKind::device;
    const auto resource = c.lent ? PermissionResource::roam : PermissionResource::virtual_monitor;
    (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
    (void)hub().write_setting(hub::keys::virtual_monitor_enabled, "true");
    (void)access::set_principal_setting(hub(), {id, kind}, resource,
                                        access::PermissionSetting::allow);
    ASSERT_TRUE(std::holds_alternative<std::string>(
        create_client_virtual_monitor(hub(), id, "Screen", 640, 480, 1.0,
                                      c.lent ? std::optional(sources::Side::Right) : std::nullopt)))
        << c.what;
    // The setting's own settling rechecks; the recheck after it changes nothing more.
    access::forget_permission_answers(hub(), access::remembered_answer_key(hub(), id));
    if (c.remembered) {
      access::remember_answer(hub(), access::remembered_answer_key(hub(), id), resource,
                              *c.remembered);
    }
    (void)access::set_principal_setting(hub(), {id, kind}, resource, c.setting);
    if (!c.switch_on) (void)hub().settings().set_host_switch(hub::HostSwitch::roam, false);
    sources::recheck_virtual_monitors(hub());
    EXPECT_EQ(client_virtual_monitor(hub(), id).has_value(), c.kept) << c.what;
    destroy_client_virtual_monitor(hub(), id);
    (void)access::set_principal_setting(hub(), {id, kind}, resource,
                                        access::PermissionSetting::inherit);
  }
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, false);
  (void)hub().write_setting(hub::keys::virtual_monitor_enabled, "false");
  std::lock_guard lock(monitors.mu);
  monitors.destroyed.clear();
  monitors.on = false;
}

// Until a paired computer's lane is sealed, its socket carries the handshake and nothing
// else either way; one that never seals is closed.
TEST_F(Dispatch, APairedComputerHearsOnlyTheHandshakeUntilItsLaneIsSealed) {
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const auto [key, computer] = pair_computer(hub(), "Sealer");
  const std::string id = computer.client_id, seed = key->key.seed_base64();
  const std::string overdue_line = "roam: " + id + " did not seal its lane in time; closing";
  const std::size_t overdue = count_lines(overdue_line);
  const json head = json::array({{{"recv", 1}},
                                 {{"send", {{"type", "auth-challenge"}}}},
                                 {{"recv", 1}},
                                 {{"auth_signed", {{"seed", seed}, {"clientId", id}}}},
                                 {{"until", "auth-result"}},
                                 {{"send", kPing}},
                                 {{"quiet", 0.5}}});
  json sealing = head, silent = head;
  for (json step :
       {json{{"desk_seal", {{"seed", seed}, {"clientId", id}}}}, json{{"until", "desk-seal"}},
        json{{"until", "roam-geometry"}}, json{{"send", kPing}}, json{{"until", "pong"}}}) {
    sealing.push_back(step);
  }
  silent.push_back({{"quiet", 30}});
  const auto got = probe({{{"steps", sealing}}, {{"steps", silent}}});
  std::vector<std::string> before;
  for (const auto& m : got[0]) {
    if (m["type"] == "desk-seal") break;
    before.push_back(m["type"]);
  }
  EXPECT_EQ(before, (std::vector<std::string>{"welcome", "auth-challenge", "auth-result"}))
      << got[0].dump();
  EXPECT_EQ(of_type(got[0], "pong").size(), 1u) << got[0].dump();
  std::vector<std::string> unsealed;
  for (const auto& m : got[1]) unsealed.push_back(m["type"]);
  EXPECT_EQ(unsealed,
            (std::vector<std::string>{"welcome", "auth-challenge", "auth-result", "<closed>"}));
  EXPECT_EQ(count_lines(overdue_line), overdue + 1);
}

// This host's roam link against its own session server: the initiator and the answerer
// agree on the lane, the session's news reaches the desk sealed and a crossing goes in and
// out; a peer that answers with another key than the paired one is refused.
TEST_F(Dispatch, TheRoamLinkSealsItsLaneWithTheSessionServer) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const std::string display = suite_->capture->sources().at(0).id;
  const auto [key, computer] = pair_computer(hub(), "Linker");
  auto rt = runtime::Runtime::start(2, "roam-link-test");
  auto events = std::make_shared<base::Queue<roam_link::DeskEvent>>();
  auto start_with = [&, key = key, id = computer.client_id](std::string peer_key) {
    roam_link::LinkStart s;
    s.peer = roam_link::Peer{
        "host-here",         "Here", "127.0.0.1:" + std::to_string(suite_->server.port), id,
        std::move(peer_key), 0};
    s.sign = [key](std::string_view bytes) { return desk_seal::sign_base64(key->key, bytes); };
    s.events = events;
    return s;
  };
  auto next = [&]<class T>(T*) -> std::optional<T> {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto e = events->pop_for(std::chrono::milliseconds(100));
      if (!e) continue;
      if (auto* t = std::get_if<T>(&*e)) return *t;
    }
    return std::nullopt;
  };
  using State = roam_link::event::PeerLinkState;
  const auto stranger = identity::generate_identity();
  auto refused = roam_link::dial_roam_peer(*rt, start_with(stranger.public_key_base64()));
  auto state = next(static_cast<State*>(nullptr));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->detail,
            "it refused this machine (it could not prove it is the paired computer)");
  EXPECT_FALSE(state->connected);

  auto link = roam_link::dial_roam_peer(*rt, start_with(hub().identity().public_key_base64()));
  state = next(static_cast<State*>(nullptr));
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->connected) << state->detail.value_or("");
  std::optional<roam_link::event::PeerGeometry> geometry;
  while ((geometry = next(static_cast<roam_link::event::PeerGeometry*>(nullptr))) &&
         geometry->displays.empty()) {
  }
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->displays[0].id, display);
  EXPECT_EQ(geometry->platform, roam_link::PlatformClass::other);
  auto clipboard = std::make_shared<platform::MemorySystemClipboard>();
  set_clipboard(hub(), clipboard);
  const std::size_t before = suite_->injected->size();
  link->send(roam_link::command::Enter{display});
  auto crossing = next(static_cast<roam_link::event::PeerCrossing*>(nullptr));
  ASSERT_TRUE(crossing);
  EXPECT_EQ(crossing->source_id, display);
  EXPECT_TRUE(testkit::wait_for([&] { return hub().crossing_owner().has_value(); }));
  // Keys, pointer and clipboard text reach this machine through the sealed lane.
  link->send(roam_link::command::Key{"Shift", true});
  link->send(roam_link::command::Pointer{1, 0, 0.5, 0.5, 4, 2, display});
  link->send(roam_link::command::Send{
      net::ClientMessage{net::ClientMessage::RoamClipboard{"from the link"}}});
  EXPECT_TRUE(testkit::wait_for([&] { return clipboard->read("UTF8_STRING") == "from the link"; }));
  ASSERT_TRUE(testkit::wait_for([&] { return suite_->injected->size() >= before + 3; }));
  {
    std::lock_guard lock(suite_->injected->mu);
    const auto& r = suite_->injected->requests;
    bool key = false, pointer = false;
    for (std::size_t i = before; i < r.size(); ++i) {
      if (auto* held = std::get_if<local_input::request::HeldKey>(&r[i]))
        key |= held->key == "Shift";
      pointer |= std::holds_alternative<local_input::request::Pointer>(r[i]);
    }
    EXPECT_TRUE(key);
    EXPECT_TRUE(pointer);
  }
  link->send(roam_link::command::Leave{});
  EXPECT_TRUE(testkit::wait_for([&] { return !hub().crossing_owner().has_value(); }));
  set_clipboard(hub(), nullptr);
  link->close();
  state = next(static_cast<State*>(nullptr));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->detail, "it stopped answering");
  EXPECT_TRUE(testkit::wait_for([&] { return link->ended() && refused->ended(); }));
}

// A computer seals its lane, crosses in, and takes the local drag back with its pointer.
TEST_F(Dispatch, ASealedComputerTakesTheDragInHandBack) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  auto roam = std::make_shared<FakeRoam>();
  roam->in_hand = {net::DraggedItem{"notes.txt", 12, "text/plain"}};
  set_roam_engine(hub(), roam);
  const std::string display = suite_->capture->sources().at(0).id;
  const auto [key, computer] = pair_computer(hub(), "Desk");
  const json seal = {
      {"desk_seal", {{"seed", key->key.seed_base64()}, {"clientId", computer.client_id}}}};
  const std::size_t twice = count_lines("desk-seal twice on one socket; ignoring");
  json steps = signed_in_steps(*key, computer.client_id);
  // From the host's answer on, both ends seal every message: a plain one is ignored.
  for (json step :
       {json{{"send", kPing}, {"plain", true}}, json{{"send", kPing}}, json{{"until", "pong"}},
        seal, json{{"send", {{"type", "roam-enter"}, {"sourceId", display}}}},
        json{{"until", "roam-crossing"}},
        // The prefix alone is no request id: ignored, the crossing stays.
        json{{"send", {{"type", "roam-return"}, {"requestId", "desk-drag/"}}}},
        json{{"send", {{"type", "roam-return"}, {"requestId", "desk-drag/0aF"}}}},
        json{{"until", "roam-returning"}}}) {
    steps.push_back(step);
  }
  const auto got = probe({{{"steps", steps}}})[0];
  set_roam_engine(hub(), nullptr);
  const auto sealed = of_type(got, "desk-seal");
  ASSERT_EQ(sealed.size(), 1u) << got.dump();
  EXPECT_EQ(base::base64_decode(sealed[0]["publicKey"].get<std::string>())->size(), 32u);
  EXPECT_EQ(count_lines("desk-seal twice on one socket; ignoring"), twice + 1);
  EXPECT_EQ(of_type(got, "pong").size(), 1u) << got.dump();
  EXPECT_GE(count_lines("a plain message on a sealed lane; ignoring"), 1u);
  const auto returning = of_type(got, "roam-returning");
  ASSERT_EQ(returning.size(), 1u) << got.dump();
  EXPECT_EQ(returning[0]["requestId"], "desk-drag/0aF");
  ASSERT_EQ(returning[0]["items"].size(), 1u);
  EXPECT_EQ(returning[0]["items"][0]["name"], "notes.txt");
  EXPECT_TRUE(testkit::wait_for([&] { return roam->count("retract desk-drag/0aF 12") == 1; }));
  EXPECT_EQ(roam->count("offer desk-drag/0aF 1"), 1u);
  EXPECT_EQ(roam->count("cancel"), 1u);
  EXPECT_EQ(roam->count("own-hand"), 1u);
  EXPECT_EQ(hub().crossing_owner(), std::nullopt);
}

// A person moving this machine's own mouse ends the crossing, and the watch with it.
TEST_F(Dispatch, ThisMachinesOwnHandEndsACrossing) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  auto roam = std::make_shared<FakeRoam>();
  roam->hand_moves = true;
  set_roam_engine(hub(), roam);
  const std::string display = suite_->capture->sources().at(0).id;
  const auto [key, computer] = pair_computer(hub(), "Desk");
  json steps = signed_in_steps(*key, computer.client_id);
  for (json step : {json{{"send", {{"type", "roam-enter"}, {"sourceId", display}}}},
                    json{{"until", "roam-crossing"}}, json{{"until", "roam-crossing"}}}) {
    steps.push_back(step);
  }
  const auto got = probe({{{"steps", steps}}})[0];
  set_roam_engine(hub(), nullptr);
  const auto crossings = of_type(got, "roam-crossing");
  ASSERT_EQ(crossings.size(), 2u) << got.dump();
  EXPECT_EQ(crossings[0]["sourceId"], display);
  EXPECT_EQ(crossings[1]["reason"], "someone is using that machine");
  EXPECT_EQ(roam->count("own-hand"), 1u);
  EXPECT_EQ(roam->watches_gone->load(), 1);
  EXPECT_EQ(hub().crossing_owner(), std::nullopt);
}

// A client takes this machine's drag out after a press; without one nothing is in hand.
TEST_F(Dispatch, DragOutTakesWhatTheMouseHolds) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)hub().settings().set_host_switch(hub::HostSwitch::transfer, true);
  auto roam = std::make_shared<FakeRoam>();
  roam->in_hand = {net::DraggedItem{"a.png", 3, "image/png"},
                   net::DraggedItem{"b.png", 4, "image/png"}};
  set_roam_engine(hub(), roam);
  const auto device = pair_device("Dragger");
  const json press = {{"type", "pointer-down"},
                      {"x", 0.5},
                      {"y", 0.5},
                      {"pressure", 0.5},
                      {"tiltX", 0},
                      {"tiltY", 0},
                      {"pointerType", "mouse"},
                      {"buttons", 1},
                      {"dx", 0},
                      {"dy", 0}};
  const auto got = probe({{{"steps", admitted_steps(device, {
                                                                {{"send", {{"type", "drag-out"}}}},
                                                                {{"until", "drag-in-hand"}},
                                                                {{"send", press}},
                                                                {{"send", {{"type", "drag-out"}}}},
                                                                {{"until", "drag-in-hand"}},
                                                                {{"send", {{"type", "drag-take"}}}},
                                                                {{"send", {{"type", "drag-out"}}}},
                                                                {{"until", "drag-in-hand"}},
                                                            })}}})[0];
  set_roam_engine(hub(), nullptr);
  (void)hub().settings().set_host_switch(hub::HostSwitch::transfer, false);
  const auto hands = of_type(got, "drag-in-hand");
  ASSERT_EQ(hands.size(), 3u) << got.dump();
  EXPECT_TRUE(hands[0].value("items", json::array()).empty());
  EXPECT_EQ(hands[1]["items"].size(), 2u);
  EXPECT_TRUE(hands[2].value("items", json::array()).empty());
  EXPECT_TRUE(testkit::wait_for([&] { return roam->count("send 2") == 1; }));
  EXPECT_EQ(roam->count("cancel"), 1u);
}

// Drawing on a shown source reaches its overlay window; saved areas and captures of it too.
TEST_F(Dispatch, DrawingMarksTheOverlayOfTheShownSource) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)hub().settings().set_host_switch(hub::HostSwitch::drawing, true);
  std::mutex mu;
  std::vector<std::string> holds, emits, captures;
  auto live_holds = std::make_shared<std::atomic<int>>(0);
  wiring::ScopedFill<slots::HoldOverlay> hold{
      slots::hold_source_overlay,
      [&](const std::string& source, std::function<void()> made) -> std::shared_ptr<void> {
        {
          std::lock_guard lock(mu);
          holds.push_back(source);
        }
        ++*live_holds;
        made();
        return std::shared_ptr<void>(nullptr, [live_holds](void*) { --*live_holds; });
      }};
  wiring::ScopedFill<slots::EmitToWindow> emit{
      slots::emit_to_window,
      [&](const std::string& label, const std::string& event, const orvane::json::Value& payload) {
        std::lock_guard lock(mu);
        emits.push_back(label + " " + event + " " + orvane::json::write(payload));
      }};
  wiring::ScopedFill<slots::TakeClientCapture> take{
      slots::take_client_capture,
      [&](const std::string& source,
          const std::optional<net::CaptureRegion>& r) -> std::optional<std::string> {
        std::lock_guard lock(mu);
        captures.push_back(source + (r ? " region" : ""));
        return std::nullopt;
      }};
  // The on-screen text of window 7, read through a made-up accessibility system.
  auto reader = std::make_shared<platform::ax::MemoryAxTreeReader>();
  platform::ax::TextRun run;
  run.rect = {1, 2, 3, 4};
  run.line = true;
  run.text = "hello";
  reader->set_text_run(7, run);
  auto system = std::make_shared<platform::ax::AxSystem>();
  system->reader = reader;
  system->window = [](std::uint32_t n) -> std::optional<platform::ax::AxScreenWindow> {
    if (n != 7) return std::nullopt;
    return platform::ax::AxScreenWindow{platform::ax::AxWindow{7, 1, "Notes", {0, 0, 64, 48}},
                                        std::nullopt};
  };
  set_ax_system(hub(), system);
  const auto device = pair_device("Marker");
  const json area = {{"id", "a1"}, {"name", "Top"}, {"color", "#ff0000"}, {"x", 0.1},
                     {"y", 0.2},   {"width", 0.3},  {"height", 0.4}};
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "window:7"}, {"picture", false}}}},
                 {{"until", "saved-areas"}},
                 {{"send", {{"type", "draw-cursor"}, {"x", 1}, {"y", 2}, {"down", true}}}},
                 {{"send", {{"type", "draw-provisional"}, {"frame", {{"n", 1}}}}}},
                 {{"send", {{"type", "draw-cursor"}, {"source", "window:99"}, {"x", 3}, {"y", 4}}}},
                 {{"send",
                   {{"type", "set-saved-areas"}, {"sourceId", "window:7"}, {"areas", {area}}}}},
                 {{"until", "saved-areas"}},
                 {{"send",
                   {{"type", "capture"},
                    {"region", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}}}},
                 {{"send",
                   {{"type", "draw-text-run"},
                    {"readId", "r1"},
                    {"from", {1, 1}},
                    {"to", {5, 1}}}}},
                 {{"until", "draw-text-run-result"}},
                 {{"quiet", 0.3}},
             })}}})[0];
  set_ax_system(hub(), nullptr);
  // The session is over: its drawing source is forgotten.
  EXPECT_TRUE(testkit::wait_for([&] { return drawing_source(hub()) == std::nullopt; }));
  const auto runs = of_type(got, "draw-text-run-result");
  ASSERT_EQ(runs.size(), 1u) << got.dump();
  EXPECT_EQ(runs[0]["readId"], "r1");
  EXPECT_EQ(runs[0]["run"]["text"], "hello");
  EXPECT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return captures.size() == 1;
  }));
  // The stored areas reach the session showing the source, as the store keeps them.
  const auto areas = of_type(got, "saved-areas");
  ASSERT_EQ(areas.size(), 2u) << got.dump();
  EXPECT_EQ(areas[0]["areas"], json::array());
  EXPECT_EQ(areas[1]["areas"], json::array({area}));
  // Marked while shown, then by the drawing; both marks go with the session.
  EXPECT_TRUE(testkit::wait_for([&] { return live_holds->load() == 0; }));
  std::lock_guard lock(mu);
  EXPECT_EQ(holds, (std::vector<std::string>{"window:7", "window:7"}));
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0],
            "overlay:window:7 overlay:cursor "
            "{\"x\":1.0,\"y\":2.0,\"down\":true,\"pressure\":null,\"kind\":null,\"color\":null}");
  EXPECT_EQ(emits[1], "overlay:window:7 overlay:provisional {\"n\":1}");
  EXPECT_EQ(captures, std::vector<std::string>{"window:7 region"});
  const auto saved = saved_areas_of(hub(), "window:7");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].name, "Top");
  EXPECT_DOUBLE_EQ(saved[0].height, 0.4);
}

// A client's own virtual monitor is listed for it alone and goes with its session.
TEST_F(Dispatch, AClientsVirtualMonitorIsItsOwn) {
  for (auto r : {PermissionResource::connect, PermissionResource::virtual_monitor}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::device, r,
                                   access::PermissionSetting::allow);
  }
  (void)hub().write_setting("virtual_monitor_enabled", "true");
  const std::string display = suite_->capture->sources().at(0).id;
  auto& monitors = *suite_->monitors;
  monitors.display = static_cast<std::uint32_t>(std::stoul(display.substr(8)));
  monitors.on = true;
  // The machine's availability is read at most once a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const auto owner = pair_device("Tablet"), other = pair_device("Phone");
  const json list = {{"type", "list-sources"}};
  const auto got =
      probe({{{"steps", admitted_steps(owner, {{{"send",
                                                 {{"type", "create-virtual-monitor"},
                                                  {"width", 1280},
                                                  {"height", 800},
                                                  {"devicePixelRatio", 2}}}},
                                               {{"until", "virtual-monitor-result"}},
                                               {{"quiet", 1.5}}})}},
             {{"pause", 1.0},
              {"steps", admitted_steps(other, {{{"send", list}}, {{"until", "sources"}}})}}});
  (void)access::set_kind_setting(
      hub(), PrincipalKind::device, PermissionResource::virtual_monitor,
      access::builtin_default(PrincipalKind::device, PermissionResource::virtual_monitor));
  monitors.on = false;
  const auto result = of_type(got[0], "virtual-monitor-result");
  ASSERT_EQ(result.size(), 1u) << got.dump();
  EXPECT_EQ(result[0]["sourceId"], display);
  auto ids = [](const json& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources["sources"]) out.push_back(s["id"]);
    return out;
  };
  // The opening list, then the monitor in every list that follows (the answer's own and
  // the one that every change of the monitors brings).
  const auto mine = of_type(got[0], "sources");
  ASSERT_GE(mine.size(), 2u) << got.dump();
  for (std::size_t i = 1; i < mine.size(); ++i) {
    EXPECT_EQ(ids(mine[i]), std::vector<std::string>{display}) << i;
  }
  const auto theirs = of_type(got[1], "sources");
  ASSERT_EQ(theirs.size(), 2u) << got.dump();
  EXPECT_TRUE(ids(theirs[1]).empty());
  // The owner's session ended: its monitor went with it.
  EXPECT_TRUE(testkit::wait_for(
      [&] { return client_virtual_monitor(hub(), owner.client_id) == std::nullopt; }));
}

// The state burst after a permission change repeats the displays a computer may cross onto.
TEST_F(Dispatch, RoamGeometryOutlivesPermissionChanges) {
  (void)hub().settings().set_host_switch(hub::HostSwitch::roam, true);
  for (auto r : {PermissionResource::connect, PermissionResource::roam}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::computer, r,
                                   access::PermissionSetting::allow);
  }
  const std::string display = suite_->capture->sources().at(0).id;
  const auto [key, computer] = pair_computer(hub(), "Geometry");
  // Once the computer is connected its permissions keep changing until the probe has seen
  // the second geometry: however late the sign-in, one change lands after it.
  std::jthread change([id = computer.client_id](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (access::connected_clients(hub()).contains(id)) hub::notify(hub().channels().permissions);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  json steps = signed_in_steps(*key, computer.client_id);
  steps.push_back({{"until", "roam-geometry"}});
  const auto got = probe({{{"steps", steps}}})[0];
  change.request_stop();
  change.join();
  const auto geometry = of_type(got, "roam-geometry");
  ASSERT_EQ(geometry.size(), 2u) << got.dump();
  for (const auto& g : geometry) {
    ASSERT_EQ(g["displays"].size(), 1u) << got.dump();
    EXPECT_EQ(g["displays"][0]["id"], display);
    EXPECT_EQ(g["platform"], "linux");
  }
}

TEST(ScreenLoans, StreamSizes) {
  const std::array<std::array<std::uint32_t, 4>, 5> cases = {{{5120, 2880, 3840, 2160},
                                                              {1080, 1920, 1080, 1920},
                                                              {2160, 3841, 2156, 3840},
                                                              {1, 1, 4, 2},
                                                              {1920, 1080, 1920, 1080}}};
  for (const auto& c : cases) {
    EXPECT_EQ(monitor_stream_size(c[0], c[1]), std::make_pair(c[2], c[3])) << c[0] << "x" << c[1];
  }
}

TEST(RoamHostSide, DeskDragRequestIds) {
  const std::string digits64(64, 'f');
  const std::pair<std::string, bool> cases[] = {
      {"desk-drag/", false},           {"desk-drag/0", true},
      {"desk-drag/" + digits64, true}, {"desk-drag/" + digits64 + "0", false},
      {"desk-drag/12g4", false},       {"desk-drag/AbC9", true},
      {"desk-drog/12", false},         {"", false}};
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_desk_drag_request_id(id), ok) << id;
  const auto refusal = refusal_with_reason("that isn't a screen on this machine");
  EXPECT_EQ(refusal.source_id, std::nullopt);
  EXPECT_EQ(refusal.reason, "that isn't a screen on this machine");
}

// An engine that counts how often the standing offers were posted, and says whether some
// still wait for the carrier.
struct PostingEngine final : session::TransferEngine {
  int posted = 0;
  bool waiting = false;
  void handle_message(const orvane::json::Value&) override {}
  void close() override {}
  void shut_down() override {}
  bool post_standing_offers(const std::optional<std::string>& client_id) override {
    if (client_id) ++posted;
    return waiting;
  }
};

// A new library want posts the standing offers at once; asking again posts nothing; once the
// peer has left, its wants are gone and asking again posts again.
TEST_F(Dispatch, ANewLibraryWantPostsTheStandingOffersAtOnce) {
  SessionState s;
  s.hub = suite_->hub;
  s.client_id = "want-peer";
  auto engine = std::make_shared<PostingEngine>();
  s.transfer_engine = engine;
  const net::ClientMessage::LibraryWant plugins{"plugins"};
  (void)handle_library_want(s, plugins);
  EXPECT_EQ(engine->posted, 1);
  EXPECT_FALSE(s.standing_offers_due);
  EXPECT_TRUE(access::client_has_consumer(hub(), "want-peer", "plugins"));
  (void)handle_library_want(s, plugins);
  EXPECT_EQ(engine->posted, 1);
  // Offers still waiting for the carrier are left to the session to post again.
  engine->waiting = true;
  (void)handle_library_want(s, net::ClientMessage::LibraryWant{"captures"});
  EXPECT_EQ(engine->posted, 2);
  EXPECT_TRUE(s.standing_offers_due);
  transfers::transfer_peer_left(hub(), "want-peer");
  EXPECT_FALSE(access::client_has_consumer(hub(), "want-peer", "plugins"));
  EXPECT_FALSE(access::client_has_consumer(hub(), "want-peer", "captures"));
  (void)handle_library_want(s, plugins);
  EXPECT_EQ(engine->posted, 3);
}

// The blob offers of one probe connection's messages.
std::vector<json> blob_offers(const json& messages) {
  std::vector<json> out;
  for (const auto& m : messages)
    if (m.value("type", "") == "blob-offer") out.push_back(m["offer"]);
  return out;
}

// Over a real session socket: a client's library want brings this host's plugins on offer
// to it at once, a second want of the same library brings nothing more, and once the client
// has left and come back nothing is offered to it until it asks again.
TEST_F(Dispatch, ALibraryWantOverTheSocketBringsThePluginsOnOfferOnceAndAgainOnlyWhenAskedAgain) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const auto device = pair_device("Library tablet");
  namespace fs = std::filesystem;
  const fs::path plugins = suite_->home.path() / "plugins";
  fs::create_directories(plugins / "fx");
  std::ofstream(plugins / "fx" / "manifest.json") << R"({"name":"Glow","api":1})";
  std::ofstream(plugins / "fx" / "main.js") << "export default 1;";
  ASSERT_TRUE(hub().set_plugins_dir(plugins));
  auto sweep = transfers::open_blob_store(suite_->hub, suite_->home.path() / "library-data");
  ASSERT_TRUE(sweep.ok()) << sweep.error_text();
  wiring::ScopedFill<std::function<bool()>> available{access::slots::plugin_library_available,
                                                      [] { return true; }};
  // Sessions get their transfer engines as in the program, for this test only.
  testing::ProgramTransfers program_transfers{suite_->hub};
  transfers::refresh_plugin_offers(hub());

  const json want = {{"type", "library-want"}, {"consumer", "plugins"}};
  // The session's first look at the standing offers passes (nothing is wanted yet); then
  // the want.
  const auto first = probe({{{"steps", admitted_steps(device, {{{"quiet", 1}},
                                                               {{"send", want}},
                                                               {{"until", "blob-offer"}},
                                                               {{"send", want}},
                                                               {{"quiet", 1.5}}})}}});
  const auto offered = blob_offers(first[0]);
  ASSERT_EQ(offered.size(), 1u) << first.dump();
  EXPECT_EQ(offered[0]["id"], "plg-fx");
  EXPECT_EQ(offered[0]["consumer"], "plugins");
  EXPECT_EQ(offered[0]["name"], "Glow");
  EXPECT_EQ(offered[0]["meta"]["pluginId"], "fx");
  std::vector<std::string> paths;
  for (const auto& b : offered[0]["blobs"]) paths.push_back(b["path"].get<std::string>());
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"main.js", "manifest.json"}));

  // The session ended: its want went with it.
  ASSERT_TRUE(testkit::wait_for(
      [&] { return !access::client_has_consumer(hub(), device.client_id, "plugins"); }));
  const auto again = probe(
      {{{"steps", admitted_steps(
                      device, {{{"quiet", 1.5}}, {{"send", want}}, {{"until", "blob-offer"}}})}}});
  // The offer is the last message: nothing was offered in the quiet stretch before the want.
  const auto& messages = again[0];
  ASSERT_EQ(blob_offers(messages).size(), 1u) << again.dump();
  EXPECT_EQ(messages.back().value("type", ""), "blob-offer") << again.dump();
}

TEST(RoamHostSide, HeldKeyLeaseExpires) {
  SessionState s;
  auto& x = extras_of(s);
  const auto long_ago = std::chrono::steady_clock::now() - std::chrono::seconds(31);
  x.held_roam_keys.note("Shift", true, long_ago);
  ASSERT_TRUE(x.held_roam_keys.lease);
  expire_roam_keys(s);
  EXPECT_TRUE(x.held_roam_keys.keys.empty());
  EXPECT_FALSE(x.held_roam_keys.lease);
  // A fresh lease is kept.
  x.held_roam_keys.note("Shift", true, std::chrono::steady_clock::now());
  expire_roam_keys(s);
  EXPECT_EQ(x.held_roam_keys.keys.size(), 1u);
}

TEST(ClientLog, PrefixTimeAndCleaning) {
  EXPECT_EQ(client_log_prefix("abcdefghij"), "abcdefgh");
  EXPECT_EQ(client_log_prefix("short"), "short");
  EXPECT_EQ(client_log_prefix("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9xy"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  const std::pair<std::int64_t, const char*> times[] = {
      {1, "00:00:00.001"},          {-1, "23:59:59.999"},
      {45'296'789, "12:34:56.789"}, {253402300799999, "23:59:59.999"},
      {253402300800000, "invalid"}, {-377705116800001, "invalid"}};
  for (const auto& [ms, text] : times) EXPECT_EQ(format_client_log_time(ms), text) << ms;
  EXPECT_EQ(clean_client_log_line("a\tb\x7f"
                                  "c\xC2\x85"
                                  "d\xC3\xA9"),
            "a b c d\xC3\xA9");
  EXPECT_EQ(clean_client_log_line(std::string(5000, 'w')), std::string(2000, 'w'));
}

// The session's frames over its desk seal carry their kind, messages and transfer frames
// in one numbering; a replayed frame closes the lane.
TEST(SealedLane, SessionFramesOverTheDeskSeal) {
  const auto host = desk_seal::new_ephemeral_keypair(),
             computer = desk_seal::new_ephemeral_keypair();
  auto host_slot = std::make_shared<SealSlot>(), computer_slot = std::make_shared<SealSlot>();
  host_slot->install(*desk_seal::derive_lane_keys(host, desk_seal::Role::answerer,
                                                  computer.public_key, "n", "c1"));
  computer_slot->install(*desk_seal::derive_lane_keys(computer, desk_seal::Role::initiator,
                                                      host.public_key, "n", "c1"));
  auto host_frames = lane_frames(host_slot), computer_frames = lane_frames(computer_slot);
  const auto message = computer_frames->seal(0, R"({"type":"ping"})");
  const auto chunk = computer_frames->seal(1, std::string("\0\1", 2));
  ASSERT_TRUE(message && chunk);
  using Opened = std::optional<std::pair<std::uint8_t, std::string>>;
  EXPECT_EQ(host_frames->open(*message), Opened({0, R"({"type":"ping"})"}));
  EXPECT_EQ(host_frames->open(*chunk), Opened({1, std::string("\0\1", 2)}));
  EXPECT_EQ(host_frames->open(*chunk), std::nullopt);
  EXPECT_TRUE(host_slot->closed());
  EXPECT_FALSE(host_slot->has_keys());
}

// The own-hand watch trips once per arming: at 12 pixels of summed travel, or at once on a
// button press; re-arming drops a wake-up left from the last crossing.
TEST(OwnHand, TripsOncePerArming) {
  struct Case {
    std::vector<double> travel;
    bool button;
    int trips_at;  // index of the tripping call, -1 for none
  };
  const Case cases[] = {
      {{5, 4, 3}, false, 2}, {{5, 4, 2.9}, false, -1}, {{0}, true, 0}, {{11.9, 0.1, 40}, false, 1}};
  for (const auto& c : cases) {
    OwnHandWatch::State state;
    int tripped = -1;
    for (std::size_t i = 0; i < c.travel.size(); ++i) {
      if (own_hand_moved(state, c.button, c.travel[i])) {
        EXPECT_EQ(tripped, -1) << "tripped twice";
        tripped = static_cast<int>(i);
      }
    }
    EXPECT_EQ(tripped, c.trips_at);
  }
  auto watch = std::make_shared<OwnHandWatch>();
  EXPECT_FALSE(rearm_own_hand(nullptr));
  EXPECT_TRUE(own_hand_moved(*watch->state, true, 0));
  ASSERT_TRUE(watch->signal->try_push(true));
  EXPECT_FALSE(own_hand_moved(*watch->state, false, 100));
  EXPECT_TRUE(rearm_own_hand(watch));
  EXPECT_FALSE(watch->signal->try_pop().has_value());
  EXPECT_FALSE(own_hand_moved(*watch->state, false, 11));
  EXPECT_TRUE(own_hand_moved(*watch->state, false, 1));
}

TEST(ShellRunRules, TimeoutClamp) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 60'000}, {0, 1}, {1, 1}, {600'000, 600'000}, {900'000, 600'000}};
  for (const auto& [asked, expected] : cases) EXPECT_EQ(shell_run_timeout_ms(asked), expected);
}

TEST(InputTargets, ResolutionTable) {
  using V = std::vector<std::string>;
  using O = std::optional<std::string>;
  struct Case {
    V shown;
    O source, crossing;
    bool keys;
    std::optional<InputTarget> expected;
  };
  const auto in = [](const char* s) { return InputTarget{s, PermissionResource::input}; };
  const Case cases[] = {
      {{"display:1"}, std::nullopt, std::nullopt, false, in("display:1")},
      {{"display:1", "window:7"}, std::nullopt, std::nullopt, false, std::nullopt},
      {{"display:1", "window:7"}, "window:7", std::nullopt, false, in("window:7")},
      {{"display:1"}, "window:9", std::nullopt, true, std::nullopt},
      {{}, "window:9", std::nullopt, true, InputTarget{}},
      {{}, std::nullopt, std::nullopt, true, InputTarget{}},
      {{}, std::nullopt, std::nullopt, false, std::nullopt},
      {{"display:1"},
       "display:1",
       "display:2",
       false,
       InputTarget{"display:2", PermissionResource::roam}},
  };
  for (const auto& c : cases) {
    const auto got = resolve_input_target(c.shown, c.source, c.crossing, c.keys);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->source, c.expected->source);
      EXPECT_EQ(got->resource, c.expected->resource);
    }
  }
}

TEST(InputControlThread, RestartsThriceThenGivesUp) {
  // A thread body that dies on the text "die" and records the rest.
  auto seen = std::make_shared<Injected>();
  std::vector<bool> heard;
  InputControl control(
      [seen](InputControl::Requests& requests, InputControl::Outcomes, InputControl::Reports,
                          InputControl::Works) {
        while (auto r = requests.pop()) {
          if (auto* t = std::get_if<local_input::request::Text>(&*r); t && t->text == "die") return;
          std::lock_guard lock(seen->mu);
          seen->requests.push_back(std::move(*r));
        }
      },
      [&heard](bool works) { heard.push_back(works); });
  auto text = [](const char* t) { return local_input::request::Text{t, std::nullopt}; };
  control.queue(text("one"));
  for (int i = 0; i < 3; ++i) {
    control.queue(text("die"));
    // The dead thread's queue closes; the next event goes to a new thread (or, after the
    // third death, to none). Waiting on the starts keeps each "die" for a live thread.
    ASSERT_TRUE(testkit::wait_for([&] {
      control.queue(text("after"));
      return control.starts() > static_cast<std::size_t>(i) + 1 || control.unavailable();
    }));
  }
  EXPECT_EQ(control.starts(), 3u);
  EXPECT_TRUE(control.unavailable());
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  control.queue(text("dropped"));
  EXPECT_EQ(control.starts(), 3u);
}

// Each crossing ends by stopping the thread on purpose; the next crossing starts a new one,
// however many crossings come.
TEST(InputControlThread, AStopOnPurposeIsNoDeath) {
  auto seen = std::make_shared<Injected>();
  std::vector<bool> heard;
  InputControl control(
      [seen](InputControl::Requests& requests, InputControl::Outcomes, InputControl::Reports,
                          InputControl::Works) {
        while (auto r = requests.pop()) {
          std::lock_guard lock(seen->mu);
          seen->requests.push_back(std::move(*r));
        }
      },
      [&heard](bool works) { heard.push_back(works); });
  for (int i = 0; i < 5; ++i) {
    control.queue(local_input::request::Text{"in", std::nullopt});
    EXPECT_TRUE(control.running()) << i;
    control.stop();
  }
  EXPECT_EQ(control.starts(), 5u);
  EXPECT_FALSE(control.unavailable());
  EXPECT_EQ(heard, (std::vector<bool>{true}));
}

// Stops between deaths do not make the limit forget them: the third death gives up.
TEST(InputControlThread, DeathsBetweenStopsStillRunOutOfStarts) {
  std::atomic<int> deaths{0};
  InputControl control(
      [&deaths](InputControl::Requests& requests, InputControl::Outcomes, InputControl::Reports,
                          InputControl::Works) {
        while (auto r = requests.pop()) {
          if (auto* t = std::get_if<local_input::request::Text>(&*r); t && t->text == "die") {
            requests.close();
            deaths.fetch_add(1);
            return;
          }
        }
      },
      nullptr);
  auto text = [](const char* t) { return local_input::request::Text{t, std::nullopt}; };
  control.queue(text("one"));
  control.stop();  // on purpose: not held against the limit
  for (int i = 0; i < 3; ++i) {
    control.queue(text("die"));
    ASSERT_TRUE(testkit::wait_for([&] { return deaths.load() == i + 1; })) << i;
    control.stop();  // finds the thread dead
  }
  control.queue(text("after"));
  EXPECT_TRUE(control.unavailable());
  EXPECT_EQ(control.starts(), 4u);
}

// The pointer watch's findings leave the injection thread for the controlling peer.
TEST(InputControlThread, PointerReportsBecomeRoamPointerMessages) {
  std::mutex mu;
  std::vector<local_input::PointerReport> heard;
  const local_input::PointerReport inside{"display:1", std::pair{0.5, 0.25}, false};
  const local_input::PointerReport locked{"display:1", std::nullopt, true};
  InputControl control(
      [&](InputControl::Requests& requests, InputControl::Outcomes, InputControl::Reports reports,
          InputControl::Works) {
        while (requests.pop()) {
          reports(inside);
          reports(locked);
        }
      },
      nullptr, nullptr, [&](const local_input::PointerReport& r) {
        std::lock_guard lock(mu);
        heard.push_back(r);
      });
  control.queue(local_input::request::Text{"x", std::nullopt});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return heard.size() == 2;
  }));
  struct Case {
    local_input::PointerReport report;
    bool locked;
    std::optional<std::string> at;  // "source x y"
  };
  const Case cases[] = {{heard[0], false, "display:1 0.5 0.25"}, {heard[1], true, std::nullopt}};
  for (const auto& c : cases) {
    const auto m = roam_pointer_of(c.report);
    EXPECT_EQ(m.locked, c.locked);
    std::optional<std::string> at;
    if (m.at) {
      std::ostringstream out;
      out << m.at->source_id << " " << m.at->x << " " << m.at->y;
      at = out.str();
    }
    EXPECT_EQ(at, c.at);
  }
}

TEST(Handshake, SignedChallengeCheck) {
  const auto id = identity::generate_identity();
  const std::string nonce = new_challenge_nonce();
  const auto sig = id.key.sign(peer_auth_statement(nonce, "client-9"));
  ASSERT_TRUE(sig.ok());
  const std::string good = base::base64_encode(
      std::string_view(reinterpret_cast<const char*>(sig->data()), sig->size()));
  EXPECT_TRUE(signed_challenge_matches(id.public_key_base64(), nonce, "client-9", good));
  EXPECT_FALSE(signed_challenge_matches(id.public_key_base64(), nonce, "client-8", good));
  EXPECT_FALSE(
      signed_challenge_matches(id.public_key_base64(), nonce, "client-9", good.substr(0, 84)));
}

// ---- viewing and negotiation ----

// The peers a scripted starter gave the sessions, and what reached them.
struct StartedPeers {
  std::mutex mu;
  struct Start {
    std::vector<std::string> sources;
    std::optional<session::StreamSize> size;
    std::uint32_t generation;
    std::optional<std::string> viewed;  // the Hub's viewed source as the peer started
  };
  std::vector<Start> starts;
  std::vector<std::pair<std::uint32_t, std::string>> answers, candidates;  // (generation, text)
};

class ScriptedPeer : public session::MediaPeer {
 public:
  ScriptedPeer(std::shared_ptr<StartedPeers> log, std::uint32_t g, bool mirror)
      : log_(std::move(log)), g_(g), mirror_(mirror) {}
  session::DataChannel* channel(session::ChannelClass) override { return nullptr; }
  std::uint32_t generation() const override { return g_; }
  std::optional<Failure> failure() const override { return std::nullopt; }
  std::optional<std::uint64_t> estimated_bitrate() const override { return std::nullopt; }
  void set_host_audio_gate(bool) override {}
  bool apply_quality_tier(std::uint8_t) override { return false; }  // always a rebuild
  void stop() override {}
  std::vector<std::string> apply_remote_answer(const std::string& sdp) override {
    std::lock_guard lock(log_->mu);
    log_->answers.emplace_back(g_, sdp);
    if (mirror_ && sdp == "rejects the video") return {"display:1"};
    return {};
  }
  void add_ice_candidate(std::uint32_t, const std::string& candidate) override {
    std::lock_guard lock(log_->mu);
    log_->candidates.emplace_back(g_, candidate);
  }
  std::optional<std::string> local_dtls_fingerprint() const override {
    return "sha-256 0A:1B:2C:3D:4E:5F";
  }

 private:
  std::shared_ptr<StartedPeers> log_;
  std::uint32_t g_;
  bool mirror_;
};

// A media peer's pipeline starts on the blocking pool: while a start is slow, the Hub's one
// worker still answers another client's ping. The start holds until that pong has arrived.
TEST_F(Dispatch, ASlowPeerStartDoesNotHoldTheWorker) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  TempDir folder{"orvane-dispatch-slow-peer"};
  const std::string watching = (folder.path() / "watching").string(),
                    started = (folder.path() / "started").string(),
                    go = (folder.path() / "go").string();
  auto answered = std::make_shared<std::atomic<int>>(0);  // 1 answered, -1 held
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer,
      [=](const session::MediaPeerRequest& r) -> session::MediaPeerStart {
        if (r.sources.empty()) return std::make_shared<FakePeer>();  // the lobby: at once
        std::ofstream{started}.close();
        const bool came = testkit::wait_for([&] { return std::filesystem::exists(go); },
                                            std::chrono::seconds(6), std::chrono::milliseconds(10));
        answered->store(came ? 1 : -1);
        return std::make_shared<FakePeer>();
      }};
  const auto viewer = pair_device("Slow viewer");
  const auto watcher = pair_device("Watcher");
  const auto got = probe(
      {{{"steps", admitted_steps(viewer, {
                                             {{"wait_file", watching}},
                                             {{"send",
                                               {{"type", "select-source"},
                                                {"sourceId", "display:1"},
                                                {"picture", true}}}},
                                             {{"until", "saved-areas"}},
                                             // Shows nothing again, so that no display stays
                                             // viewed while the session is parked.
                                             {{"send",
                                               {{"type", "show-sources"},
                                                {"sourceIds", json::array()},
                                                {"picture", true}}}},
                                             {{"send", kPing}},
                                             {{"until", "pong"}},
                                         })}},
        {{"steps", admitted_steps(watcher, pings_while_held(watching, started, go))}}});
  EXPECT_EQ(answered->load(), 1);
  EXPECT_EQ(types_of(got[1]).back(), "pong") << got[1].dump();
  const auto viewed = types_of(got[0]);
  EXPECT_NE(std::find(viewed.begin(), viewed.end(), "saved-areas"), viewed.end()) << got[0].dump();
  EXPECT_FALSE(hub().viewed_source().has_value());
}

// A source's overlay is made on the window-work thread, which a busy machine answers late:
// a client waits for the overlays of the sources it shows and of the one it draws on
// holding no thread, so the Hub's one worker still answers another client's ping meanwhile,
// and one never made holds the client two seconds at most. Each case makes one of them
// late, once that pong has arrived, or never.
TEST_F(Dispatch, ASlowOverlayDoesNotHoldTheWorker) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  (void)hub().settings().set_host_switch(hub::HostSwitch::drawing, true);
  const auto viewer = pair_device("Overlay viewer");
  const auto watcher = pair_device("Overlay watcher");
  struct Case {
    int slow_call;
    bool made;
    const char* what;
  };
  const Case cases[] = {{1, true, "the shown source's overlay"},
                        {2, true, "the drawn-on source's overlay"},
                        {2, false, "an overlay never made"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir folder{"orvane-dispatch-slow-overlay"};
    const std::string watching = (folder.path() / "watching").string(),
                      started = (folder.path() / "started").string(),
                      go = (folder.path() / "go").string();
    std::atomic<int> calls{0}, answered{0};  // answered: 1 the pong came first, -1 it did not
    std::mutex maker_mu;  // the Hub's worker starts the maker; the test joins it
    std::thread maker;
    wiring::ScopedFill<slots::HoldOverlay> hold{
        slots::hold_source_overlay, [&](const std::string&, std::function<void()> made) {
          if (++calls != c.slow_call) {
            made();
            return std::shared_ptr<void>();
          }
          std::lock_guard lock(maker_mu);
          maker = std::thread([&, made = std::move(made)] {
            std::ofstream{started}.close();
            const bool came = testkit::wait_for([&] { return std::filesystem::exists(go); },
                                                std::chrono::seconds(6),
                                                std::chrono::milliseconds(10));
            answered = came ? 1 : -1;
            if (c.made) made();
          });
          return std::shared_ptr<void>();
        }};
    const auto got = probe(
        {{{"steps",
           admitted_steps(
               viewer,
               {
                   {{"wait_file", watching}},
                   {{"send",
                     {{"type", "select-source"}, {"sourceId", "window:7"}, {"picture", false}}}},
                   {{"until", "saved-areas"}},
                   {{"send", {{"type", "draw-cursor"}, {"x", 1}, {"y", 2}, {"down", true}}}},
                   {{"send", kPing}},
                   {{"until", "pong"}},
               })}},
          {{"steps", admitted_steps(watcher, pings_while_held(watching, started, go))}}});
    {
      std::lock_guard lock(maker_mu);
      if (maker.joinable()) maker.join();
    }
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(calls.load(), 2);
    EXPECT_EQ(types_of(got[1]).back(), "pong") << got[1].dump();
    EXPECT_EQ(types_of(got[0]).back(), "pong") << got[0].dump();
  }
}

// The host pointer of a shown source is read on the blocking pool: while a reading of it is
// slow (a busy display server), the Hub's one worker still answers another client's ping.
// The reading holds until that pong has arrived.
TEST_F(Dispatch, ASlowReadingOfTheHostPointerDoesNotHoldTheWorker) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  TempDir folder{"orvane-dispatch-slow-pointer"};
  const std::string watching = (folder.path() / "watching").string(),
                    started = (folder.path() / "started").string(),
                    go = (folder.path() / "go").string();
  auto answered = std::make_shared<std::atomic<int>>(0);  // 1 answered, -1 held
  // A display of 64 x 48 with the pointer in it; its first reading waits for the pong.
  struct SlowPointer final : session::FeedSensors {
    std::string started, go;
    std::shared_ptr<std::atomic<int>> answered;
    std::optional<session::FeedRect> source_rect(std::string_view) override {
      return session::FeedRect{0, 0, 64, 48};
    }
    std::optional<std::pair<double, double>> cursor_position() override {
      if (answered->load() == 0) {
        std::ofstream{started}.close();
        const bool came = testkit::wait_for([&] { return std::filesystem::exists(go); },
                                            std::chrono::seconds(6), std::chrono::milliseconds(10));
        answered->store(came ? 1 : -1);
      }
      return std::make_pair(10.0, 10.0);
    }
    std::optional<session::FeedShape> poll_shape() override { return std::nullopt; }
    std::string pointer_style() override { return "os"; }
    std::optional<net::host::CursorImage> cursor_image(std::string_view) override {
      return std::nullopt;
    }
  };
  session::set_feed_sensors(hub(), [=] {
    auto sensors = std::make_unique<SlowPointer>();
    sensors->started = started;
    sensors->go = go;
    sensors->answered = answered;
    return sensors;
  });
  struct Unset {
    ~Unset() { session::set_feed_sensors(hub(), {}); }
  } unset;
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer,
      [](const session::MediaPeerRequest&) -> session::MediaPeerStart {
        return std::make_shared<FakePeer>();
      }};
  const auto viewer = pair_device("Pointer viewer");
  const auto watcher = pair_device("Watcher");
  const auto got = probe(
      {{{"steps", admitted_steps(viewer, {
                                             {{"wait_file", watching}},
                                             {{"send",
                                               {{"type", "select-source"},
                                                {"sourceId", "display:1"},
                                                {"picture", true}}}},
                                             {{"until", "host-pointer"}},
                                             {{"send",
                                               {{"type", "show-sources"},
                                                {"sourceIds", json::array()},
                                                {"picture", true}}}},
                                             {{"send", kPing}},
                                             {{"until", "pong"}},
                                         })}},
        {{"steps", admitted_steps(watcher, pings_while_held(watching, started, go))}}});
  EXPECT_EQ(answered->load(), 1);
  EXPECT_EQ(types_of(got[1]).back(), "pong") << got[1].dump();
  const auto viewed = types_of(got[0]);
  EXPECT_NE(std::find(viewed.begin(), viewed.end(), "host-pointer"), viewed.end())
      << got[0].dump();
}

// A client's list of sources is read on the blocking pool, whether it asked for it or is
// being admitted (its opening messages start with it): while the shared sources are slow
// to list (a busy display server, every window asked), the Hub's one worker still answers
// another client's ping. The listing holds until that pong has arrived.
TEST_F(Dispatch, ASlowListOfSourcesDoesNotHoldTheWorker) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  for (const bool at_admission : {false, true}) {
    SCOPED_TRACE(at_admission ? "the opening messages of an admission" : "a list-sources request");
    TempDir folder{"orvane-dispatch-slow-sources"};
    const std::string watching = (folder.path() / "watching").string(),
                      started = (folder.path() / "started").string(),
                      go = (folder.path() / "go").string();
    std::atomic<int> answered{0};  // 1 answered, -1 held, 2 while the listing waits
    wiring::ScopedFill<access::slots::SourceList> listed{
        access::slots::shared_sources, [&]() -> orvane::json::Value {
          // Only the first listing after the watcher is in waits.
          if (std::filesystem::exists(watching) && answered.exchange(2) == 0) {
            std::ofstream{started}.close();
            const bool came = testkit::wait_for([&] { return std::filesystem::exists(go); },
                                                std::chrono::seconds(6),
                                                std::chrono::milliseconds(10));
            answered = came ? 1 : -1;
          }
          orvane::json::Value one = orvane::json::Value::object();
          one["id"] = "display:1";
          one["title"] = "Display 1";
          orvane::json::Value list = orvane::json::Value::array();
          list.push_back(std::move(one));
          return list;
        }};
    const auto viewer = pair_device(at_admission ? "Admitted viewer" : "Sources viewer");
    const auto watcher = pair_device(at_admission ? "Watcher of an admission" : "Watcher");
    json viewer_steps;
    if (at_admission) {
      viewer_steps = json::array({{{"wait_file", watching}}});
      for (auto& step : admitted_steps(viewer, {{{"send", kPing}}, {{"until", "pong"}}})) {
        viewer_steps.push_back(std::move(step));
      }
    } else {
      viewer_steps = admitted_steps(viewer, {
                                                {{"wait_file", watching}},
                                                {{"send", {{"type", "list-sources"}}}},
                                                {{"until", "sources"}},
                                                {{"send", kPing}},
                                                {{"until", "pong"}},
                                            });
    }
    const auto got =
        probe({{{"steps", viewer_steps}},
               {{"steps", admitted_steps(watcher, pings_while_held(watching, started, go))}}});
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(types_of(got[1]).back(), "pong") << got[1].dump();
    EXPECT_EQ(types_of(got[0]).back(), "pong") << got[0].dump();
  }
}

// The adaptive preset's bitrate samples belong to one picture at one size: a new picture and
// a viewport change that counts start them again, so that the new picture's first tier rests
// on its own bandwidth; a change too small to count keeps them.
TEST_F(Dispatch, ANewPictureOrViewportStartsTheAdaptiveSamplesAgain) {
  auto started = std::make_shared<StartedPeers>();
  // A running stream that takes a new size without a rebuild.
  class Retuned : public ScriptedPeer {
   public:
    using ScriptedPeer::ScriptedPeer;
    bool apply_quality_tier(std::uint8_t) override { return true; }
  };
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer, [started](const session::MediaPeerRequest& r) {
        return session::MediaPeerStart(std::make_shared<Retuned>(started, r.generation, true));
      }};
  session::SessionState s;
  s.hub = suite_->hub;
  s.client_id = "adaptive-viewer";
  auto run = [](boost::asio::awaitable<Replies> step) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(step), boost::asio::use_future);
    io.run();
    return done.get();
  };
  auto sampled = [&] {
    s.adaptive.reset();
    for (int i = 0; i < 5; ++i) s.adaptive.push(900);
  };
  (void)run(handle_show_sources(s, {"display:1"}, true));
  ASSERT_TRUE(s.sources_chosen);
  ASSERT_NE(s.media_peer, nullptr);
  (void)run(handle_viewport(s, net::ClientMessage::Viewport{1920, 1080}));
  struct Step {
    const char* name;
    std::function<void()> act;
    std::uint32_t kept;
  };
  const Step steps[] = {
      {"30 pixels wider: too little to count",
       [&] { (void)run(handle_viewport(s, net::ClientMessage::Viewport{1950, 1080})); }, 5},
      {"33 pixels wider than the last",
       [&] { (void)run(handle_viewport(s, net::ClientMessage::Viewport{1983, 1080})); }, 0},
      {"33 pixels taller",
       [&] { (void)run(handle_viewport(s, net::ClientMessage::Viewport{1983, 1113})); }, 0},
      {"another picture",
       [&] { (void)run(handle_show_sources(s, {"window:7"}, true)); }, 0},
      {"the same sources without a picture",
       [&] { (void)run(handle_show_sources(s, {"window:7"}, false)); }, 5},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    sampled();
    step.act();
    EXPECT_EQ(s.adaptive.since_reset(), step.kept);
  }
  session::stop_media_peer(s);
}

TEST_F(Dispatch, ShownSourcesGetAMirrorOrALobbyAndStaleNegotiationIsDropped) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  auto started = std::make_shared<StartedPeers>();
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer, [started](const session::MediaPeerRequest& r) {
        std::lock_guard lock(started->mu);
        started->starts.push_back({r.sources, r.stream_size, r.generation, hub().viewed_source()});
        return session::MediaPeerStart(
            std::make_shared<ScriptedPeer>(started, r.generation, !r.sources.empty()));
      }};
  const auto device = pair_device("Viewer");
  auto send = [](json m) { return json{{"send", std::move(m)}}; };
  auto viewport = [&](int w, int h) {
    return send({{"type", "viewport"}, {"width", w}, {"height", h}});
  };
  const json show_one = {{"type", "show-sources"},
                         {"sourceIds", {"display:1", "display:1", "display:1"}},
                         {"picture", true}};
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 send(show_one),
                 {{"until", "saved-areas"}},
                 viewport(1920, 1080),  // the first: a rebuild at that size
                 viewport(1950, 1080),  // 30 pixels: nothing
                 viewport(1983, 1080),  // 33 pixels from the last one: a rebuild
                 send({{"type", "webrtc-answer"}, {"sdp", "stale"}, {"epoch", 1}}),
                 send({{"type", "webrtc-answer"}, {"sdp", "current"}}),
                 send({{"type", "webrtc-ice"},
                       {"candidate", "stale"},
                       {"sdpMLineIndex", 0},
                       {"epoch", 2}}),
                 send({{"type", "webrtc-ice"},
                       {"candidate", "current"},
                       {"sdpMLineIndex", 0},
                       {"epoch", 3}}),
                 send({{"type", "show-sources"}, {"sourceIds", json::array()}, {"picture", true}}),
                 send({{"type", "show-sources"},
                       {"sourceIds", {"a", "b", "c", "d", "e", "f", "g"}},
                       {"picture", true}}),
                 {{"until", "source-error"}},
                 send({{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", false}}),
                 {{"until", "saved-areas"}},
                 send(show_one),
                 {{"until", "saved-areas"}},
                 send({{"type", "webrtc-answer"}, {"sdp", "rejects the video"}}),
                 {{"until", "source-error"}},
             })}}})[0];
  std::vector<json> replies;
  for (const auto& m : got) {
    if (m["type"] == "saved-areas" || m["type"] == "source-error") replies.push_back(m);
  }
  const json saved = {{"type", "saved-areas"}, {"sourceId", "display:1"}, {"areas", json::array()}};
  EXPECT_EQ(json(replies),
            json::array({saved,
                         {{"type", "source-error"}, {"reason", "unavailable"}, {"sourceId", "a"}},
                         saved,
                         saved,
                         {{"type", "source-error"},
                          {"reason", "codec-unsupported"},
                          {"sourceId", "display:1"}}}));
  std::lock_guard lock(started->mu);
  using Size = std::optional<session::StreamSize>;
  using Viewed = std::optional<std::string>;
  // The viewed source is given up while the sources change and set once a display is shown.
  const std::vector<std::tuple<std::vector<std::string>, Size, std::uint32_t, Viewed>> expected =
      {
          {{"display:1"}, std::nullopt, 1, std::nullopt},
          {{"display:1"}, session::StreamSize{1920, 1080}, 2, "display:1"},
          {{"display:1"}, session::StreamSize{1983, 1080}, 3, "display:1"},
          {{}, session::StreamSize{1983, 1080}, 4, std::nullopt},  // no ids: a lobby
          {{}, session::StreamSize{1983, 1080}, 5, std::nullopt},  // seven ids: refused, a lobby
          {{}, session::StreamSize{1983, 1080}, 6, std::nullopt},  // no picture: a lobby
          {{"display:1"}, session::StreamSize{1983, 1080}, 7, std::nullopt},
          {{}, session::StreamSize{1983, 1080}, 8, "display:1"},  // the answer rejected the video
      };
  ASSERT_EQ(started->starts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(started->starts[i].sources, std::get<0>(expected[i])) << i;
    EXPECT_EQ(started->starts[i].size, std::get<1>(expected[i])) << i;
    EXPECT_EQ(started->starts[i].generation, std::get<2>(expected[i])) << i;
    EXPECT_EQ(started->starts[i].viewed, std::get<3>(expected[i])) << i;
  }
  using Applied = std::vector<std::pair<std::uint32_t, std::string>>;
  EXPECT_EQ(started->answers, (Applied{{3, "current"}, {7, "rejects the video"}}));
  EXPECT_EQ(started->candidates, (Applied{{3, "current"}}));
  EXPECT_EQ(count_lines("dropping stale webrtc answer (epoch 1, current 3)"), 1u);
  EXPECT_EQ(count_lines("dropping stale webrtc ICE (epoch 2, current 3)"), 1u);
  EXPECT_EQ(count_lines("show-sources asked for 7 pictures; refusing"), 1u);
}

// verify-host is answered once the session has a peer: the host identity signs the nonce
// and the fingerprint of the peer's DTLS certificate, and the client checks the signature.
TEST_F(Dispatch, VerifyHostIsAnsweredWithTheHostsProofOverThePeersFingerprint) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  auto started = std::make_shared<StartedPeers>();
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer, [started](const session::MediaPeerRequest& r) {
        return session::MediaPeerStart(
            std::make_shared<ScriptedPeer>(started, r.generation, !r.sources.empty()));
      }};
  const auto device = pair_device("Verifier");
  const std::size_t waiting =
      count_lines("verify-host with no live peer; the client is left waiting");
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send", {{"type", "verify-host"}, {"nonce", "before"}}}},
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "display:1"}, {"picture", true}}}},
                 {{"until", "saved-areas"}},
                 {{"send", {{"type", "verify-host"}, {"nonce", "n-42"}}}},
                 {{"until", "host-proof"}},
                 {{"check_proof",
                   {{"publicKey", hub().identity().public_key_base64()}, {"nonce", "n-42"}}}},
             })}}})[0];
  const auto proofs = of_type(got, "host-proof");
  ASSERT_EQ(proofs.size(), 1u) << got.dump();
  EXPECT_EQ(proofs[0]["hostId"], hub().host_id());
  EXPECT_EQ(proofs[0]["hostName"], hub().machine_name());
  EXPECT_EQ(proofs[0]["fingerprint"], "sha-256 0A:1B:2C:3D:4E:5F");
  EXPECT_EQ(proofs[0]["protocolVersion"], 3);
  EXPECT_EQ(of_type(got, "<proof-ok>").size(), 1u) << got.dump();
  EXPECT_EQ(count_lines("verify-host with no live peer; the client is left waiting"), waiting + 1);
}

// Attach targets come from the program's attach reading; a double-click waits for its
// target to take clicks, posts four events at the element's middle and the tree is read
// again afterwards, as it is after every element action.
TEST_F(Dispatch, AttachTargetsAndDoubleClicksReachTheDesktop) {
  for (auto r :
       {PermissionResource::connect, PermissionResource::input, PermissionResource::drawing}) {
    (void)access::set_kind_setting(hub(), PrincipalKind::device, r,
                                   access::PermissionSetting::allow);
  }
  (void)hub().settings().set_host_switch(hub::HostSwitch::drawing, true);
  auto reader = std::make_shared<platform::ax::MemoryAxTreeReader>();
  platform::ax::AxNode root;
  root.role = "AXWindow";
  root.frame = std::array<double, 4>{0, 0, 64, 48};
  platform::ax::AxNode button;
  button.id = "0";
  button.role = "AXButton";
  button.frame = std::array<double, 4>{10, 10, 20, 10};
  root.children.push_back(button);
  reader->set_tree(7, root);
  auto system = std::make_shared<platform::ax::AxSystem>();
  system->reader = reader;
  system->window = [](std::uint32_t n) -> std::optional<platform::ax::AxScreenWindow> {
    if (n != 7) return std::nullopt;
    return platform::ax::AxScreenWindow{platform::ax::AxWindow{7, 1, "Notes", {0, 0, 64, 48}},
                                        std::nullopt};
  };
  set_ax_system(hub(), system);
  std::mutex mu;
  std::vector<std::string> done;
  int checks = 0;
  DoubleClickSystem clicks;
  clicks.check_target = [&](const std::string&, double, double) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    return ++checks < 3 ? std::optional<std::string>("another application is in front")
                        : std::nullopt;
  };
  clicks.post = [&](double x, double y) {
    std::lock_guard lock(mu);
    done.push_back("posted " + std::to_string(int(x)) + "," + std::to_string(int(y)));
    return true;
  };
  set_double_click_system(hub(), clicks);
  wiring::ScopedFill<access::slots::WindowFront> front{
      access::slots::bring_window_to_front, [&](std::uint32_t window) {
        std::lock_guard lock(mu);
        done.push_back("front " + std::to_string(window));
        return access::FrontOutcome::brought;
      }};
  wiring::ScopedFill<slots::RefreshAxTree> refresh{slots::refresh_ax_tree,
                                                   [&](const std::string& source) {
                                                     std::lock_guard lock(mu);
                                                     done.push_back("read " + source);
                                                   }};
  const json targets = json::parse(
      R"({"captureRect":[0,0,64,48],"root":{"id":"window:7","kind":"window","role":null,)"
      R"("label":"Notes","app":"notes","frame":[0,0,64,48],"covered":false,"children":[)"
      R"({"id":"window:7#0","kind":"element","role":"AXButton","label":"OK","app":null,)"
      R"("frame":[10,10,20,10],"covered":true,"children":[]}]},"axReady":true})");
  wiring::ScopedFill<slots::ReadAttachTargets> attach{
      slots::read_attach_targets,
      [&](const std::string&) { return *::orvane::json::parse(targets.dump()); }};
  const auto device = pair_device("Clicker");
  const auto got = probe(
      {{{"steps",
         admitted_steps(
             device,
             {
                 {{"send",
                   {{"type", "select-source"}, {"sourceId", "window:7"}, {"picture", false}}}},
                 {{"until", "saved-areas"}},
                 {{"send", {{"type", "request-attach-targets"}, {"sourceId", "window:7"}}}},
                 {{"until", "attach-targets"}},
                 {{"send",
                   {{"type", "request-ax-action"},
                    {"sourceId", "window:7"},
                    {"nodeId", "0"},
                    {"action", "doubleClick"}}}},
                 {{"send",
                   {{"type", "request-ax-action"},
                    {"sourceId", "window:7"},
                    {"nodeId", "0"},
                    {"action", "focus"}}}},
                 {{"quiet", 0.3}},
             })}}})[0];
  set_ax_system(hub(), nullptr);
  set_double_click_system(hub(), {});
  (void)access::set_kind_setting(
      hub(), PrincipalKind::device, PermissionResource::drawing,
      access::builtin_default(PrincipalKind::device, PermissionResource::drawing));
  const auto answers = of_type(got, "attach-targets");
  ASSERT_EQ(answers.size(), 1u) << got.dump();
  EXPECT_EQ(answers[0]["sourceId"], "window:7");
  EXPECT_EQ(answers[0]["captureRect"], json::parse("[0.0,0.0,64.0,48.0]")) << answers[0].dump();
  EXPECT_EQ(answers[0]["axReady"], true);
  EXPECT_EQ(answers[0]["root"]["label"], "Notes");
  EXPECT_EQ(answers[0]["root"]["children"][0]["id"], "window:7#0");
  EXPECT_EQ(answers[0]["root"]["children"][0]["covered"], true);
  EXPECT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return std::count(done.begin(), done.end(), "read window:7") == 2;
  })) <<
      [&] {
        std::lock_guard lock(mu);
        return json(done).dump();
      }();
  std::lock_guard lock(mu);
  EXPECT_EQ(checks, 3);
  const std::vector<std::string> clicked(done.begin(), done.end());
  EXPECT_NE(std::find(clicked.begin(), clicked.end(), "front 7"), clicked.end());
  EXPECT_NE(std::find(clicked.begin(), clicked.end(), "posted 20,15"), clicked.end());
  EXPECT_LT(std::find(clicked.begin(), clicked.end(), "front 7"),
            std::find(clicked.begin(), clicked.end(), "posted 20,15"));
  EXPECT_EQ(count_lines("ax: double-click 0 on window:7 \xE2\x86\x92 posted"), 1u);
}

// Accepted sockets are close-on-exec: a process started while a client is connected does
// not keep its socket open, so a refused client sees the host close it.
TEST_F(Dispatch, ARefusedClientSeesTheCloseWhileAChildProcessRuns) {
  TempDir files("orvane-dispatch-cloexec");
  const std::string ready = (files.path() / "ready").string();
  const std::string go = (files.path() / "go").string();
  auto wrong = pair_device("Refused");
  wrong.token = "not-the-token";
  auto run = std::async(std::launch::async, [&] {
    return probe({{{"steps", json::array({{{"recv", 1}},
                                          {{"touch", ready}},
                                          {{"wait_file", go}},
                                          {{"send", auth(wrong)}},
                                          {{"quiet", 20}}})}}})[0];
  });
  ASSERT_TRUE(
      testkit::wait_for([&] { return std::filesystem::exists(ready); }, std::chrono::seconds(30)));
  // A child started now inherits every descriptor of this process not marked close-on-exec.
  pid_t child = 0;
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleep_path, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
  std::ofstream(go).put('1');
  const json got = run.get();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_GE(got.size(), 3u) << got.dump();
  EXPECT_EQ(got[1]["type"], "auth-result") << got.dump();
  EXPECT_EQ(got[1]["status"], "rejected");
  EXPECT_EQ(got.back()["type"], "<closed>") << got.dump();
}

// A preset change rebuilds the stream of a client that shows a source, unless a recording
// runs: then the client still hears the new preset, and the stream stays as it is.
TEST_F(Dispatch, APresetChangeLeavesTheStreamOfARunningRecordingAlone) {
  (void)access::set_kind_setting(hub(), PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  ASSERT_TRUE(hub().settings().set_experiment_enabled("screen-recording", true).ok());
  captures::attach_to_hub(
      hub(), captures::CaptureStore::open(suite_->home.path() / "library", "1.0").value());
  auto started = std::make_shared<StartedPeers>();
  wiring::ScopedFill<session::slots::StartMediaPeer> starter{
      session::slots::start_media_peer, [started](const session::MediaPeerRequest& r) {
        std::lock_guard lock(started->mu);
        started->starts.push_back({r.sources, r.stream_size, r.generation});
        return session::MediaPeerStart(
            std::make_shared<ScriptedPeer>(started, r.generation, !r.sources.empty()));
      }};
  const auto starts = [&] {
    std::lock_guard lock(started->mu);
    return started->starts.size();
  };
  const hub::QualityPreset kept = hub().settings().quality_preset();
  struct Case {
    bool recording;
    hub::QualityPreset preset;
    std::size_t rebuilds;
  };
  for (const Case c : {Case{true, hub::QualityPreset::data_saver, 0},
                       Case{false, hub::QualityPreset::high, 1}}) {
    TempDir files("orvane-dispatch-preset");
    const std::string ready = (files.path() / "ready").string();
    const std::string go = (files.path() / "go").string();
    const auto device = pair_device("Viewer");
    const json show = {{"type", "show-sources"}, {"sourceIds", {"display:1"}}, {"picture", true}};
    auto run = std::async(std::launch::async, [&] {
      return probe({{{"steps", admitted_steps(device, {{{"send", show}},
                                                       {{"until", "saved-areas"}},
                                                       {{"touch", ready}},
                                                       {{"wait_file", go}},
                                                       {{"until", "quality-state"}}})}}})[0];
    });
    ASSERT_TRUE(testkit::wait_for([&] { return std::filesystem::exists(ready); },
                                  std::chrono::seconds(30)));
    if (c.recording) {
      auto on = recording::hub_start_recording(hub(), suite_->capture->sources().at(0).id,
                                               std::nullopt);
      ASSERT_TRUE(on.ok()) << on.error_text();
    }
    const std::size_t before = starts();
    ASSERT_TRUE(hub().settings().set_quality_preset(c.preset).ok());
    std::ofstream(go).put('1');
    const json got = run.get();
    const std::size_t after = starts();
    if (c.recording) {
      ASSERT_TRUE(recording::stop_recording(hub()).ok());
    }
    EXPECT_EQ(after - before, c.rebuilds) << "recording " << c.recording;
    EXPECT_EQ(got.back().value("type", ""), "quality-state") << got.dump();
  }
  (void)hub().settings().set_quality_preset(kept);
  (void)hub().settings().set_experiment_enabled("screen-recording", false);
}

}  // namespace
}  // namespace orvane::dispatch
