// The window reading of a capture: one record per window with its accessibility tree, and
// their JSON forms.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "orvane/json/value.hpp"
#include "platform/ui_tree/ui_tree.hpp"

namespace orvane::capture_shot {

using platform::UiNode;

// One window of a reading.
struct UiWindow {
  std::string id;  // "window:<n>"
  std::string app;
  std::optional<std::string> title;
  std::array<double, 4> bbox{0, 0, 0, 0};  // x, y, width, height: picture pixels
  UiNode root;
  bool operator==(const UiWindow&) const = default;
};

// {"id", "role", "label"?, "bbox", "view"?, "enabled", "covered", "children"}
json::Value to_json(const UiNode& node);
// {"id", "app", "title"?, "bbox", "root"}
json::Value to_json(const UiWindow& window);

}  // namespace orvane::capture_shot
