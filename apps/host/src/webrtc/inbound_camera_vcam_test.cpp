// A connected device's camera reaches the virtual camera: the inbound camera's decode bin
// publishes the client's decoded picture into the frame section, and the camera plug-in
// (orvanevcamsrc, loaded from the build's vcam-filter folder) streams it. This test program
// is built beside the desktop program, so that it ships the plug-in as the program does.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include "access/access.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "store/rows.hpp"
#include "webrtc/inbound_camera.hpp"
#include "webrtc/peer.hpp"
#include "webrtc/rtp_sender_testing.hpp"

namespace orvane::webrtc {
namespace {

using namespace std::chrono_literals;

TEST(InboundCameraVcam, AClientsCameraReachesTheOrvaneCamera) {
  testkit::TempDir home{"orvane-inbound-vcam"};
  testkit::EnvScope env;
  env.set("HOME", home.path().string());
  env.set("GST_PLUGIN_PATH", ORVANE_VCAM_DIR);
  env.set("GST_REGISTRY", (home.path() / "registry.bin").string());
  env.set("ORVANE_VCAM_TAG", "inbound-vcam-" + std::to_string(::getpid()));
  struct Cleanup {
    ~Cleanup() { platform::remove_vcam_sections(); }
  } cleanup;
  gst_init(nullptr, nullptr);

  hub::testing::HubHarness harness;
  auto hub = harness.open();
  ASSERT_TRUE(
      store::insert_device(*hub->store(), "device-1", "phone", "", std::nullopt, false).ok());
  ASSERT_TRUE(access::set_principal_setting(
                  *hub, access::Principal{"device-1", access::PrincipalKind::device},
                  access::PermissionResource::camera_microphone, access::PermissionSetting::allow)
                  .ok());
  ASSERT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::camera, true).ok());
  auto slot = std::make_shared<ClientSlot>();
  slot->client_id = "device-1";

  // The client sends a red picture.
  testing::RtpSender sender(
      "videotestsrc is-live=true pattern=red ! video/x-raw,width=320,height=240,framerate=30/1 ! "
      "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=15 ! rtph264pay "
      "config-interval=-1 name=pay");
  on_inbound_camera_pad(sender.pad, InboundPadContext{hub, slot, sender.pipeline});
  ASSERT_NE(gst_element_set_state(sender.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  auto& c = hub->camera_inflow();
  ASSERT_TRUE(testkit::wait_for([&] { return c.fed > 5; }, 30s)) << "fed " << c.fed.load();
  EXPECT_EQ(c.blocked.load(), 0u);

  // A camera application streams it.
  GError* err = nullptr;
  GstElement* camera =
      gst_parse_launch("orvanevcamsrc num-buffers=90 ! appsink name=out sync=false", &err);
  ASSERT_EQ(err, nullptr) << err->message;
  GstElement* out = gst_bin_get_by_name(GST_BIN(camera), "out");
  ASSERT_NE(gst_element_set_state(camera, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  bool red = false;
  while (!red) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 5 * GST_SECOND);
    if (!sample) break;
    GstMapInfo map;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
      const guint8* px = map.data + (360 * 1280 + 640) * 4;  // the middle, B G R A
      red = px[2] > 200 && px[1] < 60 && px[0] < 60;
      gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
  }
  EXPECT_TRUE(red) << "the Orvane Camera never showed the client's picture";
  gst_element_set_state(camera, GST_STATE_NULL);
  gst_object_unref(out);
  gst_object_unref(camera);
  gst_element_set_state(sender.pipeline, GST_STATE_NULL);
}

}  // namespace
}  // namespace orvane::webrtc
