// The geometry that following windows shares: the window-id grammar, the uncovered parts
// of a rectangle, the windows over an area and the window areas of a display, and the
// comparison of two window arrangements. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "orvane/json/value.hpp"

namespace orvane::window_track {

// x, y, width, height in physical screen pixels.
using Rect = base::RealRect;

// The window of a "window:" source: the prefix, an optional "+", then only decimal digits
// fitting 32 bits. Anything else (a bare prefix, a lone sign, a minus, an overflow) is none.
std::optional<std::uint32_t> parse_window_source(std::string_view id);
std::string window_source_id(std::uint32_t window);

// Whether a and b share an area of positive size (touching edges do not).
bool overlaps(const Rect& a, const Rect& b);

// The sorted cut positions strictly between low and high, with low and high, each once
// (values closer than the float epsilon count as one).
std::vector<double> edge_stops(double low, double high, std::vector<double> values);

// What of `target` none of `others` covers, as few merged rectangles; rectangles
// narrower or shorter than 2 px are dropped. No overlapping other: `target` itself.
std::vector<Rect> visible_rects(const Rect& target, const std::vector<Rect>& others);

// The summed area of rectangles.
double area_of(const std::vector<Rect>& rects);

// One visible window of another program, topmost first in the lists below.
struct ShownWindow {
  std::optional<std::string> app;
  std::optional<std::string> title;
  Rect rect;
  std::uint32_t window = 0;
};

struct WindowInRect {
  std::string name;             // app, else title, else "Window"
  std::vector<Rect> covered_by;  // the parts of the area the windows above it take
  std::optional<std::string> title;  // only when it differs from the name
  Rect rect;                    // the window
  Rect intersection;            // the window's part of the area
  std::uint32_t window = 0;
};
// The windows that meet `rect`, in order, each with the intersections of those above it.
std::vector<WindowInRect> windows_in_rect(const Rect& rect, const std::vector<ShownWindow>& windows);

// A window area of a display: fractions of the display's rectangle.
struct WindowArea {
  std::string id;  // "window:N"
  std::string label;
  std::optional<std::string> second;
  Rect fraction;
  // {"kind": "window", "id", "label", "second", "rect": [x, y, w, h]}
  json::Value to_json() const;
};
// At most 12 window areas of the display `display`: windows at least 96 x 96 on it, at
// least half on it, at least 40 % of their part uncovered; near-equal areas once.
std::vector<WindowArea> display_window_areas(const Rect& display,
                                             const std::vector<ShownWindow>& windows);

// One window of a settled arrangement.
struct ArrangedWindow {
  Rect rect;
  std::uint32_t window = 0;
  bool opaque = true;
  bool operator==(const ArrangedWindow&) const = default;
};
struct WindowShift {
  std::uint32_t window = 0;
  double dx = 0, dy = 0;
  bool operator==(const WindowShift&) const = default;
};
// The windows that only moved, when every window kept its place in the order, its size
// (within 0.5 px) and its opacity, and no moved window overlaps another before or after.
std::optional<std::vector<WindowShift>> translated_windows(const std::vector<ArrangedWindow>& now,
                                                           const std::vector<ArrangedWindow>& before);
// The windows that appeared, went or changed, and every window over what they cover,
// ascending.
std::vector<std::uint32_t> changed_windows(const std::vector<ArrangedWindow>& now,
                                           const std::vector<ArrangedWindow>& before);

// Rounds half away from zero to a saturated 32-bit integer (NaN gives 0).
std::int32_t round_saturated(double v);
std::int64_t round_saturated_64(double v);

}  // namespace orvane::window_track
