// The small shared rules: cropped take sizes, the artifact of an export, crash texts, the
// scale fields, webcam clip names and the webcam's BGRA width.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "recording/camera.hpp"
#include "recording/hub_recording.hpp"
#include "recording/session.hpp"
#include "recording/shared_rules.hpp"
#include "recording/source_facts.hpp"

namespace orvane::recording {
namespace {

using captures::NormRect;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// A recording is unseen only while a HUD window takes the pointer and the program's surfaces
// are cut out of the picture: with the HUD merely up, a click on the desktop is the
// recording's, and its press marks are drawn.
TEST(OwnWindowsUnseen, OnlyWhileAHiddenHudTakesThePointer) {
  struct Case {
    const char* name;
    UnseenInputs in;
    bool unseen;
  } cases[] = {
      {"the HUD up, hidden, the pointer elsewhere", {true, false, false}, false},
      {"the HUD up, hidden, taking the pointer", {true, true, false}, true},
      {"the HUD taking the pointer, captured with the picture", {true, true, true}, false},
      {"no HUD window", {false, true, false}, false},
      {"nothing at all", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(own_windows_unseen(c.in), c.unseen) << c.name;
}

TEST(CroppedFrameSize, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<NormRect> crop;
    std::uint32_t w, h;
    Size want;
  } cases[] = {
      {std::nullopt, 1920, 1080, {1920, 1080}},
      {NormRect{0.25, 0.1, 0.5, 0.6}, 3840, 2160, {1920, 1296}},
      {NormRect{0.1, 0.1, 0.0, 0.5}, 1920, 1080, {2, 540}},
      {NormRect{0.2, 0.2, 0.5, 0.5}, 1, 1, {1, 1}},
      {NormRect{1.0, 0.0, 0.5, 1.0}, 1920, 1080, {2, 1080}},  // left becomes W - 2
      {NormRect{0, 0, 1, 1}, 1920, 1080, {1920, 1080}},
      {NormRect{0, 0, 1, 1}, 1921, 1081, {1920, 1080}},
      {NormRect{nan, nan, 1, 1}, 640, 480, {640, 480}},
      {NormRect{0.5, 0.5, 0.5, 0.001}, 640, 480, {320, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(cropped_frame_size(c.crop, c.w, c.h), c.want);
}

TEST(ArtifactOfExport, FramedCroppedAndTrimmed) {
  ExportFacts framed;
  framed.framed_size = Size{0, 720};
  framed.crop = NormRect{0.25, 0.1, 0.5, 0.6};
  framed.width = 3840;
  framed.height = 2160;
  framed.trim_start = -2.0;
  auto a = artifact_of_export(framed);
  EXPECT_EQ(Size(a.width, a.height), Size(1, 720));
  EXPECT_EQ(a.start_secs, 0.0);

  ExportFacts cropped = framed;
  cropped.framed_size.reset();
  cropped.trim_start = 1.5;
  a = artifact_of_export(cropped);
  EXPECT_EQ(Size(a.width, a.height), Size(1920, 1296));
  EXPECT_EQ(a.start_secs, 1.5);
  cropped.trim_start.reset();
  EXPECT_EQ(artifact_of_export(cropped).start_secs, 0.0);
}

TEST(PanicMessage, TextsAndOtherPayloads) {
  auto crash = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return panic_message(std::current_exception());
    }
    return std::string();
  };
  EXPECT_EQ(crash([] { throw std::runtime_error("export " + std::to_string(7) + " broke"); }),
            "export 7 broke");
  EXPECT_EQ(crash([] { throw "fixed text"; }), "fixed text");
  EXPECT_EQ(crash([] { throw std::string("owned text"); }), "owned text");
  EXPECT_EQ(crash([] { throw 42; }), "a panic carrying no message");
  EXPECT_EQ(panic_message(nullptr), "a panic carrying no message");
}

TEST(RecordingScales, Table) {
  const screen_capture::SourceRect rect{0, 0, 960, 540};
  struct Case {
    std::uint32_t frame_width;
    std::optional<screen_capture::SourceRect> rect;
    std::optional<double> display;
    std::pair<double, double> want;
  } cases[] = {
      {1920, rect, 2.0, {2.0, 4.0}},
      {1920, rect, std::nullopt, {2.0, 2.0}},
      {1920, rect, 0.0, {2.0, 2.0}},
      {1920, std::nullopt, 2.0, {1.0, 1.0}},
      {0, rect, 1.5, {1.0, 1.5}},
      {1920, screen_capture::SourceRect{0, 0, 0, 540}, std::nullopt, {1.0, 1.0}},
  };
  for (const auto& c : cases) EXPECT_EQ(recording_scales(c.frame_width, c.rect, c.display), c.want);
}

TEST(WebcamClips, NamesAndBranchWidths) {
  EXPECT_EQ(camera_clip_path("/lib/.sources/capture-1.mp4", 0), "/lib/.sources/capture-1.cam0.mp4");
  EXPECT_EQ(camera_clip_path("/lib/.sources/capture-1.mp4", 12),
            "/lib/.sources/capture-1.cam12.mp4");
  struct Case {
    std::uint32_t wanted;
    std::optional<std::uint32_t> larger;
    std::uint32_t want;
  } cases[] = {
      {1920, std::nullopt, 1920}, {1921, std::nullopt, 1920}, {100, std::nullopt, 640},
      {700, std::nullopt, 800},   {1920, 1280u, 1280},        {1920, 640u, 640},
      {1920, 0u, 1920},
  };
  for (const auto& c : cases) EXPECT_EQ(bgra_branch_width(c.wanted, c.larger), c.want);
}

TEST(CameraState, OnCarriesThePlacementOffCarriesNone) {
  WebcamOverlayConfig config;
  config.enabled = true;
  config.corner = "top-left";
  config.shape = "circle";
  config.size = 0.3f;
  config.opacity = 0.8f;
  config.radius = 12.0f;
  const CameraState on = camera_state_of(config, true);
  EXPECT_TRUE(on.on);
  EXPECT_EQ(on.corner, "top-left");
  EXPECT_EQ(on.shape, "circle");
  EXPECT_EQ(on.size, 0.3f);
  EXPECT_EQ(on.opacity, 0.8f);
  EXPECT_FALSE(on.aspect.has_value());
  EXPECT_EQ(on.radius, 12.0f);
  const CameraState off = camera_state_of(config, false);
  EXPECT_FALSE(off.on);
  EXPECT_FALSE(off.corner || off.shape || off.size || off.opacity || off.radius);
}

}  // namespace
}  // namespace orvane::recording
