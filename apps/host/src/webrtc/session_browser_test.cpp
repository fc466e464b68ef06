// Headless chromium against the session server: a viewer page served from the web client
// folder pairs with a code, selects the display and plays its stream over loopback ICE,
// talks over the five data channels, and sends its fake camera and microphone.
#include <arpa/inet.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "server/dispatch/dispatch.hpp"
#include "server/http/session_server.hpp"
#include "server/session/session.hpp"
#include "webrtc/session_peer.hpp"
#include "webrtc/streaming_host_testing.hpp"
#include "wiring/slots.hpp"

namespace orvane::webrtc {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using access::PermissionResource;
using access::PrincipalKind;

// The test window: a solid colour at a known place of the display.
constexpr int kWinX = 200, kWinY = 150, kWinW = 480, kWinH = 360;
constexpr int kScreenW = 1920, kScreenH = 1080;

class SessionBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
    ASSERT_TRUE(host.open(ORVANE_VIEWER_PAGE, 64).ok());
    hub = host.hub;
    display = host.display;
    port = host.port;
    hub_holders = hub.use_count();
  }

  // Runs the page in chromium until it reports; the page's result, or null. `keep`
  // keeps chromium running (sending its camera and microphone) until the next call.
  json run_page(const std::string& mode, bool keep = false) {
    browser = host.chromium(
        host.viewer_url(mode, (kWinX + kWinW / 2.0) / kScreenW, (kWinY + kWinH / 2.0) / kScreenH),
        mode, "--use-fake-device-for-media-stream --use-fake-ui-for-media-stream");
    json result;
    const auto text = test_support::read_viewer_result(*browser, 90s, [](const std::string& line) {
      if (line.find("PAGE ") != std::string::npos) std::cerr << line << "\n";
    });
    if (text) result = json::parse(*text, nullptr, false);
    if (!keep) stop_browser();
    return result;
  }

  void stop_browser() { test_support::end_child(browser); }

  // Parked sessions (and the screen captures of their peers) end on a devices notice: the
  // test waits for every session to let go of the Hub, so that no capture outlives it and
  // still reads the screen while the program ends. The notice is given again at each look:
  // a session whose browser just ended parks only once it has seen its socket close, which
  // on a busy machine can come after a first notice, and would then wait out its grace.
  void TearDown() override {
    stop_browser();
    if (!hub || hub_holders == 0) return;
    EXPECT_TRUE(testkit::wait_for(
        [&] {
          hub::notify(hub->channels().revocations);
          return hub.use_count() <= hub_holders;
        },
        30s, 200ms));
  }

  test_support::StreamingHost host{"browser"};
  std::shared_ptr<hub::Hub> hub;
  std::string display;
  std::uint16_t port = 0;
  long hub_holders = 0;  // the Hub's holders before any session
  std::unique_ptr<testkit::LineChild> browser;
};

// A window of one colour in front, for as long as the test runs.
struct ColourWindow {
  testkit::LineChild window{{std::string(ORVANE_SCREEN_TEST_WINDOW), "colour",
                             std::to_string(kWinX), std::to_string(kWinY), std::to_string(kWinW),
                             std::to_string(kWinH), "20c040", "20c040", "20c040", "20c040",
                             "override"}};
  bool ready() { return window.read_line().rfind("ready", 0) == 0; }
};

// Within what colour conversion and lossy coding move a flat colour.
bool near(const json& pixel, int r, int g, int b) {
  if (!pixel.is_array() || pixel.size() != 3) return false;
  return std::abs(pixel[0].get<int>() - r) <= 40 && std::abs(pixel[1].get<int>() - g) <= 40 &&
         std::abs(pixel[2].get<int>() - b) <= 40;
}

TEST_F(SessionBrowser, DisplayPlaysAsH264WithTheWindowsColourAndTheClientsMediaIsCounted) {
  ColourWindow window;
  ASSERT_TRUE(window.ready());
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  (void)hub->settings().set_host_switch(hub::HostSwitch::mic, true);
  (void)access::set_kind_setting(*hub, PrincipalKind::device, PermissionResource::camera_microphone,
                                 access::PermissionSetting::allow);
  const auto cam_before = hub->camera_inflow().arrived.load();
  const auto mic_before = hub->mic_flow().decoded.load();
  const auto fed_before = hub->mic_flow().fed.load();
  const auto blocked_before = hub->mic_flow().blocked.load();
  const json got = run_page("play", true);
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_GE(got.value("frames", 0), 15);
  EXPECT_EQ(got.value("codec", ""), "video/H264");
  EXPECT_TRUE(near(got["pixel"], 0x20, 0xc0, 0x40)) << got["pixel"].dump();
  ASSERT_FALSE(got["offers"].empty());
  EXPECT_EQ(got["offers"][0]["mirrors"], json::array({display}));
  // The fake camera reaches the host and is decoded (no virtual camera takes it here); the
  // microphone is let through while permitted and metered (the fake device beeps), but with
  // no audio cable on this machine nothing plays it, so none of it counts as fed.
  const auto decoded_before = hub->camera_inflow().decoded.load();
  float loudest = 0;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        loudest = std::max(loudest, hub->mic_level());
        return hub->camera_inflow().arrived > cam_before + 10 &&
               hub->camera_inflow().decoded > decoded_before + 10 &&
               hub->mic_flow().decoded > mic_before + 10 && loudest > 0;
      },
      30s))
      << "camera rtp " << hub->camera_inflow().arrived << ", mic decoded "
      << hub->mic_flow().decoded << ", level " << loudest;
  EXPECT_EQ(hub->mic_flow().fed.load(), fed_before);
  EXPECT_EQ(hub->mic_flow().blocked.load(), blocked_before);
}

TEST_F(SessionBrowser, AVp8OnlyPageGetsVp8AndABlockedMicrophoneIsCountedAsBlocked) {
  ColourWindow window;
  ASSERT_TRUE(window.ready());
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  (void)hub->settings().set_host_switch(hub::HostSwitch::mic, true);
  (void)access::set_kind_setting(*hub, PrincipalKind::device, PermissionResource::camera_microphone,
                                 access::PermissionSetting::deny);
  const auto fed_before = hub->mic_flow().fed.load();
  const auto blocked_before = hub->mic_flow().blocked.load();
  const json got = run_page("vp8", true);
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_EQ(got.value("codec", ""), "video/VP8");
  EXPECT_TRUE(near(got["pixel"], 0x20, 0xc0, 0x40)) << got["pixel"].dump();
  EXPECT_TRUE(
      testkit::wait_for([&] { return hub->mic_flow().blocked > blocked_before + 10; }, 30s));
  EXPECT_EQ(hub->mic_flow().fed.load(), fed_before);
  EXPECT_EQ(hub->mic_level(), 0.0f);
}

TEST_F(SessionBrowser, APageRejectingTheVideoGetsCodecUnsupportedAndALobby) {
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  const json got = run_page("reject");
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_EQ(got["sourceError"], json({{"reason", "codec-unsupported"}, {"sourceId", display}}));
  ASSERT_EQ(got["offers"].size(), 2u) << got["offers"].dump();
  EXPECT_EQ(got["offers"][1]["mirrors"], json::array());
  EXPECT_FALSE(got["offers"][1]["sendsVideo"].get<bool>());
  EXPECT_GT(got["offers"][1]["epoch"].get<int>(), got["offers"][0]["epoch"].get<int>());
}

TEST_F(SessionBrowser, TheFiveChannelsCarryLargeAndCompressedMessages) {
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  const json got = run_page("channels");
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_EQ(got["channelsOpen"].size(), 5u);
  for (const char* label : {"input", "sync", "control", "term", "blob"}) {
    const std::string id = std::string("small-") + label;
    ASSERT_TRUE(got["pongs"].contains(id)) << id;
    EXPECT_EQ(got["pongs"][id]["via"], "control") << id;
  }
  const json big = got["pongs"]["big"];
  EXPECT_EQ(big["via"], "control");
  EXPECT_EQ(big["length"], 20004);
  EXPECT_GT(big["frames"].get<int>(), 1);
  EXPECT_FALSE(big["z"].get<bool>());
  const json zip = got["pongs"]["zip"];
  EXPECT_EQ(zip["via"], "control");
  EXPECT_EQ(zip["length"], 21004);
  EXPECT_TRUE(zip["z"].get<bool>());
}

// The threads of this process whose names start with `prefix`.
int threads_named(std::string_view prefix) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// A viewer whose browser dies takes its socket with it, and the session parks for the
// browser to come back; but nothing holds the other end of its peer connection any more,
// so within seconds the peer is let go: its RTP session, its ICE agent and the SCTP timer
// of its data channels end, while the session stays parked.
TEST_F(SessionBrowser, AViewerWhoseBrowserDiesHasItsPeerLetGoWithinSeconds) {
  ColourWindow window;
  ASSERT_TRUE(window.ready());
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  const std::vector<std::string_view> peer_threads = {"webrtc", "SCTP timer", "rtpsession"};
  std::map<std::string_view, int> before;
  for (auto name : peer_threads) before[name] = threads_named(name);
  const json got = run_page("play", true);
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_GE(got.value("frames", 0), 15);
  for (auto name : peer_threads) EXPECT_GT(threads_named(name), before[name]) << name;
  // Ended at once, as a crash or a kill would: nothing closes the peer connection.
  ASSERT_GT(browser->pid(), 0);
  ::kill(browser->pid(), SIGKILL);
  stop_browser();
  for (auto name : peer_threads) {
    EXPECT_TRUE(testkit::wait_for([&] { return threads_named(name) <= before[name]; }, 20s))
        << threads_named(name) << " threads named " << name;
  }
  // Still parked: the session holds the Hub until its grace ends or a notice ends it.
  EXPECT_GT(hub.use_count(), hub_holders);
}

// A viewer whose socket drops while its browser still holds the peer connection keeps its
// peer through the park: its browser's reports go on while nothing is sent to it.
TEST_F(SessionBrowser, AViewerWhoseSocketDropsKeepsItsPeerWhileItsBrowserHoldsIt) {
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  const std::vector<std::string_view> peer_threads = {"webrtc", "SCTP timer", "rtpsession"};
  std::map<std::string_view, int> before;
  for (auto name : peer_threads) before[name] = threads_named(name);
  const json got = run_page("drop", true);
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  const std::string client = got.value("clientId", "");
  ASSERT_TRUE(
      testkit::wait_for([&] { return access::client_away_since(*hub, client).has_value(); }, 20s));
  // Well past the silence after which a parked session lets go of its peer.
  std::this_thread::sleep_for(8s);
  for (auto name : peer_threads) EXPECT_GT(threads_named(name), before[name]) << name;
}

long peak_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// A client that fills a data channel with partial messages that never complete is cut off
// once its held bytes pass the cap (its WebSocket closed with 1009), the host's memory
// stays within the stated bound, and another session is answered meanwhile.
TEST_F(SessionBrowser, AClientFloodingADataChannelWithPiecesIsCutOffAtItsByteCap) {
  constexpr long kPeakGrowthKib = 256 * 1024;
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  const auto watcher = *access::register_paired_device(*hub, "Watcher", std::nullopt, false);
  const json plan = {{"seconds", 8},
                     {"watch", {{"clientId", watcher.client_id}, {"token", *watcher.token}}}};
  auto watching = std::async(std::launch::async, [&] {
    const std::string out = testkit::shell_output(
        "/usr/bin/python3 " + std::string(testkit::source_path(ORVANE_HOSTILE_PROBE)) + " " +
        std::to_string(port) + " " + testkit::shell_quoted(plan.dump()));
    return json::parse(out.substr(0, out.find('\n')), nullptr, false);
  });
  const long before = peak_kib();
  const json got = run_page("flood");
  const long growth = peak_kib() - before;
  const json watched = watching.get();
  ASSERT_TRUE(got.is_object()) << "the page reported nothing";
  EXPECT_EQ(got.value("wsClose", 0), 1009) << got.dump();
  const auto sent = got.value("floodSent", 0.0);
  EXPECT_GT(sent, 64.0 * 1024 * 1024) << got.dump();
  EXPECT_LT(sent, 400.0 * 1024 * 1024) << "the host never cut the client off";
  std::cerr << "flooded " << sent / (1024 * 1024) << " MiB; peak memory grew by " << growth / 1024
            << " MiB\n";
  EXPECT_LT(growth, kPeakGrowthKib);
  ASSERT_TRUE(watched.is_object());
  EXPECT_GT(watched["watch"]["sent"].get<int>(), 10) << watched.dump();
  EXPECT_EQ(watched["watch"]["answered"], watched["watch"]["sent"]) << watched.dump();
}

}  // namespace
}  // namespace orvane::webrtc
