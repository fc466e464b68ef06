// The microphone plug-in against a private PulseAudio server: a cable set up with a null
// output and a remapped input named as the first known cable is "installed"; without it,
// "absent".
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "camera/mic_plugin.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::camera {
namespace {

// Runs pactl against the server with these arguments (no shell); true on exit status 0.
bool pactl(const testkit::PulseServer& server, std::vector<std::string> args) {
  args.insert(args.begin(), {"pactl", "--server=" + server.server()});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "pactl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

MicPluginStatus probe_once() {
  MicPluginState state(platform::pulse_audio_endpoints(), nullptr);
  state.reconcile();
  return state.status();
}

TEST(MicPluginPulse, ANullOutputWithARemappedInputNamedAsTheFirstCableIsInstalled) {
  testkit::PulseServer server;
  ASSERT_TRUE(server.ready()) << "no private PulseAudio server";
  // The server's own null output and pipe input are no known cable.
  const auto before = probe_once();
  EXPECT_EQ(before.phase, MicPluginPhase::Absent);
  EXPECT_EQ(before.guide_url, std::string(kMicDeviceGuideUrl));

  ASSERT_TRUE(pactl(server, {"load-module", "module-null-sink", "sink_name=vb_cable",
                             "sink_properties='device.description=\"CABLE Input (VB-Audio "
                             "Virtual Cable)\"'"}));
  // The output alone (its monitor is not a microphone) is not the cable yet.
  EXPECT_EQ(probe_once().phase, MicPluginPhase::Absent);
  ASSERT_TRUE(pactl(server, {"load-module", "module-remap-source", "master=vb_cable.monitor",
                             "source_name=vb_cable_mic",
                             "source_properties='device.description=\"CABLE Output (VB-Audio "
                             "Virtual Cable)\"'"}));
  const auto found = probe_once();
  EXPECT_EQ(found.phase, MicPluginPhase::Installed);
  EXPECT_EQ(found.detail,
            "Other apps can select \u201c"
            "CABLE Output (VB-Audio Virtual Cable)\u201d as their "
            "microphone.");
  EXPECT_EQ(found.guide_url, std::nullopt);
  // The media peer plays into the cable's output by its id.
  auto endpoints = platform::pulse_audio_endpoints();
  const auto cable = platform::probe_audio_cable(*endpoints);
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->render_id, "vb_cable");
  // The refresh's probe finds it too, answered from the sound server's loop.
  MicPluginState state(endpoints, nullptr);
  std::promise<std::optional<platform::AudioCable>> answered;
  state.probe_async([&](std::optional<platform::AudioCable> c) { answered.set_value(c); });
  auto later = answered.get_future();
  ASSERT_EQ(later.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto async_cable = later.get();
  ASSERT_TRUE(async_cable);
  EXPECT_EQ(async_cable->render_id, "vb_cable");
  EXPECT_EQ(async_cable->capture_name, "CABLE Output (VB-Audio Virtual Cable)");
}

// The cable the absent hint describes, with names of the user's own: a null sink and a
// source remapped from its monitor are the cable, whatever they are called.
TEST(MicPluginPulse, TheCableTheHintDescribesIsFoundByWhatItIs) {
  testkit::PulseServer server;
  ASSERT_TRUE(server.ready()) << "no private PulseAudio server";
  ASSERT_TRUE(pactl(server, {"load-module", "module-null-sink", "sink_name=orvane_cable"}));
  // A source remapped from another device's monitor is no cable for it.
  ASSERT_TRUE(pactl(server, {"load-module", "module-null-sink", "sink_name=other_out"}));
  ASSERT_TRUE(pactl(server, {"load-module", "module-remap-source", "master=other_out.monitor",
                             "source_name=other_in"}));
  auto endpoints = platform::pulse_audio_endpoints();
  auto cable = platform::probe_audio_cable(*endpoints);
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->render_id, "other_out");
  ASSERT_TRUE(pactl(server, {"unload-module", "module-remap-source"}));
  EXPECT_FALSE(platform::probe_audio_cable(*endpoints));
  ASSERT_TRUE(pactl(server, {"load-module", "module-remap-source", "master=orvane_cable.monitor",
                             "source_name=orvane_mic",
                             "source_properties='device.description=\"Orvane microphone\"'"}));
  cable = platform::probe_audio_cable(*endpoints);
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->render_id, "orvane_cable");
  EXPECT_EQ(cable->capture_name, "Orvane microphone");
  const auto found = probe_once();
  EXPECT_EQ(found.phase, MicPluginPhase::Installed);
  EXPECT_EQ(found.detail, "Other apps can select \u201cOrvane microphone\u201d as their microphone.");
}

// No sound server at all: no cable, said at once.
TEST(MicPluginPulse, NoSoundServerIsAbsent) {
  testkit::TempDir runtime{"orvane-pulse-runtime"};
  testkit::EnvScope env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("PULSE_SERVER", "unix:" + (runtime.path() / "none").string());
  const auto status = probe_once();
  EXPECT_EQ(status.phase, MicPluginPhase::Absent);
  EXPECT_EQ(status.detail, std::string(kNoCableText));
}

}  // namespace
}  // namespace orvane::camera
