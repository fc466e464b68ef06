#include "camera/mic_plugin.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "camera/commands.hpp"
#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/blocking.hpp"

namespace orvane::camera {
namespace {

using namespace std::chrono_literals;
using platform::AudioEndpoint;
using platform::AudioFlow;

const AudioEndpoint kCableIn{"vb_in", "CABLE Input (VB-Audio Virtual Cable)", false, {}};
const AudioEndpoint kCableOut{"vb_out", "CABLE Output (VB-Audio Virtual Cable)", false, {}};

// Endpoints a test changes while the state probes them.
class Endpoints final : public platform::AudioEndpoints {
 public:
  std::vector<AudioEndpoint> list(AudioFlow flow) override {
    std::lock_guard lock(mu);
    ++probes;
    if (!cable) return {};
    return flow == AudioFlow::playback ? std::vector{kCableIn} : std::vector{kCableOut};
  }
  std::mutex mu;
  bool cable = false;
  int probes = 0;
};

struct Fixture {
  std::shared_ptr<Endpoints> endpoints = std::make_shared<Endpoints>();
  std::mutex mu;
  std::vector<std::string> events;
  MicPluginState state{endpoints, [this](const json::Value& v) {
                         std::lock_guard lock(mu);
                         events.push_back(json::write(v));
                       }};
  std::size_t event_count() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

const std::string kAbsent =
    R"({"phase":"absent","detail":"No virtual audio cable is set up. Orvane plays a connected device's microphone into one, and other apps record from it. Make one with two commands: pactl load-module module-null-sink sink_name=orvane_cable, then pactl load-module module-remap-source master=orvane_cable.monitor source_name=orvane_mic.","installable":false,"guideUrl":"https://www.freedesktop.org/wiki/Software/PulseAudio/Documentation/User/Modules/#module-null-sink"})";
const std::string kInstalled =
    "{\"phase\":\"installed\",\"detail\":\"Other apps can select \xE2\x80\x9C"
    "CABLE Output (VB-Audio Virtual Cable)\xE2\x80\x9D as their microphone.\",\"installable\":"
    "false,\"guideUrl\":null}";

TEST(MicPluginState, StartsUnknownAndTheFirstProbeSaysAbsentOnce) {
  Fixture f;
  EXPECT_EQ(json::write(write_mic_plugin_status(f.state.status())),
            R"({"phase":"unknown","detail":null,"installable":false,"guideUrl":null})");
  testkit::LogCapture logs;
  f.state.start_first_probe();
  ASSERT_TRUE(testkit::wait_for([&] { return f.event_count() == 1; }, 10s));
  EXPECT_EQ(json::write(write_mic_plugin_status(f.state.status())), kAbsent);
  EXPECT_EQ(f.events.front(), kAbsent);
  EXPECT_EQ(logs.count("microphone plug-in phase Unknown \u2192 Absent (probe Absent)"), 1u);
  // Install and uninstall change nothing and announce nothing.
  for (const auto step : {MicPluginStep::install, MicPluginStep::uninstall})
    EXPECT_EQ(json::write(write_mic_plugin_status(f.state.run_step(step))), kAbsent);
  EXPECT_EQ(f.event_count(), 1u);
}

TEST(MicPluginState, RefreshesWithinASecondProbeOnceAndTheSamePhaseAnnouncesNothing) {
  Fixture f;
  f.state.reconcile();
  ASSERT_EQ(f.event_count(), 1u);
  const int probes = [&] {
    std::lock_guard lock(f.endpoints->mu);
    f.endpoints->cable = true;
    return f.endpoints->probes;
  }();
  // Within the second: no probe, the cable that appeared is not seen yet.
  f.state.reconcile();
  {
    std::lock_guard lock(f.endpoints->mu);
    EXPECT_EQ(f.endpoints->probes, probes);
  }
  // Later refreshes pick it up, once.
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        f.state.reconcile();
        return f.state.status().phase == MicPluginPhase::Installed;
      },
      10s));
  EXPECT_EQ(json::write(write_mic_plugin_status(f.state.status())), kInstalled);
  ASSERT_EQ(f.event_count(), 2u);
  EXPECT_EQ(f.events.back(), kInstalled);
  // Finding the same again announces nothing.
  const int before = [&] {
    std::lock_guard lock(f.endpoints->mu);
    return f.endpoints->probes;
  }();
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        f.state.reconcile();
        std::lock_guard lock(f.endpoints->mu);
        return f.endpoints->probes > before;
      },
      10s));
  EXPECT_EQ(f.event_count(), 2u);
}

// A refresh that must not probe yet learns how long until it may, and probes then: the
// once-a-second limit delays a refresh, never drops it.
TEST(MicPluginState, ARefreshWithinTheSecondIsToldWhenItMayProbe) {
  Fixture f;
  EXPECT_EQ(f.state.probe_wait(), 0ms);
  const auto wait = f.state.probe_wait();
  EXPECT_GT(wait, 0ms);
  EXPECT_LE(wait, 1000ms);
  std::this_thread::sleep_for(wait);
  EXPECT_EQ(f.state.probe_wait(), 0ms);
  EXPECT_FALSE(f.state.probe_due());
}

TEST(MicPluginState, TheGuideOpensOnlyWithoutACable) {
  Fixture f;
  std::vector<std::string> opened;
  auto open = [&](std::string_view url) -> Status {
    opened.emplace_back(url);
    return {};
  };
  EXPECT_TRUE(f.state.open_device_guide(open).ok());
  EXPECT_EQ(opened, std::vector<std::string>{std::string(kMicDeviceGuideUrl)});
  auto refused = f.state.open_device_guide(
      [](std::string_view) -> Status { return fail("xdg-open is missing"); });
  EXPECT_EQ(refused.error_text(), "xdg-open is missing");
  {
    std::lock_guard lock(f.endpoints->mu);
    f.endpoints->cable = true;
  }
  auto nothing = f.state.open_device_guide(open);
  ASSERT_FALSE(nothing.ok());
  EXPECT_EQ(nothing.error_text(), "There is nothing to install on this computer.");
  EXPECT_EQ(opened.size(), 1u);
}

// A sound server that answers only when the test says so.
class HeldEndpoints final : public platform::AudioEndpoints {
 public:
  std::vector<AudioEndpoint> list(AudioFlow) override { return {}; }
  void list_async(AudioFlow flow, Answer answer) override {
    std::lock_guard lock(mu);
    held.emplace_back(flow, std::move(answer));
  }
  std::size_t waiting() {
    std::lock_guard lock(mu);
    return held.size();
  }
  // Answers every question, those asked by the answers included, with the cable.
  void answer_all() {
    for (;;) {
      std::vector<std::pair<AudioFlow, Answer>> now;
      {
        std::lock_guard lock(mu);
        now.swap(held);
      }
      if (now.empty()) return;
      for (auto& [flow, answer] : now)
        answer(flow == AudioFlow::playback ? std::vector{kCableIn} : std::vector{kCableOut});
    }
  }
  std::mutex mu;
  std::vector<std::pair<AudioFlow, Answer>> held;
};

// The webcam and microphone commands over a plug-in state that asks `endpoints`.
std::unique_ptr<commands::testing::Calls> mic_commands_over(
    std::shared_ptr<platform::AudioEndpoints> endpoints) {
  auto c = std::make_unique<commands::testing::Calls>();
  install_webcam_and_mic_commands(*c->bodies);
  c->state->manage(commands::shared::mic_plugin_state,
                   std::make_shared<MicPluginState>(std::move(endpoints), nullptr));
  return c;
}

// "Look again" pressed just after the page looked (the cable made in between) probes once the
// second is over and answers what it finds then, not what was found before the press.
TEST(MicPluginCommands, ALookAgainWithinASecondOfTheLastLookSeesWhatChanged) {
  auto endpoints = std::make_shared<Endpoints>();
  auto c = mic_commands_over(endpoints);
  EXPECT_EQ(c->call("refresh_mic_plugin", "{}").body, kAbsent);
  {
    std::lock_guard lock(endpoints->mu);
    endpoints->cable = true;
  }
  EXPECT_EQ(c->call("refresh_mic_plugin", "{}").body, kInstalled);
  std::lock_guard lock(endpoints->mu);
  EXPECT_EQ(endpoints->probes, 4);  // two flows a look
}

// A refresh waiting for the sound server holds no thread of the blocking pool: its body has
// asked and returned, and the answer comes once the server's does.
TEST(MicPluginCommands, ARefreshWaitingForTheSoundServerHoldsNoThread) {
  auto server = std::make_shared<HeldEndpoints>();
  auto c = mic_commands_over(server);
  auto replies = std::make_shared<commands::testing::Replies>();
  commands::Handler handler(c->bodies, c->runtime);
  handler.invoke("refresh_mic_plugin", commands::Payload::json(nlohmann::ordered_json::object()),
                 commands::testing::local_caller(), c->state, replies->respond());
  ASSERT_TRUE(testkit::wait_for([&] { return server->waiting() == 1; }, 10s));
  auto& pool = c->runtime->blocking();
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto n = pool.counts();
        return n.busy == 0 && n.queued == 0;
      },
      10s));
  EXPECT_EQ(replies->count(), 0u);
  server->answer_all();
  EXPECT_EQ(replies->wait().body, kInstalled);
}

}  // namespace
}  // namespace orvane::camera
