#include <algorithm>

#include "platform/window_track/window_track.hpp"

namespace orvane::platform {
namespace {

// Whether the span [start, end] (inclusive, as struts give it) meets [low, high).
bool span_meets(std::int64_t start, std::int64_t end, std::int64_t low, std::int64_t high) {
  return start < high && end >= low;
}

}  // namespace

base::IntRect work_area_of_monitor(const base::IntRect& m, const PanelLayout& layout) {
  std::int64_t left = m.x, top = m.y;
  std::int64_t right = static_cast<std::int64_t>(m.x) + m.width;
  std::int64_t bottom = static_cast<std::int64_t>(m.y) + m.height;
  const std::int64_t screen_right = static_cast<std::int64_t>(layout.screen.x) + layout.screen.width;
  const std::int64_t screen_bottom = static_cast<std::int64_t>(layout.screen.y) + layout.screen.height;
  for (const auto& p : layout.panels) {
    if (!p.has_strut) continue;
    if (p.left > 0 && span_meets(p.left_start, p.left_end, m.y, m.y + m.height)) {
      const std::int64_t edge = layout.screen.x + p.left;
      if (edge > m.x) left = std::max(left, std::min<std::int64_t>(edge, m.x + m.width));
    }
    if (p.right > 0 && span_meets(p.right_start, p.right_end, m.y, m.y + m.height)) {
      const std::int64_t edge = screen_right - p.right;
      if (edge < m.x + m.width) right = std::min(right, std::max<std::int64_t>(edge, m.x));
    }
    if (p.top > 0 && span_meets(p.top_start, p.top_end, m.x, m.x + m.width)) {
      const std::int64_t edge = layout.screen.y + p.top;
      if (edge > m.y) top = std::max(top, std::min<std::int64_t>(edge, m.y + m.height));
    }
    if (p.bottom > 0 && span_meets(p.bottom_start, p.bottom_end, m.x, m.x + m.width)) {
      const std::int64_t edge = screen_bottom - p.bottom;
      if (edge < m.y + m.height) bottom = std::min(bottom, std::max<std::int64_t>(edge, m.y));
    }
  }
  return {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
          static_cast<std::int32_t>(std::max<std::int64_t>(0, right - left)),
          static_cast<std::int32_t>(std::max<std::int64_t>(0, bottom - top))};
}

std::optional<std::string> dock_edge_of_monitor(const base::IntRect& m, const PanelLayout& layout) {
  const std::int64_t mr = static_cast<std::int64_t>(m.x) + m.width;
  const std::int64_t mb = static_cast<std::int64_t>(m.y) + m.height;
  for (const auto& p : layout.panels) {
    if (!p.dock) continue;
    const auto& r = p.rect;
    const std::int64_t rr = static_cast<std::int64_t>(r.x) + r.width;
    const std::int64_t rb = static_cast<std::int64_t>(r.y) + r.height;
    const std::int64_t cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    if (cx < m.x || cx >= mr || cy < m.y || cy >= mb) continue;
    const bool across = r.width >= r.height;
    if (across && rb >= mb) return "bottom";
    if (across && r.y <= m.y) return "top";
    if (!across && r.x <= m.x) return "left";
    if (!across && rr >= mr) return "right";
  }
  return std::nullopt;
}

}  // namespace orvane::platform
