// The selectable text of the windows on a frozen display: each interface element whose value
// holds text becomes one box for the crop page ("crop:ui"), in fractions of the picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture_editor/records/records.hpp"
#include "orvane/json/value.hpp"

namespace orvane::capture_take {

struct CropTextBox {
  std::string id;  // the window's source id, "#" and the element's path
  std::string text;
  std::array<double, 4> rect{};  // x, y, width, height
  bool truncated = false;
};
// {"id", "text", "rect", "truncated"?}
json::Value to_json(const CropTextBox& box);

// Depth first: an uncovered element whose value is not blank becomes one box (in picture
// pixels) and hides its children; any other element passes its children on.
void collect_text_boxes(const capture_edit::UiNode& node, const std::string& window_id,
                        std::vector<CropTextBox>& out);

// The boxes in fractions of a W × H picture (each side taken as at least 1), keeping those
// wider and taller than 0.002 of it.
std::vector<CropTextBox> relative_text_boxes(std::vector<CropTextBox> boxes, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace orvane::capture_take
