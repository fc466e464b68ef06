#include "platform/audio_cable/audio_cable.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

const AudioEndpoint kCableIn{"vb_in", "CABLE Input (VB-Audio Virtual Cable)"};
const AudioEndpoint kCableOut{"vb_out", "CABLE Output (VB-Audio Virtual Cable)"};
const AudioEndpoint kLineIn{"line", "Line 1 (Virtual Audio Cable)"};
const AudioEndpoint kSpeakers{"speakers", "Built-in Audio Analog Stereo"};
const AudioEndpoint kMic{"mic", "Built-in Audio Analog Stereo Mic"};

TEST(AudioCable, KnownCablesByTheirEndpointNames) {
  struct Case {
    const char* what;
    std::vector<AudioEndpoint> playback, recording;
    std::optional<std::string> render, capture;
  } cases[] = {
      {"none", {kSpeakers}, {kMic}, std::nullopt, std::nullopt},
      {"row 1",
       {kSpeakers, kCableIn},
       {kMic, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
      {"lower case inside a longer name",
       {{"x", "my cable input (vb-audio virtual cable) #2"}},
       {{"y", "Capture: cable output (vb-audio virtual cable)"}},
       "x",
       "Capture: cable output (vb-audio virtual cable)"},
      {"only the playback side", {kCableIn}, {kMic}, std::nullopt, std::nullopt},
      {"a later row still matches",
       {kCableIn, kLineIn},
       {kLineIn},
       "line",
       "Line 1 (Virtual Audio Cable)"},
      {"the first row wins",
       {kLineIn, kCableIn},
       {kLineIn, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
      {"a null sink with a source recording its monitor",
       {kSpeakers, {"orvane_cable", "Orvane cable", true, ""}},
       {kMic, {"orvane_mic", "Orvane microphone", false, "orvane_cable.monitor"}},
       "orvane_cable",
       "Orvane microphone"},
      {"a source recording another device's monitor",
       {{"orvane_cable", "Orvane cable", true, ""}},
       {{"orvane_mic", "Orvane microphone", false, "speakers.monitor"}},
       std::nullopt,
       std::nullopt},
      {"a null sink nothing records",
       {{"orvane_cable", "Orvane cable", true, ""}},
       {kMic},
       std::nullopt,
       std::nullopt},
      {"a known cable before a null sink",
       {{"orvane_cable", "Orvane cable", true, ""}, kCableIn},
       {{"orvane_mic", "Orvane microphone", false, "orvane_cable.monitor"}, kCableOut},
       "vb_in",
       "CABLE Output (VB-Audio Virtual Cable)"},
  };
  for (const auto& c : cases) {
    auto endpoints = memory_audio_endpoints(c.playback, c.recording);
    const auto cable = probe_audio_cable(*endpoints);
    ASSERT_EQ(cable.has_value(), c.render.has_value()) << c.what;
    if (!cable) continue;
    EXPECT_EQ(cable->render_id, *c.render) << c.what;
    EXPECT_EQ(cable->capture_name, *c.capture) << c.what;
  }
}

// With no sound server running the real lookup finds nothing, and says so at once.
TEST(AudioCable, NoSoundServerMeansNoCable) {
  testkit::TempDir runtime{"orvane-pulse-runtime"};
  testkit::EnvScope env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("PULSE_SERVER", "unix:" + (runtime.path() / "none").string());
  auto endpoints = pulse_audio_endpoints();
  EXPECT_TRUE(endpoints->list(AudioFlow::playback).empty());
  EXPECT_TRUE(endpoints->list(AudioFlow::recording).empty());
  EXPECT_EQ(probe_audio_cable(*endpoints), std::nullopt);
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A sound server that takes connections and never says a word: every listing waits for it
// until its second is up, and none of them holds a thread meanwhile.
TEST(AudioCable, ListingsOfASilentServerWaitOnTheLoopAndGiveUpAfterASecond) {
  testkit::TempDir runtime{"orvane-pulse-silent"};
  const std::string path = (runtime.path() / "native").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 64), 0);
  testkit::EnvScope env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  env.set("PULSE_SERVER", "unix:" + path);

  auto endpoints = pulse_audio_endpoints();
  (void)endpoints->list(AudioFlow::playback);  // the loop's thread is started once
  const std::size_t threads = thread_count();

  constexpr int kListings = 8;
  std::mutex mu;
  std::condition_variable cv;
  int answered = 0, empty = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kListings; ++i) {
    endpoints->list_async(i % 2 ? AudioFlow::playback : AudioFlow::recording,
                          [&](std::vector<AudioEndpoint> found) {
                            std::lock_guard lock(mu);
                            ++answered;
                            if (found.empty()) ++empty;
                            cv.notify_all();
                          });
  }
  // The questions are asked without waiting, and no thread is started for them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(thread_count(), threads);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return answered == kListings; }))
        << answered << " of " << kListings << " answered";
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(empty, kListings);
  EXPECT_GE(took, std::chrono::milliseconds(900));  // each waited its second, side by side
  EXPECT_LT(took, std::chrono::milliseconds(2500));

  // An answer may ask again: the probe asks for both directions one after the other.
  std::atomic<bool> probed{false};
  probe_audio_cable_async(endpoints, [&](std::optional<AudioCable> cable) {
    EXPECT_EQ(cable, std::nullopt);
    std::lock_guard lock(mu);
    probed = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return probed.load(); }));
  ::close(listener);
}

}  // namespace
}  // namespace orvane::platform
