#include "recording/webcam_overlay.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "hub/test_support.hpp"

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
      {R"([])", "invalid length 0, expected struct WebcamOverlayConfig"},
      {R"({"enabled":true,"corner":"middle"})",
       "unknown variant `middle` for `corner`, expected one of `top-left`, `top-right`, "
       "`bottom-left`, `bottom-right`"},
      {R"({"enabled":true,"shape":"star"})",
       "unknown variant `star` for `shape`, expected one of `rectangle`, `rounded`, `circle`"},
      {R"({"enabled":"yes"})", "invalid type for `enabled`, expected a boolean"},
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

}  // namespace
}  // namespace orvane::recording
