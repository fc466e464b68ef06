#include "recording/webcam_overlay.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "recording/audio_settings.hpp"

namespace orvane::recording {
namespace {

// Reads, normalises and writes back; or the reading error.
std::string stored_form(const std::string& text) {
  auto r = read_webcam_overlay_text(text);
  return r.ok() ? json::write(to_json(normalize_webcam_overlay(*r))) : r.error_text();
}

TEST(WebcamOverlay, ReadsAndNormalisesTheRecord) {
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string defaults =
      R"("deviceId":null,"corner":"bottom-right","size":0.22,"shape":"rounded","opacity":1.0)";
  const std::vector<Case> cases = {
      {R"({"enabled":true})", R"({"enabled":true,)" + defaults + "}"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled":true,"enabled":false})", "duplicate field `enabled` at line 1 column 25"},
      {R"([false])", R"({"enabled":false,)" + defaults + "}"},
      {R"([true,"Cam","top-left",0.3])",
       R"({"enabled":true,"deviceId":"Cam","corner":"top-left","size":0.3,"shape":"rounded","opacity":1.0})"},
      {R"([])", "invalid length 0, expected struct WebcamOverlayConfig with 9 elements"},
      {R"([true,null,"top-left"])",
       R"({"enabled":true,"deviceId":null,"corner":"top-left","size":0.22,"shape":"rounded","opacity":1.0})"},
      {R"([true,null,"bottom-right",0.22,"rounded",1,null,null,null,1])",
       "invalid length 10, expected fewer elements in array"},
      {R"({"enabled":true,"corner":"Top-Left"})",
       "unknown variant `Top-Left` for `corner`, expected one of `top-left`, `top-right`, "
       "`bottom-left`, `bottom-right`"},
      {R"({"enabled":true,"corner":"middle"})",
       "unknown variant `middle` for `corner`, expected one of `top-left`, `top-right`, "
       "`bottom-left`, `bottom-right`"},
      {R"({"enabled":true,"shape":"star"})",
       "unknown variant `star` for `shape`, expected one of `rectangle`, `rounded`, `circle`"},
      {R"({"enabled":"yes"})", "invalid type for `enabled`, expected a boolean"},
      // A variant may also be written as a map of its name to null.
      {R"({"enabled":true,"corner":{"top-left":null}})",
       R"({"enabled":true,"deviceId":null,"corner":"top-left","size":0.22,"shape":"rounded","opacity":1.0})"},
      {R"({"enabled":true,"shape":{"rounded":1}})",
       "invalid type for `shape`, expected unit variant"},
      {R"({"enabled":true,"shape":{}})",
       "invalid length 0 for `shape`, expected map with a single key"},
      {R"({"enabled":true,"corner":1})", "invalid type for `corner`, expected string or map"},
      {R"({"enabled":true,"size":"big"})", "invalid type for `size`, expected a number"},
      // Shapes fold into "rounded" with their own radius (and the circle's aspect).
      {R"({"enabled":true,"shape":"circle"})",
       R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22,"shape":"rounded","opacity":1.0,"aspect":1.0,"radius":0.5})"},
      {R"({"enabled":true,"shape":"circle","radius":0.1,"aspect":2})",
       R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22,"shape":"rounded","opacity":1.0,"aspect":1.0,"radius":0.1})"},
      {R"({"enabled":true,"shape":"rectangle","aspect":0})",
       R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22,"shape":"rounded","opacity":1.0,"radius":0.0})"},
      {R"({"enabled":true,"aspect":-1,"radius":null,"surface":null})",
       R"({"enabled":true,)" + defaults + "}"},
      // Clamps.
      {R"({"enabled":false,"size":5,"opacity":0,"radius":2})",
       R"({"enabled":false,"deviceId":null,"corner":"bottom-right","size":0.5,"shape":"rounded","opacity":0.2,"radius":0.5})"},
      {R"({"enabled":false,"size":0,"radius":-1,"aspect":1.5,"surface":{"id":"blur"},"x":1})",
       R"({"enabled":false,"deviceId":null,"corner":"bottom-right","size":0.1,"shape":"rounded","opacity":1.0,"aspect":1.5,"radius":0.0,"surface":{"id":"blur"}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_form(c.text), c.want) << c.text;
}

TEST(WebcamOverlay, ReadsAShapeStraightFromText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t\r\n\"circle\"", "circle"},
      {R"({"rounded":null})", "rounded"},
      {R"("oval")",
       "unknown variant `oval` for `shape`, expected one of `rectangle`, `rounded`, "
       "`circle`"},
      {R"({"circle":null,"circle":null})", "duplicate field `circle` at line 1 column 23"},
      {"3", "invalid type for `shape`, expected string or map"},
  };
  for (const auto& [text, want] : cases) {
    const auto read = read_webcam_shape_text(text);
    EXPECT_EQ(read.ok() ? *read : read.error_text(), want) << text;
  }
}

TEST(WebcamOverlay, NormalisationReplacesNonFiniteValuesAndIsIdempotent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  WebcamOverlayConfig c;
  c.size = nan;
  c.opacity = inf;
  c.aspect = inf;
  c.radius = nan;
  const auto n = normalize_webcam_overlay(c);
  EXPECT_EQ(n.size, 0.22f);
  EXPECT_EQ(n.opacity, 1.0f);
  EXPECT_FALSE(n.aspect);
  EXPECT_FALSE(n.radius);
  WebcamOverlayConfig circle;
  circle.shape = "circle";
  circle.aspect = std::numeric_limits<float>::denorm_min();
  const auto once = normalize_webcam_overlay(circle);
  EXPECT_EQ(normalize_webcam_overlay(once), once);
  WebcamOverlayConfig tiny;
  tiny.aspect = std::numeric_limits<float>::denorm_min();
  EXPECT_TRUE(normalize_webcam_overlay(tiny).aspect);
}

TEST(WebcamOverlay, StoresTheRowAndStartsSwitchedOff) {
  hub::testing::HubHarness harness;
  WebcamOverlayConfig c;
  c.enabled = true;
  c.device_id = "USB Cam";
  c.corner = "top-left";
  c.shape = "circle";
  const std::string stored =
      R"({"enabled":true,"deviceId":"USB Cam","corner":"top-left","size":0.22,"shape":"rounded","opacity":1.0,"aspect":1.0,"radius":0.5})";
  {
    auto hub = harness.open();
    ASSERT_TRUE(set_webcam_overlay(*hub, c).ok());
    EXPECT_EQ(json::write(to_json(webcam_overlay(*hub))), stored);
    EXPECT_EQ(harness.row("webcam_overlay"), stored);
    EXPECT_EQ(harness.sink->events().back().name, "webcam:changed");
    EXPECT_EQ(harness.sink->events().back().payload, stored);

    // A row that cannot be written changes nothing and announces nothing.
    const auto before = harness.sink->events().size();
    harness.refuse_setting_writes();
    WebcamOverlayConfig off;
    EXPECT_FALSE(set_webcam_overlay(*hub, off).ok());
    EXPECT_EQ(json::write(to_json(webcam_overlay(*hub))), stored);
    EXPECT_EQ(harness.sink->events().size(), before);
    harness.allow_setting_writes();
  }
  // After a restart every choice is kept but the overlay is off.
  auto again = harness.open();
  auto want = normalize_webcam_overlay(c);
  want.enabled = false;
  EXPECT_EQ(webcam_overlay(*again), want);
}

TEST(WebcamOverlay, AnUnreadableRowGivesTheDefaults) {
  hub::testing::HubHarness harness;
  {
    auto hub = harness.open();
    ASSERT_TRUE(hub->write_setting("webcam_overlay", "{not json").ok());
  }
  auto again = harness.open();
  EXPECT_EQ(webcam_overlay(*again), WebcamOverlayConfig{});
}

using namespace std::chrono_literals;

// The overlay's webcams are memory webcams named as asked; `refuse` makes opening fail.
struct Cameras {
  std::mutex mu;
  std::vector<std::string> opened;  // "open <name>" in order
  std::vector<std::weak_ptr<MemoryWebcam>> made;
  bool refuse = false;
  WebcamOpener opener() {
    return [this](const std::optional<std::string>& device) -> Result<std::shared_ptr<Webcam>> {
      std::lock_guard lock(mu);
      opened.push_back("open " + device.value_or("default"));
      if (refuse) return fail("no camera named \"" + device.value_or("") + "\" is connected");
      auto cam = std::make_shared<MemoryWebcam>(device, device.value_or("Built-in Camera"));
      made.push_back(cam);
      return std::shared_ptr<Webcam>(cam);
    };
  }
};

WebcamOverlayConfig overlay_on(std::optional<std::string> device = std::nullopt) {
  WebcamOverlayConfig c;
  c.enabled = true;
  c.device_id = std::move(device);
  return c;
}

TEST(WebcamOverlayCapture, RunsWhilePreviewedAndStopsAfterTheLastPoll) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  Cameras cams;
  hub->area<WebcamOverlayArea>().open = cams.opener();
  testkit::LogCapture logs;

  // Switched on with nothing recording, armed or previewed: no camera opens.
  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on()).ok());
  EXPECT_FALSE(webcam_handles(*hub));
  EXPECT_EQ(webcam_preview_answer(watch_webcam_preview(*hub, 640u)), json::Value(nullptr));
  auto cam = webcam_handles(*hub);
  ASSERT_TRUE(cam);
  EXPECT_EQ(cam->opened_name(), "Built-in Camera");
  // A frame gives the preview at the width asked for, and a recording's subscriber gets the
  // same frames beside it.
  std::atomic<int> seen{0};
  const auto id = cam->frames()->subscribe(
      [&](std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) { ++seen; });
  static_cast<MemoryWebcam&>(*cam).frame(1280, 720);
  EXPECT_EQ(seen.load(), 1);
  cam->frames()->unsubscribe(id);
  const auto answer = webcam_preview_answer(watch_webcam_preview(*hub, 640u));
  ASSERT_TRUE(answer.is_object()) << json::write(answer);
  EXPECT_EQ(answer["width"], 640);
  EXPECT_EQ(answer["height"], 360);
  EXPECT_TRUE(answer["dataUrl"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));

  // Nobody polls any more: the watcher stops the capture.
  cam.reset();
  ASSERT_TRUE(testkit::wait_for([&] { return !webcam_handles(*hub); }, 5s));
  EXPECT_EQ(logs.count("webcam capture stopping (no recording armed or running)"), 1u);
  std::lock_guard lock(cams.mu);
  EXPECT_EQ(cams.opened, std::vector<std::string>{"open default"});
}

TEST(WebcamOverlayCapture, TheLargestWidthAskedForWithinTheHoldWins) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  Cameras cams;
  auto& area = hub->area<WebcamOverlayArea>();
  area.open = cams.opener();
  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on()).ok());
  (void)watch_webcam_preview(*hub, 640u);
  (void)watch_webcam_preview(*hub, 320u);
  {
    std::lock_guard lock(area.preview_mu);
    EXPECT_EQ(area.wanted_width->first, 640u);
    area.wanted_width->second -= kPreviewHold;  // asked for long ago
  }
  (void)watch_webcam_preview(*hub, 320u);
  std::lock_guard lock(area.preview_mu);
  EXPECT_EQ(area.wanted_width->first, 320u);
}

TEST(WebcamOverlayCapture, SwitchesCamerasAndStopsWhenDisabledOrWhenACameraFails) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  Cameras cams;
  hub->area<WebcamOverlayArea>().open = cams.opener();
  testkit::LogCapture logs;
  std::atomic<bool> armed{true};
  wiring::ScopedFill armed_fill(slots::recording_armed, [&] { return armed.load(); });

  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on("Cam A")).ok());
  auto a = webcam_handles(*hub);
  ASSERT_TRUE(a);
  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on("Cam A")).ok());
  EXPECT_EQ(webcam_handles(*hub), a);  // the same camera keeps running
  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on("Cam B")).ok());
  EXPECT_EQ(webcam_handles(*hub)->device(), "Cam B");
  a.reset();
  {
    std::lock_guard lock(cams.mu);
    EXPECT_TRUE(cams.made[0].expired());
  }
  // Preview width: the overlay's size on the widest display (1920 without one).
  EXPECT_EQ(overlay_preview_width(0.22f, widest_display_width(*hub)), 422u);
  EXPECT_EQ(overlay_preview_width(-1.0f, 1920), 0u);
  EXPECT_EQ(overlay_preview_width(1e30f, 1920), 4294967295u);

  {
    std::lock_guard lock(cams.mu);
    cams.refuse = true;
  }
  ASSERT_TRUE(set_webcam_overlay(*hub, overlay_on("Cam C")).ok());
  EXPECT_FALSE(webcam_handles(*hub));
  EXPECT_EQ(watch_webcam_preview(*hub, std::nullopt), std::nullopt);
  EXPECT_EQ(logs.count("webcam overlay capture failed to start: no camera named \"Cam C\" is "
                       "connected"),
            2u);
  {
    std::lock_guard lock(cams.mu);
    cams.refuse = false;
  }
  refresh_webcam(*hub);
  ASSERT_TRUE(webcam_handles(*hub));
  WebcamOverlayConfig off = overlay_on("Cam C");
  off.enabled = false;
  ASSERT_TRUE(set_webcam_overlay(*hub, off).ok());
  EXPECT_FALSE(webcam_handles(*hub));
  EXPECT_EQ(logs.count("webcam capture stopping (overlay disabled)"), 1u);
}

TEST(WebcamOverlayCapture, AnAgentsCameraRequestIsLaidOverUntilTheUserChangesTheOverlay) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  WebcamOverlayConfig stored;
  stored.radius = 0.1f;
  ASSERT_TRUE(set_webcam_overlay(*hub, stored).ok());
  const auto row = harness.row("webcam_overlay");
  AgentMediaRequest request;
  request.webcam = AgentWebcamRequest{std::nullopt, "top-left", "circle", std::nullopt};
  set_agent_media_request(*hub, request);
  EXPECT_EQ(
      json::write(to_json(webcam_overlay_effective(*hub))),
      R"({"enabled":true,"deviceId":null,"corner":"top-left","size":0.22,"shape":"rounded","opacity":1.0,"aspect":1.0,"radius":0.1})");
  EXPECT_EQ(harness.row("webcam_overlay"), row);
  ASSERT_TRUE(set_webcam_overlay(*hub, stored).ok());
  EXPECT_FALSE(take_agent_media_request(*hub));
  EXPECT_FALSE(webcam_overlay_effective(*hub).enabled);
}

}  // namespace
}  // namespace orvane::recording
