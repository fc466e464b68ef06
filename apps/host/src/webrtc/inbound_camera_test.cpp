// The inbound camera's decode bin fed by a real H.264 RTP stream from a test source.
#include "webrtc/inbound_camera.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "surface/camera_preview.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/rtp_sender_testing.hpp"

namespace orvane::webrtc {
namespace {

TEST(InboundCamera, LossFollowsSequenceNumbersModulo65536) {
  struct Case {
    std::uint16_t previous, current;
    std::uint64_t lost;
  } cases[] = {{10, 11, 0}, {11, 14, 2}, {65535, 0, 0}, {14, 12, 65533}, {7, 7, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(rtp_packets_lost(c.previous, c.current), c.lost) << c.previous << "->" << c.current;
}

TEST(InboundCamera, OnlyH264VideoPadsAreCameras) {
  struct Case {
    std::optional<std::string_view> media, encoding;
    bool camera;
  } cases[] = {{"video", "H264", true},       {"video", "h264", true},
               {"Video", "H264", false},      {"video", "VP8", false},
               {"audio", "OPUS", false},      {std::nullopt, "H264", false},
               {"video", std::nullopt, false}};
  for (const auto& c : cases) EXPECT_EQ(is_inbound_camera(c.media, c.encoding), c.camera);
}

TEST(InboundCamera, BinDescriptionWithAndWithoutTheVirtualCameraBranch) {
  gst_init(nullptr, nullptr);
  const std::string decoder = camera_decoder_part();
  ASSERT_TRUE(decoder.ends_with(" name=camdec"));
  const std::string chain =
      "queue ! rtph264depay name=camdepay request-keyframe=true wait-for-keyframe=true ! "
      "h264parse ! " +
      decoder +
      " ! videoconvert ! video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! queue name=shadeq "
      "max-size-buffers=1 leaky=downstream";
  const std::string preview =
      "queue name=prevq ! videorate drop-only=true max-rate=12 ! videoscale ! videoconvert ! "
      "video/x-raw,width=960,pixel-aspect-ratio=1/1 ! jpegenc quality=90 ! appsink "
      "name=camsink emit-signals=false sync=false async=false max-buffers=1 drop=true";
  EXPECT_EQ(inbound_camera_bin_description(false), chain + " ! " + preview);
  EXPECT_EQ(inbound_camera_bin_description(true),
            chain + " ! tee name=t t. ! " + preview +
                " t. ! queue name=vcamq ! videoscale ! videoconvert ! "
                "video/x-raw,format=BGRA,width=1280,height=720,pixel-aspect-ratio=1/1 ! appsink "
                "name=vcamsink emit-signals=false sync=false async=false max-buffers=1 drop=true");
}

// A test-picture sender through `payloader`.
struct Sender : testing::RtpSender {
  explicit Sender(const char* payloader)
      : RtpSender(std::string("videotestsrc is-live=true ! "
                              "video/x-raw,width=320,height=240,framerate=30/1 ! ") +
                  payloader + " name=pay") {}
};

TEST(InboundCamera, DecodesAndCountsButShowsNoPreviewToAClientWithoutTheCamera) {
  gst_init(nullptr, nullptr);
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  auto slot = std::make_shared<ClientSlot>();
  slot->client_id = "device-1";

  Sender vp8("vp8enc deadline=1 ! rtpvp8pay");
  const int before = vp8.children();
  on_inbound_camera_pad(vp8.pad, InboundPadContext{hub, slot, vp8.pipeline});
  EXPECT_EQ(vp8.children(), before);  // not a camera: no bin

  Sender h264(
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay "
      "config-interval=-1");
  on_inbound_camera_pad(h264.pad, InboundPadContext{hub, slot, h264.pipeline});
  ASSERT_EQ(h264.children(), 5);  // the decode bin joined the pipeline
  auto& preview = hub->area<surface::CameraPreview>();
  preview.note_request(std::chrono::steady_clock::now());
  ASSERT_NE(gst_element_set_state(h264.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto& c = hub->camera_inflow();
  EXPECT_TRUE(testkit::wait_for([&] {
    preview.note_request(std::chrono::steady_clock::now());
    return c.framed > 5 && c.decoded > 5;
  }));
  EXPECT_GT(c.arrived.load(), c.depayed.load() / 2);
  EXPECT_EQ(c.lost.load(), 0u);
  // No virtual camera on this system: the camera is never permitted, no picture is kept
  // and the virtual-camera counters stay still.
  EXPECT_FALSE(preview.latest());
  EXPECT_EQ(c.fed.load(), 0u);
  EXPECT_EQ(c.blocked.load(), 0u);
}

}  // namespace
}  // namespace orvane::webrtc
