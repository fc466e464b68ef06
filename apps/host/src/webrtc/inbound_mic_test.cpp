// The inbound microphone's decode bin fed by a real Opus RTP stream from a test source,
// and its gate.
#include "webrtc/inbound_mic.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "webrtc/inbound_camera.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/rtp_sender_testing.hpp"

namespace orvane::webrtc {
namespace {

constexpr std::string_view kMicChain =
    "queue ! rtpopusdepay ! opusdec ! audioconvert ! capsfilter name=micgate "
    "caps=audio/x-raw,format=F32LE,channels=1,rate=48000";

TEST(InboundMic, OnlyOpusAudioPadsAreMicrophones) {
  struct Case {
    std::optional<std::string_view> media, encoding;
    bool mic;
  } cases[] = {{"audio", "OPUS", true},       {"audio", "opus", true},
               {"Audio", "OPUS", false},      {"video", "OPUS", false},
               {"audio", "PCMU", false},      {std::nullopt, "OPUS", false},
               {"audio", std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_inbound_mic(c.media, c.encoding), c.mic);
}

TEST(InboundMic, TheBinEndsInTheCableOrInADiscardingSink) {
  EXPECT_FALSE(mic_output_branch(std::nullopt));
  EXPECT_EQ(inbound_mic_bin_description(std::nullopt),
            std::string(kMicChain) + " ! fakesink sync=false async=false");
  const platform::AudioCable cable{"orvane_cable", "orvane_cable.monitor"};
  EXPECT_EQ(inbound_mic_bin_description(cable),
            std::string(kMicChain) +
                " ! audioconvert ! audioresample ! audio/x-raw,channels=2,rate=48000 ! pulsesink "
                "name=micout device=\"orvane_cable\" provide-clock=false async=false "
                "buffer-time=40000 latency-time=10000");
}

TEST(InboundMic, LevelIsTheRmsOnASixtyDecibelScale) {
  const std::size_t n = 4800;
  std::vector<float> silence(n, 0.0f), square(n), sine(n), quiet(n, 0.001f), loud(n, 2.0f);
  for (std::size_t i = 0; i < n; ++i) {
    square[i] = (i / 24) % 2 == 0 ? 1.0f : -1.0f;
    sine[i] = 0.1f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 48000.0));
  }
  struct Case {
    const std::vector<float>* samples;
    std::size_t count;
    float level;
  } cases[] = {{&silence, n, 0.0f}, {&square, n, 1.0f}, {&sine, n, 0.6165f},
               {&quiet, n, 0.0f},   {&loud, n, 1.0f},   {&square, 0, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(mic_level(c.samples->data(), c.count), c.level, 0.002f);
}

// An Opus RTP sender of `source` with the fixed caps of a negotiated stream.
struct OpusSender : testing::RtpSender {
  explicit OpusSender(const std::string& source)
      : RtpSender(source +
                  " ! audio/x-raw,channels=2,rate=48000 ! opusenc ! rtpopuspay ! "
                  "capsfilter name=pay caps=application/x-rtp,media=audio,encoding-name=OPUS,"
                  "clock-rate=48000,payload=96") {}
};

class InboundMicFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    gst_init(nullptr, nullptr);
    hub = harness.open();
    access::load_access(*hub);
    slot->client_id = "device-1";
    ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::mic, true).ok());
    ASSERT_TRUE(access::set_kind_setting(*hub, access::PrincipalKind::device,
                                         access::PermissionResource::camera_microphone,
                                         access::PermissionSetting::allow)
                    .ok());
  }
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<ClientSlot> slot = std::make_shared<ClientSlot>();
};

// Without a cable the audio is decoded and metered but fed nowhere; a refusal in the
// middle of the stream drops it and sets the level to 0.
TEST_F(InboundMicFlow, DecodedAndMeteredWithoutACableAndDroppedOnceRefused) {
  OpusSender tone("audiotestsrc is-live=true wave=sine volume=0.1");
  const int before = tone.children();
  on_inbound_mic_pad(tone.pad, InboundPadContext{hub, slot, tone.pipeline},
                     [] { return std::optional<platform::AudioCable>(); });
  ASSERT_EQ(tone.children(), before + 1);  // the decode bin joined the pipeline
  ASSERT_NE(gst_element_set_state(tone.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto& m = hub->mic_flow();
  EXPECT_TRUE(testkit::wait_for([&] { return m.decoded > 20; }));
  EXPECT_NEAR(hub->mic_level(), 0.6165f, 0.05f);
  EXPECT_EQ(m.fed.load(), 0u);
  EXPECT_EQ(m.blocked.load(), 0u);

  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::mic, false).ok());
  const auto blocked = m.blocked.load();
  EXPECT_TRUE(testkit::wait_for([&] { return m.blocked > blocked + 5; }));
  EXPECT_EQ(hub->mic_level(), 0.0f);
  EXPECT_EQ(m.fed.load(), 0u);
}

TEST_F(InboundMicFlow, AVideoPadIsLeftAlone) {
  GError* err = nullptr;
  GstElement* pipeline =
      gst_parse_launch("videotestsrc ! vp8enc deadline=1 ! rtpvp8pay name=pay", &err);
  ASSERT_EQ(err, nullptr);
  GstElement* pay = gst_bin_get_by_name(GST_BIN(pipeline), "pay");
  GstPad* pad = gst_element_get_static_pad(pay, "src");
  on_inbound_mic_pad(pad, InboundPadContext{hub, slot, pipeline}, {});
  EXPECT_EQ(GST_BIN(pipeline)->numchildren, 3u);
  gst_object_unref(pad);
  gst_object_unref(pay);
  gst_object_unref(pipeline);
}

// With an output the gate counts what it lets through as fed.
TEST_F(InboundMicFlow, AGateWithAnOutputCountsFed) {
  GError* err = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "audiotestsrc is-live=true ! audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
      "capsfilter name=micgate caps=audio/x-raw,format=F32LE,channels=1,rate=48000 ! "
      "fakesink sync=false",
      &err);
  ASSERT_EQ(err, nullptr);
  ASSERT_TRUE(gate_inbound_mic(pipeline, hub, slot, true));
  GstElement* bare = gst_parse_launch("audiotestsrc ! fakesink", nullptr);
  EXPECT_FALSE(gate_inbound_mic(bare, hub, slot, true));
  gst_object_unref(bare);
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto& m = hub->mic_flow();
  EXPECT_TRUE(testkit::wait_for([&] { return m.fed > 5; }));
  EXPECT_EQ(m.blocked.load(), 0u);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace
}  // namespace orvane::webrtc
