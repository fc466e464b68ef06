// Host audio and microphone capture against a private sound server started by each test.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio_capture/audio_level.hpp"
#include "audio_capture/host_audio.hpp"
#include "audio_capture/microphone.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/pulse_server.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/media_runtime/media_runtime.hpp"

namespace orvane::audio_capture {
namespace {

using namespace std::chrono_literals;

// A 440 Hz tone played into the private server's output while the object lives.
class TonePlayer {
 public:
  TonePlayer() {
    pipeline_ = gst_parse_launch(
        "audiotestsrc is-live=true freq=440 volume=0.5 ! audioconvert ! audioresample ! "
        "pulsesink device=orvane_test_out",
        nullptr);
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~TonePlayer() {
    if (!pipeline_) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

 private:
  GstElement* pipeline_ = nullptr;
};

// S16 stereo 44.1 kHz tone bytes written into the pipe input from a thread of its own.
class MicFeeder {
 public:
  explicit MicFeeder(const std::filesystem::path& fifo)
      : thread_([this, fifo] {
          std::ofstream out(fifo, std::ios::binary);
          double phase = 0;
          std::vector<std::int16_t> block(2 * 441);
          while (!stop_) {
            for (std::size_t i = 0; i < 441; ++i) {
              const auto v = static_cast<std::int16_t>(12000 * std::sin(phase));
              block[2 * i] = block[2 * i + 1] = v;
              phase = std::fmod(phase + 2 * std::numbers::pi * 440 / 44100, 2 * std::numbers::pi);
            }
            out.write(reinterpret_cast<const char*>(block.data()),
                      static_cast<std::streamsize>(block.size() * 2));
            out.flush();
            std::this_thread::sleep_for(10ms);
          }
        }) {}
  ~MicFeeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HostAudioMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.unset("ORVANE_RECORD_SYS_TESTSRC");
    env_.unset("ORVANE_RECORD_MIC_TESTSRC");
    ASSERT_TRUE(platform::ensure_gstreamer().ok());
    server_.emplace();
    ASSERT_TRUE(server_->ready()) << "private sound server did not start";
  }
  void TearDown() override { server_.reset(); }
  testkit::EnvScope env_;
  std::optional<testkit::PulseServer> server_;
};

// Receives until `secs` of sound came, or 20 s passed; the loudest chunk's level.
float loudest_of(HostAudioSubscription& sub, double secs, std::size_t* frames_out = nullptr) {
  std::size_t frames = 0;
  float loudest = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (frames < secs * kRate && std::chrono::steady_clock::now() < end) {
    auto chunk = sub.receive(200ms);
    if (!chunk) continue;
    EXPECT_EQ((*chunk)->size() % kFrameBytes, 0u);
    frames += (*chunk)->size() / kFrameBytes;
    loudest = std::max(loudest, audio_level_of_bytes((*chunk)->data(), (*chunk)->size()));
  }
  if (frames_out) *frames_out = frames;
  return loudest;
}

TEST_F(HostAudioMedia, OutputMonitorCarriesTheToneAsFloatStereoAt48kHz) {
  testkit::LogCapture logs("info");
  HostAudio host;
  TonePlayer tone;
  {
    auto sub = host.subscribe();
    EXPECT_TRUE(host.capturing());
    std::size_t frames = 0;
    // volume 0.5 sine: about −9 dBFS, level about 0.85.
    EXPECT_GT(loudest_of(*sub, 1.0, &frames), 0.7F);
    EXPECT_GE(frames, 48000u);
  }
  // The last listener gone: the capture thread was stopped and joined.
  EXPECT_FALSE(host.capturing());
  bool started = false;
  for (const auto& l : logs.lines()) started |= l.message == "host-audio capture started";
  EXPECT_TRUE(started);
  EXPECT_EQ(logs.count("host-audio capture stopped"), 1u);
  // The server's output mixes as 16-bit at 44.1 kHz.
  EXPECT_EQ(logs.count("host-audio capture converting Shape { sample: S16, rate: 44100, "
                       "channels: 2 } to Shape { sample: F32, rate: 48000, channels: 2 }"),
            1u);
  // Subscribing again starts a new capture.
  auto again = host.subscribe();
  EXPECT_GT(loudest_of(*again, 0.2), 0.7F);
}

TEST_F(HostAudioMedia, ASixteenBit44kHzLayoutIsConvertedToTheTarget) {
  const Shape source{SampleKind::S16, 44100, 2};
  EXPECT_EQ(to_string(source), "Shape { sample: S16, rate: 44100, channels: 2 }");
  auto built = ShapeConverter::build(source);
  ASSERT_TRUE(built.ok()) << built.error_text();
  std::vector<std::int16_t> second(2 * 44100);
  for (std::size_t i = 0; i < 44100; ++i)
    second[2 * i] = second[2 * i + 1] = static_cast<std::int16_t>(
        16384 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / 44100));
  std::size_t out_frames = 0;
  float peak = 0;
  for (std::size_t piece = 0; piece < 10; ++piece) {
    // At the pace a device delivers: the source stamps each piece as it arrives.
    std::this_thread::sleep_for(100ms);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(second.data()) + piece * 4410 * 4;
    for (const Chunk& c : (*built)->convert(bytes, 4410 * 4)) {
      ASSERT_EQ(c->size() % kFrameBytes, 0u);
      out_frames += c->size() / kFrameBytes;
      std::vector<float> v(c->size() / 4);
      std::memcpy(v.data(), c->data(), c->size());
      for (float x : v) peak = std::max(peak, std::fabs(x));
    }
  }
  // What the pipeline had not handed on yet (on a busy machine the last piece's output can
  // take longer than a call waits): empty pushes take it, until nothing more comes.
  for (int quiet = 0; quiet < 3;) {
    std::size_t got = 0;
    for (const Chunk& c : (*built)->convert(nullptr, 0)) got += c->size() / kFrameBytes;
    out_frames += got;
    quiet = got == 0 ? quiet + 1 : 0;
  }
  // One second in, about one second out at 48 kHz (the resampler keeps a little back).
  EXPECT_GT(out_frames, 46000u);
  EXPECT_LE(out_frames, 48000u);
  EXPECT_NEAR(peak, 0.5F, 0.02F);
}

TEST_F(HostAudioMedia, AStalledListenerMissesChunksWhileTheOtherGetsThemAll) {
  HostAudio host;
  TonePlayer tone;
  auto reading = host.subscribe();
  auto stalled = host.subscribe();
  std::size_t received = 0;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (received < 3 * kQueueChunks && std::chrono::steady_clock::now() < end)
    if (reading->receive(200ms)) ++received;
  EXPECT_EQ(received, 3 * kQueueChunks);
  std::size_t held = 0;
  while (stalled->receive(0ms)) ++held;
  // The capture goes on while the full queue is drained, so a chunk may come in meanwhile;
  // a queue that kept everything would hold all the reading listener got.
  EXPECT_GE(held, kQueueChunks);
  EXPECT_LE(held, kQueueChunks + 2);
}

TEST_F(HostAudioMedia, ACaptureThatEndedIsNoticedAndTheNextListenerStartsAnother) {
  HostAudio host;
  auto first = host.subscribe();
  ASSERT_TRUE(first->receive(5s).has_value());
  // The sound server goes away under the capture.
  server_.reset();
  bool closed = false;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        first->receive(50ms, &closed);
        return closed;
      },
      20s));
  EXPECT_FALSE(host.capturing());
  // A new listener gets a new capture, on a server running again.
  server_.emplace();
  ASSERT_TRUE(server_->ready());
  TonePlayer tone;
  auto second = host.subscribe();
  EXPECT_TRUE(host.capturing());
  EXPECT_GT(loudest_of(*second, 0.3), 0.7F);
}

TEST_F(HostAudioMedia, MicrophonesByNameUnknownNamesAndTheTestTone) {
  MicFeeder feeder(server_->mic_fifo());
  {
    auto named = open_microphone_capture(std::string("Orvane_Test_Mic"));
    ASSERT_TRUE(named.ok()) << named.error_text();
    EXPECT_EQ((*named)->display_name(), std::optional<std::string>("Orvane_Test_Mic"));
    std::optional<float> level;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
          level = pull_microphone_level(**named, 50ms);
          return level && *level > 0.6F;
        },
        20s));
  }
  {
    testkit::LogCapture logs("info");
    // Letter case counts: this is not the test microphone.
    auto unknown = open_microphone_capture(std::string("orvane_test_mic"));
    ASSERT_TRUE(unknown.ok()) << unknown.error_text();
    EXPECT_EQ((*unknown)->display_name(), std::nullopt);
    EXPECT_EQ(
        logs.count("recording: microphone orvane_test_mic not found; using the system default"),
        1u);
    EXPECT_EQ(logs.count("recording microphone opened: system default"), 1u);
  }
  {
    env_.set("ORVANE_RECORD_MIC_TESTSRC", "");
    EXPECT_TRUE(microphone_access_granted());
    auto tone = open_microphone_capture(std::string("Orvane_Test_Mic"));
    ASSERT_TRUE(tone.ok());
    EXPECT_EQ((*tone)->display_name(), std::optional<std::string>("Test tone"));
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(testkit::wait_for(
        [&] {
          return (*tone)->pull(50ms, bytes) == MicrophoneCapture::Pull::samples && !bytes.empty();
        },
        10s));
  }
}

}  // namespace
}  // namespace orvane::audio_capture
