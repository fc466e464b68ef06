#include "capture_shot/ui_windows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "capture_shot/text_reading.hpp"
#include "platform/ax_tree/ax_service.hpp"

namespace orvane::capture_shot {
namespace {

// A coordinate as a whole number: NaN is 0, values past the range the nearest limit.
std::int64_t whole(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

platform::ScreenRect screen_rect_of(double left, double top, double right, double bottom) {
  auto clamp32 = [](double v) {
    return static_cast<std::int32_t>(std::clamp(std::round(v), -2.0e9, 2.0e9));
  };
  const std::int32_t x = clamp32(left), y = clamp32(top);
  return {x, y, clamp32(right) - x, clamp32(bottom) - y};
}

}  // namespace

// ---- from live trees ----

std::array<std::int64_t, 4> picture_box(const std::array<double, 4>& rect,
                                        const CaptureGeometry& g) {
  const double sx = g.width > 0 ? g.pixel_width / g.width : 0.0;
  const double sy = g.height > 0 ? g.pixel_height / g.height : 0.0;
  const double left = std::floor((rect[0] - g.x) * sx);
  const double top = std::floor((rect[1] - g.y) * sy);
  const double right = std::ceil((rect[0] + rect[2] - g.x) * sx);
  const double bottom = std::ceil((rect[1] + rect[3] - g.y) * sy);
  const std::int64_t x = whole(left), y = whole(top);
  return {x, y, whole(right - left), whole(bottom - top)};
}

bool rect_visible(const std::array<double, 4>& rect, const std::array<double, 4>& clip,
                  const std::vector<std::array<double, 4>>& occluders) {
  const double left = std::max(rect[0], clip[0]);
  const double top = std::max(rect[1], clip[1]);
  const double right = std::min(rect[0] + rect[2], clip[0] + clip[2]);
  const double bottom = std::min(rect[1] + rect[3], clip[1] + clip[3]);
  if (!(right > left) || !(bottom > top)) return false;
  std::vector<platform::ScreenRect> covering;
  covering.reserve(occluders.size());
  for (const auto& o : occluders) {
    covering.push_back(screen_rect_of(o[0], o[1], o[0] + o[2], o[1] + o[3]));
  }
  const auto parts = visible_rects(screen_rect_of(left, top, right, bottom), covering);
  return std::any_of(parts.begin(), parts.end(),
                     [](const platform::ScreenRect& p) { return p.width > 0 && p.height > 0; });
}

std::optional<UiNode> ui_node_from_ax_node(const platform::ax::AxNode& node,
                                           const CaptureGeometry& geometry,
                                           const std::array<double, 4>& clip,
                                           const std::vector<std::array<double, 4>>& occluders) {
  std::vector<UiNode> kept;
  for (const auto& c : node.children) {
    if (auto converted = ui_node_from_ax_node(c, geometry, clip, occluders)) {
      kept.push_back(std::move(*converted));
    }
  }
  UiNode out;
  if (node.frame) {
    const bool visible = rect_visible(*node.frame, clip, occluders);
    if (!visible && kept.empty()) return std::nullopt;
    out.covered = !visible;
    out.bbox = picture_box(*node.frame, geometry);
  } else {
    if (kept.empty()) return std::nullopt;
    out.covered = true;
  }
  const std::uint64_t had = node.child_count.value_or(node.children.size());
  if (kept.size() < had) out.child_count = had;
  out.id = node.id;
  out.role = node.role;
  out.subrole = node.subrole;
  out.identifier = node.identifier;
  out.label = node.label;
  out.value = node.value;
  out.value_len = node.value_len;
  out.min = node.min;
  out.max = node.max;
  out.view = node.view;
  out.actions = node.actions;
  out.enabled = node.enabled;
  out.focused = node.focused;
  out.selected = node.selected;
  out.truncated = node.truncated;
  out.children = std::move(kept);
  return out;
}

std::optional<UiWindow> read_window_ui(platform::ax::AxTreeReader& reader,
                                       platform::ax::AxTreeCache* cache,
                                       const UiWindowEntry& entry,
                                       const CaptureGeometry& geometry) {
  auto tree = reader.window_tree(entry.window, "", platform::ax::kTreeBudget);
  if (!tree) return std::nullopt;
  if (cache != nullptr) cache->offer(entry.id, *tree);
  const std::array<double, 4> clip{geometry.x, geometry.y, geometry.width, geometry.height};
  auto root = ui_node_from_ax_node(*tree, geometry, clip, entry.in_front);
  if (!root) return std::nullopt;
  UiWindow w;
  w.id = entry.id;
  w.app = entry.app;
  w.title = entry.title;
  const auto& r = entry.window.rect;
  w.bbox = picture_box({double(r.x), double(r.y), double(r.width), double(r.height)}, geometry);
  w.root = std::move(*root);
  return w;
}

}  // namespace orvane::capture_shot
