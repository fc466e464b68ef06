// Screen geometry that several areas share: the scale of the monitor under a point, the
// side of a monitor its panel sits on, and how much of a HUD window's monitor the panels
// take ("hud_screen_bars").
#pragma once

#include <optional>
#include <string>

#include "orvane/json/value.hpp"
#include "window_track/services.hpp"

namespace orvane::window_track {

// The scale of the monitor under a physical point; none where no monitor is or its scale
// is not above 0.
std::optional<double> monitor_scale_at_point(const TrackServices& s, double x, double y);

// "bottom", "top", "left" or "right": the side where the work area of the monitor under
// the point is smaller than the monitor (bottom tried first), else the side a dock without
// strut hugs; none otherwise.
std::optional<std::string> taskbar_edge_at_point(const TrackServices& s, double x, double y);

// {"taskbarEdge": side or null, "bars": {"top", "bottom", "left", "right"}} for a window
// at (x, y) of that size: the monitor at its centre less its work area, in logical pixels.
// All zeros where anything cannot be read.
json::Value screen_bars_for_rect(const TrackServices& s, const Rect& window);
json::Value zero_screen_bars();

}  // namespace orvane::window_track
