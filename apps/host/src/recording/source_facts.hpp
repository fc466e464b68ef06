// What a recording asks of the desktop about its source, and of the webcam overlay about the
// webcam: late-bound, filled at start-up by the areas that know.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/json/value.hpp"
#include "orvane/recording/camera_placement.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "recording/webcam.hpp"
#include "wiring/slots.hpp"

namespace orvane::recording {

// (application, window title) a capture of the source shows.
using SourceTitleAndApp =
    std::function<std::pair<std::optional<std::string>, std::optional<std::string>>(
        std::string_view source_id)>;
// The source's rectangle on the screen: a window's for "window:N", a display's otherwise.
using SourceRectLookup =
    std::function<std::optional<screen_capture::SourceRect>(std::string_view source_id)>;

// The webcam overlay as a recording reads it (see recording/webcam_overlay.hpp for its rules):
// WebcamOverlayConfig, shared with the camera placements of an export.

// The effective overlay configuration and the running webcam capture (none when none runs).
struct WebcamOverlayState {
  WebcamOverlayConfig config;
  std::shared_ptr<Webcam> running;
};
using WebcamOverlayReader = std::function<WebcamOverlayState()>;
// Whether a recording is armed (counting down to its start).
using RecordingArmed = std::function<bool()>;
// Shows the outline around a recorded area of a source (fractions of the source's picture,
// as {"x", "y", "width", "height"}), or closes it when given no source.
using RecordOutline =
    std::function<void(const std::optional<std::pair<std::string, json::Value>>& area)>;

namespace slots {
extern wiring::Slot<SourceTitleAndApp> source_title_and_app;  // recording.source_title_and_app
extern wiring::Slot<SourceRectLookup> source_rect;            // recording.source_rect
extern wiring::Slot<WebcamOverlayReader> webcam_overlay;      // recording.webcam_overlay
extern wiring::Slot<RecordOutline> record_outline;            // recording.record_outline
extern wiring::Slot<RecordingArmed> recording_armed;          // recording.recording_armed
}  // namespace slots

// The scale fields of a finished recording: frame pixels per screen pixel of the source's
// rectangle (1 without one, or with a zero frame or rectangle width), and per point (times
// the display scale at the rectangle's centre when known and above 0).
std::pair<double, double> recording_scales(std::uint32_t frame_width,
                                           const std::optional<screen_capture::SourceRect>& rect,
                                           std::optional<double> display_scale);

}  // namespace orvane::recording
