// A session streamed to headless chromium over a narrow path: the process runs in a network
// namespace of its own whose loopback is rate-limited for a while. The host's estimate of
// the path, taken from the viewer's receiver reports, steps the encoder's bitrate down
// while the path is narrow and back up once it is wide again.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <mutex>

#include "access/access.hpp"
#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/private_network.hpp"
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

using namespace std::chrono_literals;

// Entered before any thread starts, so that every thread of the test is in it.
const bool kPrivateNetwork = geteuid() == 0 && testkit::enter_private_network();

// The estimates the peer steps to, in order.
struct Steps {
  std::mutex mu;
  std::vector<std::uint32_t> kbps;
  std::vector<std::string> told;  // each step as logged, for a failure's message
  std::string history() {
    std::lock_guard lock(mu);
    std::string out;
    for (const auto& t : told) out += "\n  " + t;
    return out;
  }
  std::uint32_t last() {
    std::lock_guard lock(mu);
    return kbps.empty() ? 0 : kbps.back();
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return kbps.size();
  }
  // How many of the steps from the `from`th on went up.
  std::size_t ups_since(std::size_t from) {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (std::size_t i = from; i < told.size(); ++i) n += told[i].rfind("step=up ", 0) == 0;
    return n;
  }
};
Steps& steps() {
  static Steps s;
  return s;
}

void collect_steps(const log::Record& r) {
  if (r.message != "adaptive bitrate step" || !r.fields) return;
  std::string told;
  for (const auto& f : *r.fields) told += f.name + "=" + f.value + " ";
  std::lock_guard lock(steps().mu);
  steps().told.push_back(std::move(told));
  for (const auto& f : *r.fields) {
    if (f.name == "estimate_kbps") {
      steps().kbps.push_back(static_cast<std::uint32_t>(std::stoul(f.value)));
    }
  }
}

class ShapedSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    log::install_sink(&collect_steps);
    log::set_filter(*log::Filter::parse("info,orvane::webrtc=debug"));
  }

  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
    if (!kPrivateNetwork) GTEST_SKIP() << "needs a network namespace of its own (root)";
    if (!testkit::unshape_loopback() && !testkit::shape_loopback("1gbit")) {
      GTEST_SKIP() << "tc cannot shape the loopback here";
    }
    (void)testkit::unshape_loopback();
    ASSERT_TRUE(host.open(ORVANE_VIEWER_PAGE).ok());
    ASSERT_TRUE(host.hub->settings().set_quality_preset(hub::QualityPreset::high).ok());
    display = host.display;
  }

  void TearDown() override {
    test_support::end_child(browser);
    test_support::end_child(snow);
    (void)testkit::unshape_loopback();
  }

  test_support::StreamingHost host{"shaped"};
  std::string display;
  std::unique_ptr<testkit::LineChild> browser, snow;
};

TEST_F(ShapedSession, TheBitrateStepsDownOnANarrowPathAndBackUpOnceItWidens) {
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [this](std::string_view id) { return id == display; }};
  // Content that does not compress: the encoder uses every bit it is given. A small window
  // of it is enough for that, and leaves a loaded machine the time to encode and decode it.
  snow = std::make_unique<testkit::LineChild>(std::vector<std::string>{
      "/bin/sh", "-c",
      "exec gst-launch-1.0 -q videotestsrc pattern=snow is-live=true ! "
      "video/x-raw,width=640,height=360,framerate=30/1 ! videoconvert ! ximagesink 2>/dev/null"});
  browser = host.chromium(host.viewer_url("shaped", 0.5, 0.5), "shaped");
  // The page plays; its received rate follows in its log lines.
  std::string last_rate;
  auto read_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      const std::string line = browser->read_line(1s);
      if (const auto at = line.find("PAGE rate "); at != std::string::npos) {
        last_rate = line.substr(at + 5);
      }
    }
    return done();
  };
  ASSERT_TRUE(test_support::read_viewer_result(*browser, 90s).has_value())
      << "chromium never played the stream";
  // A wide path first: the estimate holds near the start of the tier. An encoder that sends
  // well below the estimate gives it no cause to step at all (it rises only within half again
  // of what was sent), so a step is looked for a while but not required.
  (void)read_until([&] { return steps().count() > 0; }, 15s);
  const std::uint32_t wide = steps().count() > 0 ? steps().last() : 0;
  if (wide != 0) {
    EXPECT_GE(wide, 5000u);
  }

  ASSERT_TRUE(testkit::shape_loopback("3mbit"));
  EXPECT_TRUE(read_until([&] { return steps().count() > 0 && steps().last() <= 3500; }, 60s))
      << "still " << steps().last() << " kbps on a 3 Mbit/s path; the page receives " << last_rate
      << "; the steps:" << steps().history();
  const std::uint32_t narrow = steps().last();

  // Back up: step after step, a fifth above the narrow estimate at least. How fast and how
  // far depends on what the encoder sends on this machine (the estimate rises within half
  // again of what was sent), and a loaded machine sends well below its target.
  ASSERT_TRUE(testkit::unshape_loopback());
  const std::size_t widened = steps().count();
  EXPECT_TRUE(read_until(
      [&] { return steps().ups_since(widened) >= 3 && steps().last() >= narrow + narrow / 5; },
      90s))
      << "only " << steps().last() << " kbps after the path widened; the page receives "
      << last_rate << "; the steps:" << steps().history();
  RecordProperty("wide_kbps", static_cast<int>(wide));
  RecordProperty("narrow_kbps", static_cast<int>(narrow));
}

}  // namespace
}  // namespace orvane::webrtc
