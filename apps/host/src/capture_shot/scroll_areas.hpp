// The tests that find scrollable regions in a window's accessibility tree: which roles are
// scroll targets and what they are called, the tallest element below a node, and whether a
// node holds a vertical scroll bar whose thumb does not fill it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "capture_shot/ui_windows.hpp"

namespace orvane::capture_shot {

// True for exactly "AXScrollArea" and "AXWebArea".
bool is_scroll_target(std::string_view role);
// "Scrollable area" for "AXScrollArea", "Page content" for "AXWebArea", else none.
std::optional<std::string> scroll_target_name(std::string_view role);
// The largest box height of the node and its descendants (heights below 1 count as 0).
double tallest_descendant(const UiNode& node);
// Whether the node holds an enabled, uncovered vertical scroll bar at least half as high as
// `reference_height` whose thumb is shorter than 0.9 of the bar. Nested scroll areas are
// not looked into.
bool has_scroll_bar(const UiNode& node, double reference_height);

}  // namespace orvane::capture_shot
