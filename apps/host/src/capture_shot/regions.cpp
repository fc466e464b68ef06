#include "capture_shot/regions.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "capture_shot/scroll_areas.hpp"
#include "captures/text.hpp"

namespace orvane::capture_shot {
namespace {

constexpr std::size_t kMaxElementAreas = 6;
constexpr double kMinShare = 0.06;

std::uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

bool has_non_blank(const std::string& s) {
  return !captures::text::trim_unicode_space(s).empty();
}

void collect_targets(const UiNode& node, std::vector<const UiNode*>& out) {
  if (!node.covered && is_scroll_target(node.role)) out.push_back(&node);
  for (const auto& c : node.children) collect_targets(c, out);
}

bool element_scrolls(const UiNode& node, double visible_height) {
  const double g = visible_height;
  const double limit = g + std::max(0.1 * g, 48.0);
  if (node.view) {
    return g / std::max((*node.view)[1], 2.220446049250313e-16) > limit;
  }
  if (tallest_descendant(node) > limit) return true;
  // The element itself is a scroll area: its descendants are searched.
  return std::any_of(node.children.begin(), node.children.end(),
                     [&](const UiNode& c) { return has_scroll_bar(c, g); });
}

}  // namespace

json::Value to_json(const Region& r) {
  json::Value v = json::Value::object();
  v["x"] = r.x;
  v["y"] = r.y;
  v["width"] = r.width;
  v["height"] = r.height;
  return v;
}

std::string_view area_kind_name(AreaKind kind) {
  switch (kind) {
    case AreaKind::window:
      return "window";
    case AreaKind::saved:
      return "saved";
    case AreaKind::recent:
      return "recent";
    case AreaKind::original:
      return "original";
    case AreaKind::element:
      return "element";
  }
  return "original";
}

json::Value to_json(const AreaEntry& e) {
  json::Value v = json::Value::object();
  v["id"] = e.id;
  v["kind"] = area_kind_name(e.kind);
  v["app"] = e.app;
  if (e.title) v["title"] = *e.title;
  if (e.role) v["role"] = *e.role;
  if (e.scrolls) v["scrolls"] = true;
  if (e.color) v["color"] = *e.color;
  v["x"] = e.x;
  v["y"] = e.y;
  v["width"] = e.width;
  v["height"] = e.height;
  return v;
}

std::optional<PixelRect> region_to_pixels(const Region& r, std::uint32_t width,
                                          std::uint32_t height) {
  auto span = [](double start, double length, std::uint32_t size) {
    const double a = std::clamp(start, 0.0, 1.0);
    const double b = std::clamp(start + length, 0.0, 1.0);
    return std::pair{to_u32(std::round(a * size)), to_u32(std::round(b * size))};
  };
  auto [x0, x1] = span(r.x, r.width, width);
  auto [y0, y1] = span(r.y, r.height, height);
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

AreaEntry original_area_entry(const Region& region) {
  AreaEntry e;
  e.id = "original";
  e.kind = AreaKind::original;
  e.app = "Original area";
  e.x = region.x;
  e.y = region.y;
  e.width = region.width;
  e.height = region.height;
  return e;
}

AreaEntry saved_area_entry(const SavedArea& area) {
  AreaEntry e;
  e.id = "saved:" + area.name;
  e.kind = AreaKind::saved;
  e.app = has_non_blank(area.label) ? area.label : "Saved area";
  if (area.color && has_non_blank(*area.color)) e.color = area.color;
  e.x = area.x;
  e.y = area.y;
  e.width = area.width;
  e.height = area.height;
  return e;
}

std::vector<AreaEntry> element_area_entries(const std::vector<UiWindow>& windows,
                                            std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return {};
  const double wr = width, hr = height;
  std::vector<std::vector<AreaEntry>> per_window;
  for (const auto& window : windows) {
    std::vector<const UiNode*> found;
    collect_targets(window.root, found);
    std::stable_sort(found.begin(), found.end(), [](const UiNode* a, const UiNode* b) {
      return a->role == "AXWebArea" && b->role != "AXWebArea";
    });
    std::vector<AreaEntry> entries;
    for (const UiNode* node : found) {
      const double x = static_cast<double>(node->bbox[0]);
      const double y = static_cast<double>(node->bbox[1]);
      const double w = static_cast<double>(node->bbox[2]);
      const double h = static_cast<double>(node->bbox[3]);
      const double left = std::max(x, 0.0), top = std::max(y, 0.0);
      const double vw = std::clamp(x + w, 0.0, wr) - left;
      const double vh = std::clamp(y + h, 0.0, hr) - top;
      if (!(vw / wr >= kMinShare && vh / hr >= kMinShare)) continue;
      AreaEntry e;
      e.id = "element:" + window.id + ":" + node->id;
      e.kind = AreaKind::element;
      e.app = *scroll_target_name(node->role);
      e.role = node->role;
      std::string label = node->label ? captures::text::trim_unicode_space(*node->label) : "";
      e.title = label.empty() ? window.app : label;
      e.x = left / wr;
      e.y = top / hr;
      e.width = vw / wr;
      e.height = vh / hr;
      e.scrolls = element_scrolls(*node, vh);
      entries.push_back(std::move(e));
    }
    per_window.push_back(std::move(entries));
  }
  std::vector<AreaEntry> out;
  for (std::size_t round = 0; out.size() < kMaxElementAreas; ++round) {
    bool any = false;
    for (auto& entries : per_window) {
      if (round >= entries.size()) continue;
      any = true;
      out.push_back(std::move(entries[round]));
      if (out.size() == kMaxElementAreas) break;
    }
    if (!any) break;
  }
  return out;
}

InsetRect place_rect_px(std::uint32_t width, std::uint32_t height, const InsetPlacement& placement,
                        const std::optional<Region>& crop, std::uint32_t clip_width,
                        std::uint32_t clip_height) {
  PixelRect c{0, 0, width, height};
  if (crop) {
    if (auto px = region_to_pixels(*crop, width, height)) c = clamp_crop_rect(*px, width, height);
  }
  const float cx = static_cast<float>(c.x), cy = static_cast<float>(c.y);
  const float cw = static_cast<float>(c.width), ch = static_cast<float>(c.height);
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  const float aspect =
      clip_height == 0 ? 1.0f : static_cast<float>(clip_width) / static_cast<float>(clip_height);
  const float share = (width != 0 && height != 0) ? std::min({cw / fw, ch / fh, 1.0f}) : 1.0f;
  const float s = std::clamp(placement.size, 0.1f, 0.5f);
  float u = std::round(s * fw * share);
  float v = std::round(u / aspect);
  if (v > 0.5f * ch) {
    v = std::round(0.5f * ch);
    u = std::round(v * aspect);
  }
  const float m = std::round(std::min(cw, ch) * 0.025f);
  const bool right = placement.corner == 1 || placement.corner == 3;
  const bool bottom = placement.corner == 2 || placement.corner == 3;
  const float x = right ? cx + cw - u - m : cx + m;
  const float y = bottom ? cy + ch - v - m : cy + m;
  return InsetRect{to_i32(std::max(x, 0.0f)), to_i32(std::max(y, 0.0f)), to_i32(std::max(u, 1.0f)),
                   to_i32(std::max(v, 1.0f))};
}

}  // namespace orvane::capture_shot
