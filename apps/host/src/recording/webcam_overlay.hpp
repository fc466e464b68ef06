// The webcam overlay's configuration: its normalisation, its JSON form, and the Hub's stored
// copy in the settings row "webcam_overlay" with its change event "webcam:changed".
#pragma once

#include <mutex>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"
#include "recording/source_facts.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::recording {

// Folds "rectangle" and "circle" into "rounded" with their own radius (and the circle's
// aspect 1), replaces non-finite sizes and opacities by their defaults and clamps them
// (0.1 … 0.5, 0.2 … 1.0), keeps an aspect only when finite and above 0, and clamps a finite
// radius into 0 … 0.5 (a non-finite one is dropped). Idempotent.
WebcamOverlayConfig normalize_webcam_overlay(WebcamOverlayConfig config);

// {"enabled", "deviceId" (null without one), "corner", "size", "shape", "opacity", then
// "aspect", "radius" and "surface" when present}.
json::Value to_json(const WebcamOverlayConfig& config);
// An object (keys in any order, others ignored, null read as absent for the optional keys)
// or an array of the values in key order with at least `enabled`. Not normalised.
Result<WebcamOverlayConfig> read_webcam_overlay(const json::Value& v);
// The same from JSON text, refusing a key given twice.
Result<WebcamOverlayConfig> read_webcam_overlay_text(std::string_view text);

// The Hub area: the stored, normalised configuration, loaded at start-up switched off.
struct WebcamOverlayArea {
  explicit WebcamOverlayArea(hub::Hub& hub);
  std::mutex mu;
  WebcamOverlayConfig config;
};

// The stored configuration.
WebcamOverlayConfig webcam_overlay(hub::Hub& hub);
// Normalises and stores the configuration: the row first, so that a row that cannot be
// written changes nothing and announces nothing; then memory, a running recording's camera
// track, and "webcam:changed".
Status set_webcam_overlay(hub::Hub& hub, const WebcamOverlayConfig& config);
// What a recording reads: the configuration and the overlay's running webcam capture (none
// while this program runs no overlay capture).
WebcamOverlayState webcam_overlay_state(hub::Hub& hub);

}  // namespace orvane::recording
