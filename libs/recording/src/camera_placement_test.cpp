#include "orvane/recording/camera_placement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::recording {
namespace {

json::Value parse_json(const std::string& text) {
  return json::parse(text).value();
}

CameraPlacement placement(double at, std::string corner = "bottom-right", float size = 0.22f,
                          std::string shape = "rounded", float opacity = 1.0f,
                          std::optional<float> aspect = std::nullopt,
                          std::optional<float> radius = std::nullopt) {
  CameraPlacement p;
  p.at_secs = at;
  p.config.enabled = true;
  p.config.corner = std::move(corner);
  p.config.size = size;
  p.config.shape = std::move(shape);
  p.config.opacity = opacity;
  p.config.aspect = aspect;
  p.config.radius = radius;
  return p;
}

TEST(CameraPlacements, EventsReadWithTheirDefaults) {
  struct Case {
    std::string events;
    std::vector<CameraPlacement> want;
  };
  const Case cases[] = {
      {R"([{"on": false, "at_secs": 0}])", {}},
      {R"([{"on": true, "at_secs": 2}])", {placement(2)}},
      {R"([{"on": "true", "at_secs": 2}, {"on": 1, "at_secs": 3}, {"at_secs": 4}])", {}},
      {R"([{"on": true}, {"on": true, "at_secs": "5"}, {"on": true, "at_secs": null}])", {}},
      {R"([{"on": true, "at_secs": 1, "corner": "top-left", "size": 0.3, "shape": "circle",
            "opacity": 0.5, "aspect": 1.5, "radius": 0.25}])",
       {placement(1, "top-left", 0.3f, "circle", 0.5f, 1.5f, 0.25f)}},
      {R"([{"on": true, "at_secs": 1, "corner": "middle", "size": "big", "shape": "star",
            "opacity": null, "aspect": "wide", "radius": false}])",
       {placement(1)}},
      // Integers are numbers too; events keep their order.
      {R"([{"on": true, "at_secs": 7, "size": 1}, {"on": false, "at_secs": 8},
           {"on": true, "at_secs": 0.5, "corner": "top-right"}])",
       {placement(7, "bottom-right", 1.0f), placement(0.5, "top-right")}},
      {R"({"on": true, "at_secs": 2})", {}},
      {R"([1, null, "x", {"on": true, "at_secs": 2}])", {placement(2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.events);
    EXPECT_EQ(parse_camera_events(parse_json(c.events)), c.want);
  }
}

struct Clip {
  std::string path;
  std::vector<CameraPlacement> placements;
};

TEST(CameraPlacements, PlayDocumentLevelAndOverride) {
  const json::Value track = parse_json(
      R"({"schema": "orvane/track.camera@1", "events": [
           {"at_secs": 0, "on": true, "opacity": 0.8, "size": 0.9, "shape": "circle"},
           {"at_secs": 3, "on": false}]})");
  struct Case {
    std::string play;
    std::string camera_entry;  // empty: the recorded track
    bool clips;                // whether the export shows the camera
    std::vector<CameraPlacement> want;
  };
  const Case cases[] = {
      // Without a camera channel the level is 1 and the track stands, its size unclamped.
      {R"({})", "", true, {placement(0, "bottom-right", 0.9f, "circle", 0.8f)}},
      {R"({"channels": {"mic": {"on": false, "level": 0}}})",
       "",
       true,
       {placement(0, "bottom-right", 0.9f, "circle", 0.8f)}},
      {R"({"channels": {"camera": {"on": true, "level": 0.5}}})",
       "",
       true,
       {placement(0, "bottom-right", 0.9f, "circle", 0.4f)}},
      {R"({"channels": {"camera": {"on": true, "level": 3}}})",
       "",
       true,
       {placement(0, "bottom-right", 0.9f, "circle", 1.0f)}},
      {R"({"channels": {"camera": {"on": false, "level": 1}}})", "", false, {}},
      {R"({"channels": {"camera": {"on": true, "level": 0}}})", "", false, {}},
      {R"({"channels": {"camera": {"on": true, "level": -2}}})", "", false, {}},
      // The override takes corner and size (held to 0.1 … 0.5); the rest stays the track's.
      {R"({"camera": {"corner": "top-left", "size": 0.9}})",
       "",
       true,
       {placement(0, "top-left", 0.5f, "circle", 0.8f)}},
      {R"({"camera": {"corner": "top-right", "size": 0.01}})",
       "",
       true,
       {placement(0, "top-right", 0.1f, "circle", 0.8f)}},
      {R"({"camera": null})", "", true, {placement(0, "bottom-right", 0.9f, "circle", 0.8f)}},
      // No track, or one without events: every clip with no placements.
      {R"({})", "null", true, {}},
      {R"({})", R"({"schema": "orvane/track.camera@1"})", true, {}},
      {R"({})", R"({"events": [{"on": false, "at_secs": 0}]})", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.play + " " + c.camera_entry);
    const json::Value entry = c.camera_entry.empty() ? track : parse_json(c.camera_entry);
    const auto clips = camera_placements_from_document(
        parse_json(c.play), entry,
        std::vector<Clip>{{"a.cam0.mp4", {placement(9)}}, {"a.cam1.mp4", {}}});
    if (!c.clips) {
      EXPECT_TRUE(clips.empty());
      continue;
    }
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].path, "a.cam0.mp4");
    EXPECT_EQ(clips[1].path, "a.cam1.mp4");
    for (const auto& clip : clips) EXPECT_EQ(clip.placements, c.want);
  }
}

}  // namespace
}  // namespace orvane::recording
