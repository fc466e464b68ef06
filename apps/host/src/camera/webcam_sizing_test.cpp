// The branch sizing rule and the pipeline's fixed texts, without a camera.
#include <gtest/gtest.h>

#include "camera/webcam_pipeline.hpp"

namespace orvane::camera {
namespace {

TEST(WebcamSizing, WorkedValues) {
  struct Case {
    WebcamBranch branch;
    std::uint32_t request;
    std::optional<std::uint32_t> camera_side;
    std::uint32_t side;
  } cases[] = {
      // A 1280x720 camera.
      {WebcamBranch::Preview, 500, 1280, 640},
      {WebcamBranch::Preview, 2000, 1280, 960},
      {WebcamBranch::Recording, 1920, 1280, 1280},
      {WebcamBranch::Recording, 0, 1280, 640},
      // A 240x180 camera.
      {WebcamBranch::Preview, 100, 240, 240},
      // 0 is 1 and ends at the floor, or at a smaller camera.
      {WebcamBranch::Preview, 0, std::nullopt, 320},
      {WebcamBranch::Preview, 0, 200, 200},
      // The largest request saturates and ends at the ceiling, or at the camera.
      {WebcamBranch::Preview, 4294967295u, std::nullopt, 960},
      {WebcamBranch::Recording, 4294967295u, std::nullopt, 1920},
      {WebcamBranch::Recording, 4294967295u, 1600, 1600},
      // Exact multiples of 160 stay; others go up to the next one.
      {WebcamBranch::Recording, 800, std::nullopt, 800},
      {WebcamBranch::Recording, 801, std::nullopt, 960},
      // No known camera side: only the clamp.
      {WebcamBranch::Recording, 1921, std::nullopt, 1920},
      // A camera side below 3 becomes 2.
      {WebcamBranch::Preview, 320, 1, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retuned_side(c.branch, c.request, c.camera_side), c.side)
        << (c.branch == WebcamBranch::Preview ? "Preview " : "Recording ") << c.request;
  }
  EXPECT_EQ(branch_limits(WebcamBranch::Preview).start, 320u);
  EXPECT_EQ(branch_limits(WebcamBranch::Recording).start, 640u);
}

TEST(WebcamPipelineText, NeverHoldsADeviceAndAddsTheVirtualCameraBranch) {
  const std::string plain =
      "videoconvert ! video/x-raw,format=BGRA,pixel-aspect-ratio=1/1 ! tee name=raw raw. ! queue "
      "name=shadeq max-size-buffers=1 leaky=downstream ! tee name=t t. ! queue "
      "name=previewq max-size-buffers=1 leaky=downstream ! videoscale ! videoconvert ! "
      "capsfilter name=previewcaps ! jpegenc quality=80 ! appsink name=preview "
      "emit-signals=false sync=false async=false max-buffers=1 drop=true t. ! queue name=bgraq "
      "max-size-buffers=2 leaky=downstream ! videoscale ! capsfilter name=bgracaps ! appsink "
      "name=bgra emit-signals=false sync=false async=false max-buffers=1 drop=true";
  EXPECT_EQ(webcam_tail_description(false), plain);
  EXPECT_EQ(webcam_tail_description(true),
            plain +
                " raw. ! queue max-size-buffers=1 leaky=downstream ! videoconvert ! videoscale "
                "add-borders=true ! video/x-raw,format=BGRA,width=1280,height=720,"
                "pixel-aspect-ratio=1/1 ! queue name=vcamshadeq max-size-buffers=1 "
                "leaky=downstream ! appsink name=vcam emit-signals=false sync=false async=false "
                "max-buffers=1 drop=true");
}

TEST(WebcamDevices, FoundOnlyByTheExactName) {
  const std::vector<std::string> names = {"Desk Cam", "", "desk cam", "Desk Cam"};
  struct Case {
    std::string_view name;
    std::optional<std::size_t> index;
  } cases[] = {
      {"Desk Cam", 0},  // two of one name: the first in the monitor's order
      {"desk cam", 2},  // letter case counts
      {"", 1},          // the empty name matches only an empty display name
      {"Desk Cam ", std::nullopt},
      {"Desk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_device_by_name(names, c.name), c.index) << c.name;
  EXPECT_EQ(find_device_by_name({"Desk Cam"}, ""), std::nullopt);
}

TEST(WebcamFrameSink, AnInstalledCallbackReplacesTheOldOne) {
  FrameSink sink;
  std::vector<std::uint8_t> bytes(16, 7);
  sink.deliver(2, 2, bytes);  // nothing installed: nothing happens
  int first = 0, second = 0;
  sink.install([&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) { ++first; });
  sink.deliver(2, 2, bytes);
  sink.install([&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> b) {
    second += w == 2 && h == 2 && b.size() == 16;
  });
  sink.deliver(2, 2, bytes);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

}  // namespace
}  // namespace orvane::camera
