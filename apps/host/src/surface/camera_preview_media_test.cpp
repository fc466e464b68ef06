#include <gtest/gtest.h>

#include <atomic>

#include "orvane/testkit/wait.hpp"
#include "platform/media_sink/media_sink.hpp"
#include "surface/camera_preview.hpp"

namespace orvane::surface {
namespace {

using namespace std::chrono_literals;

TEST(CameraPreviewSink, StoresJpegPicturesWhilePermittedAndClearsWhenNot) {
  CameraPreview store;
  std::atomic<bool> permitted{true};
  std::function<bool()> may = [&] { return permitted.load(); };
  auto pipeline = platform::start_sink_pipeline(
      "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=30/1 ! jpegenc ! "
      "appsink name=camsink",
      kCameraSinkName,
      [&](platform::SinkSample sample) { on_camera_preview_sample(store, may, std::move(sample)); });
  ASSERT_TRUE(pipeline.ok()) << pipeline.error_text();

  ASSERT_TRUE(testkit::wait_for([&] { return store.latest().has_value(); }, 10s));
  const auto picture = *store.latest();
  ASSERT_GE(picture.bytes.size(), 4u);
  EXPECT_EQ(picture.bytes[0], 0xFF);  // a JPEG picture
  EXPECT_EQ(picture.bytes[1], 0xD8);
  EXPECT_EQ(picture.width, 320);
  EXPECT_EQ(picture.height, 240);

  permitted = false;
  EXPECT_TRUE(testkit::wait_for([&] { return !store.latest().has_value(); }, 10s));
}

TEST(CameraPreviewSink, SamplesWithoutSizeOrBytesStoreWhatTheyHave) {
  CameraPreview store;
  std::function<bool()> may = [] { return true; };
  on_camera_preview_sample(store, may, {std::vector<std::uint8_t>{1, 2}, 0, 0});
  ASSERT_TRUE(store.latest());
  EXPECT_EQ(store.latest()->width, 0);
  on_camera_preview_sample(store, may, {std::nullopt, 10, 10});
  EXPECT_EQ(store.latest()->bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(platform::start_sink_pipeline("videotestsrc ! fakesink name=camsink", "camsink",
                                             [](platform::SinkSample) {})
                   .ok());
}

}  // namespace
}  // namespace orvane::surface
