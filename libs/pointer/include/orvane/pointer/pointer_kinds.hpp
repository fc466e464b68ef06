// The built-in ways of showing the pointer (the system pointer alone, a dot, a laser, an
// arrowhead), read from the pointer style text, and their painting onto a canvas at one
// moment as a pure function of a pointer history. Nothing is kept between frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/pointer/pointer_history.hpp"

namespace orvane::pointer {

inline constexpr std::string_view kDefaultPointerColour = "#E01B32";
inline constexpr std::string_view kPointerRim = "rgba(246,242,236,0.95)";

struct PointerKind {
  enum Kind { os, aim, laser, arrowhead, plugin };
  Kind kind = os;
  std::size_t plugin_index = 0;  // the cursor's index in the painter's list (plugin only)
  bool operator==(const PointerKind&) const = default;
};

// One cursor plugin of the painter's list as the style text sees it: its key and whether it
// has stopped after a fault.
struct CursorKey {
  std::string_view key;
  bool stopped = false;
};

// "os", "aim", "laser", "arrowhead" (exactly), the key of a listed cursor that has not
// stopped, else aim.
PointerKind parse_pointer_kind(std::string_view style, std::span<const CursorKey> cursors = {});

struct Point2 {
  double x = 0, y = 0;
};

// What lies under the drawing, for cursors that sample it: a picture of `width` x `height`
// pixels in which the canvas position p lies at p x scale + origin.
struct PointerBackdrop {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::uint32_t width = 0, height = 0;
  bool bgra = false;
  std::uint64_t id = 0;  // changes whenever the pixels do
  Point2 origin;
  double scale = 1;
};

// What every pointer painting receives.
struct PointerFrame {
  explicit PointerFrame(const PointerHistory& h) : history(h) {}

  const PointerHistory& history;
  double at_secs = 0;  // the moment drawn, on the history's clock
  Point2 at;           // the hotspot on the canvas, in canvas pixels
  Point2 origin;       // the pointer's position in the history's space
  double unit = 1;     // canvas pixels per point
  Point2 scale{1, 1};  // canvas pixels per history unit
  std::string colour;  // empty: the default colour
  double alpha = 1;
  std::optional<PointerBackdrop> backdrop;

  // A history position on the canvas.
  Point2 project(double x, double y) const {
    return {at.x + (x - origin.x) * scale.x, at.y + (y - origin.y) * scale.y};
  }
  std::string_view colour_or_default() const {
    return colour.empty() ? kDefaultPointerColour : std::string_view(colour);
  }
};

// 1 − (1 − x)², x clamped to 0..1.
double ease(double x);
// The angle difference taken into −π..π.
double wrap_angle(double a);

// Paints a built-in kind; os and plugin paint nothing.
void paint_builtin_pointer(PointerKind kind, canvas::Canvas2d& canvas, const PointerFrame& frame);
// Whether the kind's picture still changes with time without new events.
bool builtin_animating(PointerKind kind, const PointerHistory& history, double t);

void paint_dot(canvas::Canvas2d& canvas, Point2 centre, double radius, std::string_view colour,
               double alpha, double fill_share, double glow);

struct ArrowheadStyle {
  std::string_view colour;
  std::string_view rim;
  double alpha = 1;
  double unit = 1;
};
// The arrowhead glyph with its tip at `position`, turned by `angle` (0 points up), its wings
// spread by `left` and `right` (0..1); `size` in points (22 the full glyph).
void paint_arrowhead(canvas::Canvas2d& canvas, Point2 position, double angle, double left,
                     double right, const ArrowheadStyle& style, double size);

// The arrowhead's heading at the frame's moment, smoothed over the last 0.4 s.
double arrowhead_heading(const PointerFrame& frame);
// The wing spread (left, right) at t.
std::pair<double, double> arrowhead_wings(const PointerHistory& history, double t);

}  // namespace orvane::pointer
