// Where the webcam corner of a recording sits over time. The webcam clips are kept uncropped
// and unplaced; the `camera` track's events, with the play document's camera level and
// corner override, say where each clip is shown, how large, in which shape and how faded.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::recording {

// The webcam overlay's configuration. Sizes, opacities, aspects and radii are single
// precision.
struct WebcamOverlayConfig {
  bool enabled = false;
  std::optional<std::string> device_id;  // the camera's display name; none: the default camera
  std::string corner = "bottom-right";   // "top-left", "top-right", "bottom-left", "bottom-right"
  float size = 0.22f;                    // width as a fraction of the screen width
  std::string shape = "rounded";         // "rectangle", "rounded", "circle"
  float opacity = 1.0f;
  std::optional<float> aspect;         // width over height of the crop shown
  std::optional<float> radius;         // fraction of the picture's shorter side
  std::optional<json::Value> surface;  // the live surface on the camera picture
  bool operator==(const WebcamOverlayConfig&) const = default;
};

// From `at_secs` (capture seconds) on, the webcam is shown as `config` says (enabled, no
// device, no surface).
struct CameraPlacement {
  double at_secs = 0;
  WebcamOverlayConfig config;
  bool operator==(const CameraPlacement&) const = default;
};

// The placements of a `camera` track's events, in event order: one for each event whose
// `on` is true and whose `at_secs` is a number; members missing or of the wrong kind take
// their defaults ("bottom-right", 0.22, "rounded", opacity 1, no aspect, no radius).
std::vector<CameraPlacement> parse_camera_events(const json::Value& events);

// The placements every camera clip of an export carries, from the play document (its
// `channels` level of "camera" and its `camera` corner override) and the sidecar's `camera`
// track entry (null when absent); none when the play document leaves the camera at level 0
// or switched off, so that the export shows no camera.
std::optional<std::vector<CameraPlacement>> camera_placements_for_clips(
    const json::Value& play_document, const json::Value& camera_entry);

// The clips, each given the whole list of placements; no clips when the export shows no
// camera. `Clip` has a `placements` member.
template <class Clip>
std::vector<Clip> camera_placements_from_document(const json::Value& play_document,
                                                  const json::Value& camera_entry,
                                                  std::vector<Clip> clips) {
  auto placements = camera_placements_for_clips(play_document, camera_entry);
  if (!placements) return {};
  for (Clip& clip : clips) clip.placements = *placements;
  return clips;
}

}  // namespace orvane::recording
