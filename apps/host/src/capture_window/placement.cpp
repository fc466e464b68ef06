#include "capture_window/placement.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::capture_window {

Material window_material() {
  return Material::none;
}

WindowRect logical_bounds(const platform::shell::Monitor& m) {
  const double s = m.scale_factor > 0 ? m.scale_factor : 1.0;
  return WindowRect{m.position.x / s, m.position.y / s, m.size.width / s, m.size.height / s};
}

std::optional<WindowRect> logical_area_of_display(
    const std::vector<platform::shell::Monitor>& monitors, double x, double y, double width,
    double height) {
  const auto same = [](double a, double b) { return std::llround(a) == std::llround(b); };
  for (const auto& m : monitors) {
    if (same(m.position.x, x) && same(m.position.y, y) && same(m.size.width, width) &&
        same(m.size.height, height)) {
      return logical_bounds(m);
    }
  }
  return std::nullopt;
}

std::optional<WindowRect> monitor_at(const std::vector<platform::shell::Monitor>& monitors,
                                     double x, double y) {
  for (const auto& m : monitors) {
    const WindowRect r = logical_bounds(m);
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return r;
  }
  return std::nullopt;
}

WindowRect area_on_monitor(const WindowRect& monitor, const std::optional<WindowRect>& hud_area) {
  if (!hud_area) return monitor;
  const WindowRect& h = *hud_area;
  const bool within = h.x >= monitor.x && h.y >= monitor.y &&
                      h.x + h.width <= monitor.x + monitor.width &&
                      h.y + h.height <= monitor.y + monitor.height;
  return within ? h : monitor;
}

Frame logical_frame(const platform::shell::FrameExtents& extents, double scale) {
  const double s = scale > 0 ? scale : 1.0;
  return Frame{extents.left / s, extents.right / s, extents.top / s, extents.bottom / s};
}

WindowRect fit_rect_in_area(WindowRect rect, const std::optional<WindowRect>& area,
                            const Frame& frame) {
  if (!area) {
    rect.width = std::max(rect.width, kMinWidth);
    rect.height = std::max(rect.height, kMinHeight);
    return rect;
  }
  const WindowRect& a = *area;
  // What the area holds of the window's inside, within the frame.
  const double frame_w = frame.left + frame.right, frame_h = frame.top + frame.bottom;
  const double room_w = std::max(a.width - frame_w, 0.0);
  const double room_h = std::max(a.height - frame_h, 0.0);
  const double min_w = std::min(room_w, kMinWidth);
  const double min_h = std::min(room_h, kMinHeight);
  rect.width = std::min(room_w, std::max(rect.width, min_w));
  rect.height = std::min(room_h, std::max(rect.height, min_h));
  // The position is the frame's corner.
  rect.x = std::min(std::max(rect.x, a.x), a.x + std::max(room_w - rect.width, 0.0));
  rect.y = std::min(std::max(rect.y, a.y), a.y + std::max(room_h - rect.height, 0.0));
  return rect;
}

namespace {

double default_length(double area, double cap, double minimum) {
  const double share = std::min(kDefaultShare * area, cap);
  const double size = std::max(share, std::min(area, minimum));
  return std::isnan(size) ? share : size;
}

}  // namespace

WindowRect default_rect(const WindowRect& area, double offset) {
  WindowRect r;
  r.width = default_length(area.width, kDefaultCapWidth, kMinWidth);
  r.height = default_length(area.height, kDefaultCapHeight, kMinHeight);
  r.x = area.x + (area.width - r.width) / 2 + offset;
  r.y = area.y + (area.height - r.height) / 2 + offset;
  return r;
}

std::optional<WindowRect> placement_rect(const std::optional<WindowRect>& remembered,
                                         const std::optional<WindowRect>& area, std::size_t others,
                                         const Frame& frame) {
  const double offset = kCascadeStep * static_cast<double>(others);
  WindowRect rect;
  if (remembered) {
    rect = WindowRect{remembered->x + offset, remembered->y + offset, remembered->width,
                      remembered->height};
  } else if (area) {
    rect = default_rect(*area, offset);
  } else {
    return std::nullopt;
  }
  return fit_rect_in_area(rect, area, frame);
}

}  // namespace orvane::capture_window
