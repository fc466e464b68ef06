// The webcam pipeline on GStreamer test sources: a camera of one known colour reaches the
// preview JPEG, the recording frames and the virtual camera's frames in that colour; the
// branches are resized on request; the supervision threads end with the pipeline.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "camera/webcam_pipeline.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/image_file/image_file.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"

namespace orvane::camera {
namespace {

using namespace std::chrono_literals;

// A 1280x720 camera showing only the colour (R, G, B) = (0x20, 0x80, 0xc0).
constexpr const char* kColourCamera =
    "videotestsrc is-live=true pattern=solid-color foreground-color=0xff2080c0 ! "
    "capsfilter caps=video/x-raw,width=1280,height=720,framerate=30/1";

bool near(int a, int b) {
  return std::abs(a - b) <= 8;
}

// Whether every sampled BGRA pixel is the camera's colour.
bool bgra_is_colour(std::span<const std::uint8_t> b, std::size_t pixels) {
  if (b.size() < pixels * 4 || pixels == 0) return false;
  for (std::size_t i = 0; i < pixels; i += pixels / 97 + 1) {
    if (!near(b[i * 4], 0xc0) || !near(b[i * 4 + 1], 0x80) || !near(b[i * 4 + 2], 0x20))
      return false;
  }
  return true;
}

struct Seen {
  std::mutex mu;
  std::uint32_t width = 0, height = 0;
  bool colour = false;
  int frames = 0;
  void take(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> b) {
    std::lock_guard lock(mu);
    width = w;
    height = h;
    colour = bgra_is_colour(b, std::size_t(w) * h);
    ++frames;
  }
  std::pair<std::uint32_t, std::uint32_t> size() {
    std::lock_guard lock(mu);
    return {width, height};
  }
  bool coloured_frames() {
    std::lock_guard lock(mu);
    return frames > 2 && colour;
  }
};

Result<std::shared_ptr<Webcam>> colour_camera(bool with_vcam) {
  WebcamBuildOptions options;
  options.test_source = kColourCamera;
  return build_webcam_pipeline(std::nullopt, with_vcam, false, options);
}

TEST(WebcamPipelineMedia, AKnownColourReachesThePreviewTheRecordingAndTheVirtualCamera) {
  testkit::LogCapture logs;
  auto cam = colour_camera(true);
  ASSERT_TRUE(cam.ok()) << cam.error_text();
  Seen recording, vcam;
  const auto sub = (*cam)->frames()->subscribe(
      [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> b) {
        recording.take(w, h, b);
      });
  (*cam)->vcam_sink().install([&](std::uint32_t w, std::uint32_t h,
                                  std::span<const std::uint8_t> b) { vcam.take(w, h, b); });
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return recording.coloured_frames() && vcam.coloured_frames() && (*cam)->latest_preview();
      },
      30s));
  // The branches start at their small sides: 320 for the preview, 640 for the recording.
  EXPECT_EQ(recording.size(), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
  EXPECT_EQ(vcam.size(), (std::pair<std::uint32_t, std::uint32_t>{1280, 720}));
  const auto preview = (*cam)->latest_preview();
  EXPECT_EQ(preview->width, 320u);
  EXPECT_EQ(preview->height, 180u);
  auto decoded = platform::image_file::decode_picture_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(preview->jpeg.data()), preview->jpeg.size()),
      4096);
  ASSERT_TRUE(decoded.ok()) << decoded.error_text();
  ASSERT_EQ(decoded->width, 320u);
  const std::uint8_t* px = decoded->rgba.data() + (90 * 320 + 160) * 4;
  EXPECT_TRUE(near(px[0], 0x20) && near(px[1], 0x80) && near(px[2], 0xc0))
      << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
  EXPECT_EQ(logs.count("webcam first frame 320x180"), 1u);
  EXPECT_EQ(logs.count("webcam worker started (device=None)"), 1u);
  (*cam)->frames()->unsubscribe(sub);
}

// The preview branch encodes only the pictures asked for: one unasked to begin with, none over
// a second with nobody asking, then one after each ask (at most 15 a second), each answered
// with the newest made so far.
TEST(WebcamPipelineMedia, APreviewPictureIsMadeOnlyWhenAskedFor) {
  auto cam = colour_camera(false);
  ASSERT_TRUE(cam.ok()) << cam.error_text();
  ASSERT_TRUE(testkit::wait_for([&] { return (*cam)->previews_made() == 1; }, 30s));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ((*cam)->previews_made(), 1u);
  EXPECT_TRUE((*cam)->latest_preview().has_value());
  ASSERT_TRUE(testkit::wait_for([&] { return (*cam)->previews_made() == 2; }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ((*cam)->previews_made(), 2u);
  // Asked for 60 times a second for a second: no more than 15 or so are made.
  const auto first = (*cam)->previews_made();
  for (int i = 0; i < 60; ++i) {
    (void)(*cam)->latest_preview();
    std::this_thread::sleep_for(1000ms / 60);
  }
  const auto made = (*cam)->previews_made() - first;
  EXPECT_GE(made, 8u);
  EXPECT_LE(made, 16u);
}

// The virtual camera as a camera: "Orvane Camera" fed a known colour through its frame
// section (sections and GStreamer registry of the test's own) gives preview and recording
// frames in that colour.
TEST(WebcamPipelineMedia, TheOrvaneCameraFedAKnownColourGivesFramesInIt) {
  testkit::TempDir dir;
  testkit::EnvScope env;
  env.set("GST_PLUGIN_PATH", ORVANE_VCAM_DIR);
  env.set("GST_REGISTRY", (dir.path() / "registry.bin").string());
  env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
  env.set("ORVANE_VCAM_TAG", "camera-test-" + std::to_string(::getpid()));
  struct Sections {
    ~Sections() { platform::remove_vcam_sections(); }
  } sections;
  auto feed = platform::shm_vcam_feed();
  ASSERT_TRUE(feed->present());
  std::vector<std::uint8_t> frame(platform::kVcamFrameBytes);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = 0xc0;
    frame[i + 1] = 0x80;
    frame[i + 2] = 0x20;
    frame[i + 3] = 0xff;
  }
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    while (!stop) {
      feed->publish(frame);
      std::this_thread::sleep_for(20ms);
    }
  });
  struct Join {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Join() {
      stop = true;
      t.join();
    }
  } join{stop, publisher};

  WebcamBuildOptions options;
  options.test_source = "orvanevcamsrc";
  auto cam = build_webcam_pipeline(std::nullopt, false, false, options);
  ASSERT_TRUE(cam.ok()) << cam.error_text();
  Seen recording;
  const auto sub = (*cam)->frames()->subscribe(
      [&](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> b) {
        recording.take(w, h, b);
      });
  ASSERT_TRUE(testkit::wait_for(
      [&] { return recording.coloured_frames() && (*cam)->latest_preview(); }, 30s));
  const auto preview = (*cam)->latest_preview();
  auto decoded = platform::image_file::decode_picture_bytes(
      std::span(reinterpret_cast<const std::uint8_t*>(preview->jpeg.data()), preview->jpeg.size()),
      4096);
  ASSERT_TRUE(decoded.ok()) << decoded.error_text();
  const std::uint8_t* px =
      decoded->rgba.data() +
      (std::size_t(decoded->height / 2) * decoded->width + decoded->width / 2) * 4;
  EXPECT_TRUE(near(px[0], 0x20) && near(px[1], 0x80) && near(px[2], 0xc0))
      << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
  (*cam)->frames()->unsubscribe(sub);
}

TEST(WebcamPipelineMedia, RequestsResizeTheBranchesWithinTheCamerasSize) {
  testkit::LogCapture logs;
  auto cam = colour_camera(false);
  ASSERT_TRUE(cam.ok()) << cam.error_text();
  auto& webcam = **cam;
  // Asked before the branches deliver: applied once they do.
  webcam.set_preview_width(100u);
  webcam.set_preview_width(500u);  // the newer request wins
  webcam.request_bgra_width(1920);
  EXPECT_TRUE(webcam.bgra_width_pending());
  Seen recording;
  const auto sub =
      webcam.frames()->subscribe([&](std::uint32_t w, std::uint32_t h,
                                     std::span<const std::uint8_t> b) { recording.take(w, h, b); });
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto p = webcam.latest_preview();
        return recording.size().first == 1280 && p && p->width == 640;
      },
      30s));
  EXPECT_FALSE(webcam.bgra_width_pending());
  EXPECT_EQ(recording.size().second, 720u);
  EXPECT_EQ(webcam.latest_preview()->height, 360u);
  EXPECT_EQ(webcam.sizing().side(WebcamBranch::Preview), 640u);
  EXPECT_EQ(webcam.sizing().side(WebcamBranch::Recording), 1280u);
  EXPECT_EQ(logs.count("webcam Preview branch capture retuned to 640px"), 1u);
  EXPECT_EQ(logs.count("webcam Recording branch capture retuned to 1280px"), 1u);
  // After negotiation a request applies at once on the asking thread; the side already set
  // changes nothing and logs nothing.
  webcam.set_preview_width(2000u);
  EXPECT_EQ(webcam.sizing().side(WebcamBranch::Preview), 960u);
  webcam.set_preview_width(900u);
  EXPECT_EQ(logs.count("webcam Preview branch capture retuned to 960px"), 1u);
  webcam.request_bgra_width(0);
  EXPECT_EQ(webcam.sizing().side(WebcamBranch::Recording), 640u);
  ASSERT_TRUE(testkit::wait_for([&] { return recording.size().first == 640; }, 30s));
  webcam.frames()->unsubscribe(sub);
}

TEST(WebcamPipelineMedia, AnUnlistedCameraFallsBackToTheDefaultAndDroppingEndsTheThreads) {
  ::setenv(platform::kCameraTestVariable, "Desk Cam", 1);
  testkit::LogCapture logs;
  auto missing = build_webcam_pipeline(std::string("Nobody's Cam"), false);
  auto listed = build_webcam_pipeline(std::string("Desk Cam"), false);
  ::unsetenv(platform::kCameraTestVariable);
  ASSERT_TRUE(missing.ok()) << missing.error_text();
  ASSERT_TRUE(listed.ok()) << listed.error_text();
  EXPECT_EQ((*missing)->device(), "Nobody's Cam");
  EXPECT_EQ((*missing)->opened_name(), std::nullopt);
  EXPECT_EQ((*listed)->device(), "Desk Cam");
  EXPECT_EQ((*listed)->opened_name(), "Desk Cam");
  EXPECT_EQ(logs.count("webcam device Nobody's Cam not found — using the default camera"), 1u);
  EXPECT_EQ(logs.count("webcam worker started (device=Some(\"Desk Cam\"))"), 1u);
  ASSERT_TRUE(testkit::wait_for([&] { return (*listed)->latest_preview().has_value(); }, 30s));
  // Dropping joins the bus, watchdog and sizing threads; nothing is logged on the way.
  logs.take();
  missing->reset();
  listed->reset();
  for (const auto& line : logs.lines()) EXPECT_NE(line.level, log::Level::warn) << line.message;
}

TEST(WebcamPipelineMedia, ConsentDeniedFailsBeforeAnyElementIsMade) {
  struct Case {
    platform::PrivacyConsent consent;
    const char* text;
  } cases[] = {
      {platform::PrivacyConsent::UserDenied,
       "camera access not granted (Denied) — allow it in this computer's privacy settings"},
      {platform::PrivacyConsent::MachineDenied,
       "camera access not granted (Restricted) — allow it in this computer's privacy settings"},
  };
  for (const auto& c : cases) {
    WebcamBuildOptions options;
    options.consent = platform::memory_consent_store({{"webcam", c.consent}});
    options.test_source = kColourCamera;
    auto refused = build_webcam_pipeline(std::nullopt, false, false, options);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error_text(), c.text);
  }
}

// A camera that never delivers: one watchdog warning naming it after 5 s.
TEST(WebcamPipelineMedia, ACameraThatNeverDeliversIsReportedOnce) {
  testkit::LogCapture logs;
  WebcamBuildOptions options;
  // A live source that is never started delivers nothing.
  options.test_source =
      "videotestsrc is-live=true num-buffers=0 ! capsfilter caps=video/x-raw,width=320,height=240";
  auto cam = build_webcam_pipeline(std::nullopt, false, false, options);
  ASSERT_TRUE(cam.ok()) << cam.error_text();
  const std::string warning =
      "webcam default has produced no frames after 5s — the pipeline is running with no error, "
      "so the OS accepted the capture session but is not delivering: a virtual camera with "
      "nothing streaming into it, or camera access attributed to a different responsible process";
  ASSERT_TRUE(testkit::wait_for([&] { return logs.count(warning) == 1; }, 20s));
  cam->reset();
  EXPECT_EQ(logs.count(warning), 1u);
}

}  // namespace
}  // namespace orvane::camera
