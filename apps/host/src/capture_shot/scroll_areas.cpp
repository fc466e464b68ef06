#include "capture_shot/scroll_areas.hpp"

#include <algorithm>

namespace orvane::capture_shot {
namespace {

constexpr double kBarLengthShare = 0.5;
constexpr double kThumbShare = 0.9;

double height_of(const UiNode& node) {
  const double h = static_cast<double>(node.bbox[3]);
  return h < 1 ? 0 : h;
}

}  // namespace

bool is_scroll_target(std::string_view role) {
  return role == "AXScrollArea" || role == "AXWebArea";
}

std::optional<std::string> scroll_target_name(std::string_view role) {
  if (role == "AXScrollArea") return "Scrollable area";
  if (role == "AXWebArea") return "Page content";
  return std::nullopt;
}

double tallest_descendant(const UiNode& node) {
  double tallest = height_of(node);
  for (const auto& child : node.children) tallest = std::max(tallest, tallest_descendant(child));
  return tallest;
}

bool has_scroll_bar(const UiNode& node, double reference_height) {
  if (node.role == "AXScrollBar") {
    const double w = static_cast<double>(node.bbox[2]);
    const double h = static_cast<double>(node.bbox[3]);
    if (node.covered || !node.enabled || w >= h || h < kBarLengthShare * reference_height) {
      return false;
    }
    return std::any_of(node.children.begin(), node.children.end(), [&](const UiNode& c) {
      const double th = static_cast<double>(c.bbox[3]);
      return c.role == "AXValueIndicator" && th > 0 && th < kThumbShare * h;
    });
  }
  if (node.role == "AXScrollArea") return false;
  return std::any_of(node.children.begin(), node.children.end(),
                     [&](const UiNode& c) { return has_scroll_bar(c, reference_height); });
}

}  // namespace orvane::capture_shot
