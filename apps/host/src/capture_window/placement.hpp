// Where a capture window opens and how large it is. Every rectangle here is in logical
// pixels (physical pixels divided by the display's scale factor); sizes are inner sizes and
// positions outer top-left corners.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "capture_window/capture_window_state.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::capture_window {

inline constexpr double kMinWidth = 720;
inline constexpr double kMinHeight = 420;
inline constexpr double kDefaultShare = 0.8;
inline constexpr double kDefaultCapWidth = 1440;
inline constexpr double kDefaultCapHeight = 920;
inline constexpr double kCascadeStep = 28;

// A window material behind a transparent page. This system has none to give: the page
// paints its own background.
enum class Material { none };
Material window_material();

// The monitor's whole bounds in logical pixels.
WindowRect logical_bounds(const platform::shell::Monitor& monitor);
// The first monitor, in the order given, whose logical bounds hold the point (left and top
// edges inside, right and bottom edges outside).
std::optional<WindowRect> monitor_at(const std::vector<platform::shell::Monitor>& monitors,
                                     double x, double y);

// The area of `monitor` a window is fitted into: the HUD's area (its display less the panels
// docked there) where that lies on the monitor, the whole monitor otherwise.
WindowRect area_on_monitor(const WindowRect& monitor, const std::optional<WindowRect>& hud_area);

// The logical bounds of the monitor whose physical bounds are exactly (x, y, width,
// height), rounded to whole pixels: how a display's screen rectangle meets its scale.
std::optional<WindowRect> logical_area_of_display(
    const std::vector<platform::shell::Monitor>& monitors, double x, double y, double width,
    double height);

// How far the window manager's frame reaches out from each side of a window's inside.
struct Frame {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
  bool operator==(const Frame&) const = default;
};
// The frame of a window given in the display's pixels, in logical pixels.
Frame logical_frame(const platform::shell::FrameExtents& extents, double scale);

// Keeps the rectangle, in the frame around it, inside the area: its inside at most what
// the area leaves within the frame, at least 720 × 420 where the area allows, and the frame
// moved in. Without an area only the minimum size applies.
WindowRect fit_rect_in_area(WindowRect rect, const std::optional<WindowRect>& area,
                            const Frame& frame = {});

// The default rectangle in an area: 80 % of the area, at most 1440 × 920 and at least
// 720 × 420 (or the area), centred, then moved by `offset` down and right.
WindowRect default_rect(const WindowRect& area, double offset);

// Where a window goes, given the remembered rectangle, the area it falls into, how many
// other capture windows are open (each moves it by 28 down and right) and the frame it stands
// in. None when there is neither a remembered rectangle nor an area: the window keeps what it
// was given.
std::optional<WindowRect> placement_rect(const std::optional<WindowRect>& remembered,
                                         const std::optional<WindowRect>& area, std::size_t others,
                                         const Frame& frame = {});

}  // namespace orvane::capture_window
