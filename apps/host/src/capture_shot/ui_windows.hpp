// The window reading of a capture: the stored element records (`UiNode`), one record per
// window with its tree, the reading as a whole, their JSON forms, and how a live tree read
// from the accessibility bus becomes a stored one: what windows in front hide or the crop
// leaves out is dropped, or kept marked covered where a descendant shows, and boxes move
// into the pixels of the captured picture.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/base/geometry.hpp"
#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "platform/ax_tree/ax_node.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace orvane::platform::ax {
class AxTreeCache;
}  // namespace orvane::platform::ax

namespace orvane::capture_shot {

// The stored records of a reading, with their readers and writers: the editor records' ones
// (every box in whole pixels of the picture).
using UiNode = capture_edit::UiNode;
using UiWindow = capture_edit::UiWindow;
using UiPass = capture_edit::UiPass;
using capture_edit::read_ui_node;
using capture_edit::read_ui_pass;
using capture_edit::read_ui_window;
using capture_edit::to_json;
using capture_edit::write_ui_node;
using capture_edit::write_ui_pass;
using capture_edit::write_ui_window;

// The engine that reads windows here.
inline constexpr std::string_view kUiEngine = "atspi";

// ---- from live trees ----

// The area a capture shows on the screen and the size of its picture.
struct CaptureGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::uint32_t pixel_width = 0;
  std::uint32_t pixel_height = 0;
};

// A rectangle on the screen in picture pixels: edges floored and ceiled, so the box holds
// the whole rectangle and may start left of or above the picture.
std::array<std::int64_t, 4> picture_box(const std::array<double, 4>& rect,
                                        const CaptureGeometry& geometry);
// Whether some part of the rectangle inside `clip` is left by every occluder, pieces under
// 2 × 2 pixels not counting.
bool rect_visible(const std::array<double, 4>& rect, const std::array<double, 4>& clip,
                  const std::vector<std::array<double, 4>>& occluders);
// The stored form of a live subtree: hidden nodes without a shown descendant dropped, the
// others kept, covered when their own pixels do not show; none when nothing of it shows.
std::optional<UiNode> ui_node_from_ax_node(const platform::ax::AxNode& node,
                                           const CaptureGeometry& geometry,
                                           const std::array<double, 4>& clip,
                                           const std::vector<std::array<double, 4>>& occluders);

// A window of the captured area, with the rectangles of the windows in front of it.
struct UiWindowEntry {
  std::string id;  // "window:<n>"
  std::string app;
  std::optional<std::string> title;
  platform::ax::AxWindow window;  // how the bus finds it
  std::vector<std::array<double, 4>> in_front;
};

// Reads one window for a capture: its tree walked from the bus (2000 nodes at most), offered
// to the shared cache when one is given, and made into the stored form. None when the window
// has no tree or nothing of it shows.
std::optional<UiWindow> read_window_ui(platform::ax::AxTreeReader& reader,
                                       platform::ax::AxTreeCache* cache,
                                       const UiWindowEntry& entry,
                                       const CaptureGeometry& geometry);

}  // namespace orvane::capture_shot
